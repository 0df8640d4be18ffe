// What the plug-in itself costs: each operation through the plug-in against the same client calls
// made directly, both on the scripted client with canned answers, with heap allocations counted.
#include <benchmark/benchmark.h>

#include "BuiltPlugin.h"
#include "DirectCalls.h"
#include "FaultyAllocator.h"
#include "ScriptedClient.h"

namespace {

using scripted::Outcome;
using scripted::row;
using scripted::script;
namespace allocations = qelext_test::allocations;

const std::string kSchematic = "SCH-1-1";

// Answers for the four searches of a layout query that finds actuals.
void cannedHierarchy()
{
    script().reset();
    script().recording = false;
    script().repeatSearches({Outcome::found({row(kSchematic, {{"parent_id", "CON-1"}})}),
                             Outcome::found({row("CON-1", {{"parent_id", "PRJ-1"}})}),
                             Outcome::found({row("PCB-1", {{"obj_id", "PCB-1"}})}),
                             Outcome::found({row("EXP-1-1", {{"obj_id", "EXP-1-1"}})})});
}

// Runs op once per iteration and reports heap allocations per operation.
template <typename Op>
void measure(benchmark::State& state, Op&& op)
{
    std::size_t allocated = 0;
    for (auto _ : state) {
        allocations::arm(0, allocations::Failure::Once);
        op();
        allocated += allocations::attempted();
        allocations::disarm();
    }
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
}

void PluginCheckIn(benchmark::State& state)
{
    cannedHierarchy();
    auto api = qelext_test::plugin().create();
    api->sessionKey = "key";
    api->schematicId = kSchematic;
    measure(state, [&] { benchmark::DoNotOptimize(api->checkInDesign("bench", false)); });
}

void DirectCheckIn(benchmark::State& state)
{
    cannedHierarchy();
    TVXExtAPI::Session session;
    session.attach("key");
    measure(state, [&] { benchmark::DoNotOptimize(bench::directCheckIn(session, kSchematic, "bench")); });
}

void PluginLayoutActuals(benchmark::State& state)
{
    cannedHierarchy();
    auto api = qelext_test::plugin().create();
    api->sessionKey = "key";
    api->schematicId = kSchematic;
    measure(state, [&] {
        bool present = false;
        benchmark::DoNotOptimize(api->hasLayoutActuals(present));
        benchmark::DoNotOptimize(present);
    });
}

void DirectLayoutActuals(benchmark::State& state)
{
    cannedHierarchy();
    TVXExtAPI::Session session;
    session.attach("key");
    measure(state, [&] { benchmark::DoNotOptimize(bench::directLayoutActuals(session, kSchematic)); });
}

BENCHMARK(PluginCheckIn);
BENCHMARK(DirectCheckIn);
BENCHMARK(PluginLayoutActuals);
BENCHMARK(DirectLayoutActuals);

}  // namespace

BENCHMARK_MAIN();

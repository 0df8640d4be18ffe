// What the plug-in itself costs: each operation through the plug-in against the same client calls
// made directly, both on the scripted client with canned answers: heap allocations counted per
// operation, and times as paired ratios beside their A/A noise floor.
#include <benchmark/benchmark.h>

#include "BuiltPlugin.h"
#include "DirectCalls.h"
#include "FaultyAllocator.h"
#include "Paired.h"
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

// Runs op once per iteration and reports heap allocations per operation; op returns whether its
// answer was right.
template <typename Op>
void measure(benchmark::State& state, Op&& op)
{
    std::size_t allocated = 0;
    for (auto _ : state) {
        allocations::arm(0, allocations::Failure::Once);
        const bool right = op();
        allocated += allocations::attempted();
        allocations::disarm();
        if (!right) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
}

std::unique_ptr<dorlan::ITVXExternalAPIInterface> plugin()
{
    auto api = qelext_test::plugin().create();
    api->sessionKey = "key";
    api->schematicId = kSchematic;
    return api;
}

bool pluginCheckIn(dorlan::ITVXExternalAPIInterface& api)
{
    return api.checkInDesign("bench", false).success;
}

bool pluginLayoutActuals(dorlan::ITVXExternalAPIInterface& api)
{
    bool present = false;
    return api.hasLayoutActuals(present).success && present;
}

void PluginCheckIn(benchmark::State& state)
{
    cannedHierarchy();
    auto api = plugin();
    measure(state, [&] { return pluginCheckIn(*api); });
}

void DirectCheckIn(benchmark::State& state)
{
    cannedHierarchy();
    TVXExtAPI::Session session;
    session.attach("key");
    measure(state, [&] { return bench::directCheckIn(session, kSchematic, "bench"); });
}

void PluginLayoutActuals(benchmark::State& state)
{
    cannedHierarchy();
    auto api = plugin();
    measure(state, [&] { return pluginLayoutActuals(*api); });
}

void DirectLayoutActuals(benchmark::State& state)
{
    cannedHierarchy();
    TVXExtAPI::Session session;
    session.attach("key");
    measure(state, [&] { return bench::directLayoutActuals(session, kSchematic); });
}

// B / A: the plug-in over the direct calls, and the direct calls over themselves.
void PairedCheckIn(benchmark::State& state, bool throughPlugin)
{
    cannedHierarchy();
    auto api = plugin();
    TVXExtAPI::Session session;
    session.attach("key");
    auto direct = [&] { return bench::directCheckIn(session, kSchematic, "bench"); };
    if (throughPlugin) {
        bench::reportPaired(
            state, direct, [&] { return pluginCheckIn(*api); }, 200);
    } else {
        bench::reportPaired(state, direct, direct, 200);
    }
}

void PairedLayoutActuals(benchmark::State& state, bool throughPlugin)
{
    cannedHierarchy();
    auto api = plugin();
    TVXExtAPI::Session session;
    session.attach("key");
    auto direct = [&] { return bench::directLayoutActuals(session, kSchematic); };
    if (throughPlugin) {
        bench::reportPaired(
            state, direct, [&] { return pluginLayoutActuals(*api); }, 100);
    } else {
        bench::reportPaired(state, direct, direct, 100);
    }
}

BENCHMARK(PluginCheckIn);
BENCHMARK(DirectCheckIn);
BENCHMARK(PluginLayoutActuals);
BENCHMARK(DirectLayoutActuals);
BENCHMARK_CAPTURE(PairedCheckIn, plugin_over_direct, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairedCheckIn, direct_over_direct, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairedLayoutActuals, plugin_over_direct, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairedLayoutActuals, direct_over_direct, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

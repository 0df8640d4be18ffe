// The plug-in on the store-backed stand-in at 1,000, 100,000, 1,000,000 (and 10,000,000) objects,
// every figure a paired ratio beside its A/A noise floor: layout queries on schematics drawn at
// random through the plug-in over the same calls made directly; the same queries on a large store
// over a small one; the stand-in's searches over the best hand-written SQLite client; check-ins
// of one object through the plug-in over the direct call.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

#include "BenchStores.h"
#include "BuiltPlugin.h"
#include "ClientSide.h"
#include "DirectCalls.h"
#include "Paired.h"
#include "Store.h"

namespace {

using bench::BenchStore;
using bench::hasActuals;
using bench::projectsFor;
using bench::RandomWalk;
using bench::storeOf;

const BenchStore& useStore(const benchmark::State& state)
{
    const BenchStore& store = storeOf(static_cast<std::size_t>(state.range(0)));
    setenv("TVX_STORE", store.path.c_str(), 1);
    return store;
}

std::unique_ptr<dorlan::ITVXExternalAPIInterface> pluginOn(const BenchStore& store,
                                                           const std::string& schematic)
{
    auto api = qelext_test::plugin().create();
    api->sessionKey = store.key;
    api->schematicId = schematic;
    return api;
}

void attachOrSkip(benchmark::State& state, TVXExtAPI::Session& session, const BenchStore& store)
{
    const TVXExtAPI::Result attached = session.attach(store.key);
    if (!attached && attached.status != 1000) {
        state.SkipWithError(attached.message.c_str());
    }
}

void PairedLayoutRandom(benchmark::State& state, bool throughPlugin)
{
    const BenchStore& store = useStore(state);
    const auto objects = static_cast<std::size_t>(state.range(0));
    TVXExtAPI::Session session;
    attachOrSkip(state, session, store);
    auto api = pluginOn(store, "SCH-1-1");
    RandomWalk directWalk(objects, 1);
    RandomWalk otherWalk(objects, 2);
    auto direct = [&] {
        const std::string& schematic = directWalk.next();
        return bench::directLayoutActuals(session, schematic) == hasActuals(schematic);
    };
    if (throughPlugin) {
        bench::reportPaired(
            state, direct,
            [&] {
                const std::string& schematic = otherWalk.next();
                api->schematicId = schematic;
                bool present = false;
                return api->hasLayoutActuals(present).success && present == hasActuals(schematic);
            },
            20);
    } else {
        TVXExtAPI::Session other;
        attachOrSkip(state, other, store);
        bench::reportPaired(
            state, direct,
            [&] {
                const std::string& schematic = otherWalk.next();
                return bench::directLayoutActuals(other, schematic) == hasActuals(schematic);
            },
            20);
    }
}

// The same random walk on the smallest store (A) and on this one (B): how the query grows.
void PairedGrowth(benchmark::State& state)
{
    const auto objects = static_cast<std::size_t>(state.range(0));
    const BenchStore& small = storeOf(1000);
    const BenchStore& large = storeOf(objects);
    setenv("TVX_STORE", small.path.c_str(), 1);
    TVXExtAPI::Session onSmall;
    attachOrSkip(state, onSmall, small);
    setenv("TVX_STORE", large.path.c_str(), 1);
    TVXExtAPI::Session onLarge;
    attachOrSkip(state, onLarge, large);
    RandomWalk smallWalk(1000, 1);
    RandomWalk largeWalk(objects, 2);
    bench::reportPaired(
        state,
        [&] {
            const std::string& schematic = smallWalk.next();
            return bench::directLayoutActuals(onSmall, schematic) == hasActuals(schematic);
        },
        [&] {
            const std::string& schematic = largeWalk.next();
            return bench::directLayoutActuals(onLarge, schematic) == hasActuals(schematic);
        },
        20);
}

// Latency of single random layout queries made directly: p50 and p90.
void RandomLatency(benchmark::State& state)
{
    const BenchStore& store = useStore(state);
    TVXExtAPI::Session session;
    attachOrSkip(state, session, store);
    RandomWalk walk(static_cast<std::size_t>(state.range(0)), 3);
    std::vector<double> micros;
    for (auto _ : state) {
        const std::string& schematic = walk.next();
        const auto start = std::chrono::steady_clock::now();
        const bool right = bench::directLayoutActuals(session, schematic) == hasActuals(schematic);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!right) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

// The searches the plug-in makes: attributes, conditions and their values.
struct SearchShape {
    std::vector<std::string> attributes;
    std::vector<std::pair<std::string, std::string>> conditions;
};

const std::vector<SearchShape> kSearches = {
    {{"parent_id"}, {{"obj_id", "SCH-1-1"}}},
    {{"parent_id"}, {{"obj_id", "CON-1"}}},
    {{"obj_id"}, {{"data_type", "PDC"}, {"obj_name", "PCB"}, {"parent_id", "PRJ-1"}}},
    {{"obj_id"}, {{"data_type", "EXP"}, {"parent_id", "PCB-1"}}},
};

// The best hand-written client of the same query: SQLite's C API on a connection opened as the
// stand-in opens its own (no mutex), the statement prepared once, the same columns read into
// strings.
class RawQuery {
public:
    RawQuery(const BenchStore& store, const SearchShape& shape) : shape_(shape)
    {
        std::vector<tvxstore::Condition> conditions;
        for (const auto& condition : shape.conditions) {
            conditions.push_back({condition.first, false});
        }
        const std::string sql = tvxstore::searchSql(shape.attributes, conditions);
        sqlite3_open_v2(store.path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
    }
    ~RawQuery()
    {
        sqlite3_finalize(statement_);
        sqlite3_close(db_);
    }
    RawQuery(const RawQuery&) = delete;
    RawQuery& operator=(const RawQuery&) = delete;

    bool operator()()
    {
        for (std::size_t i = 0; i < shape_.conditions.size(); ++i) {
            const std::string& value = shape_.conditions[i].second;
            sqlite3_bind_blob(statement_, static_cast<int>(i + 1), value.data(),
                              static_cast<int>(value.size()), SQLITE_STATIC);
        }
        const int columns = static_cast<int>(shape_.attributes.size()) + 1;
        std::vector<std::string> values;
        while (sqlite3_step(statement_) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                values.emplace_back(static_cast<const char*>(sqlite3_column_blob(statement_, c)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(statement_, c)));
            }
        }
        sqlite3_reset(statement_);
        benchmark::DoNotOptimize(values);
        return values.size() == static_cast<std::size_t>(columns);
    }

private:
    const SearchShape& shape_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

// The stand-in's search over the hand-written client (B / A), or that client over itself.
void PairedSearch(benchmark::State& state, bool standIn)
{
    const BenchStore& store = useStore(state);
    const SearchShape& shape = kSearches[static_cast<std::size_t>(state.range(1))];
    std::vector<TVXExtAPI::Restriction> restrictions;
    for (const auto& [attribute, value] : shape.conditions) {
        restrictions.emplace_back(attribute, value, false);
    }
    TVXExtAPI::Session session;
    attachOrSkip(state, session, store);
    RawQuery raw(store, shape);
    RawQuery other(store, shape);
    if (standIn) {
        bench::reportPaired(
            state, raw,
            [&] {
                std::vector<TVXExtAPI::SearchResultRow> rows;
                const bool found = static_cast<bool>(session.search(shape.attributes, restrictions, rows));
                benchmark::DoNotOptimize(rows);
                return found && rows.size() == 1;
            },
            50);
    } else {
        bench::reportPaired(state, raw, other, 50);
    }
}

// Durable check-ins of one object: through the plug-in over the direct call, or the direct call
// over itself, which shows how much the sync of every commit scatters.
void PairedCheckIn(benchmark::State& state, bool throughPlugin)
{
    const BenchStore& store = useStore(state);
    TVXExtAPI::Session session;
    attachOrSkip(state, session, store);
    auto api = pluginOn(store, "SCH-2-2");
    auto direct = [&] { return bench::directCheckIn(session, "SCH-2-2", "bench"); };
    if (throughPlugin) {
        bench::reportPaired(
            state, direct, [&] { return api->checkInDesign("bench", false).success; }, 5);
    } else {
        bench::reportPaired(state, direct, direct, 5);
    }
}

// What finding a Session's state costs each call of the stand-in: the state the thread remembers
// over the table's locked lookup (B / A), or the locked lookup over itself, with eight Sessions
// live, as in a host with a few objects.
void PairedStateLookup(benchmark::State& state, bool remembered)
{
    qelext::client::StatesBeside<int> table;
    // Only the addresses serve as keys; nothing is read through them.
    static const char slots[8] = {};
    std::vector<const TVXExtAPI::Session*> sessions;
    for (const char& slot : slots) {
        sessions.push_back(reinterpret_cast<const TVXExtAPI::Session*>(&slot));
        table.add(sessions.back()) = static_cast<int>(sessions.size());
    }
    const TVXExtAPI::Session* used = sessions[5];
    auto locked = [&] {
        int& found = table.lookedUp(used);
        benchmark::DoNotOptimize(found);
        return found == 6;
    };
    auto fromMemory = [&] {
        int& found = table.of(used);
        benchmark::DoNotOptimize(found);
        return found == 6;
    };
    if (remembered) {
        bench::reportPaired(state, locked, fromMemory, 1000);
    } else {
        bench::reportPaired(state, locked, locked, 1000);
    }
    for (const TVXExtAPI::Session* session : sessions) {
        table.remove(session);
    }
}

// 1K to 1M objects, and 10M when QELEXT_BENCH_10M is set (scripts/bench; the store is kept).
std::vector<std::int64_t> sizes()
{
    std::vector<std::int64_t> sizes = {1000, 100000, 1000000};
    if (std::getenv("QELEXT_BENCH_10M") != nullptr) {
        sizes.push_back(10000000);
    }
    return sizes;
}

void bySize(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t size : sizes()) {
        b->Arg(size);
    }
    b->ArgName("objects")->Iterations(1)->Unit(benchmark::kMillisecond);
}

void byGrowth(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t size : sizes()) {
        if (size > 1000) {
            b->Arg(size);
        }
    }
    b->ArgName("objects")->Iterations(1)->Unit(benchmark::kMillisecond);
}

void bySizeAndSearch(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t size : {1000, 100000, 1000000}) {
        for (std::int64_t search = 0; search < 4; ++search) {
            b->Args({size, search});
        }
    }
    b->ArgNames({"objects", "search"})->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(PairedLayoutRandom, plugin_over_direct, true)->Apply(bySize);
BENCHMARK_CAPTURE(PairedLayoutRandom, direct_over_direct, false)->Apply(bySize);
BENCHMARK(PairedGrowth)->Apply(byGrowth);
BENCHMARK(RandomLatency)->Apply([](benchmark::internal::Benchmark* b) {
    for (const std::int64_t size : sizes()) {
        b->Arg(size);
    }
    b->ArgName("objects")->Unit(benchmark::kMicrosecond);
});
BENCHMARK_CAPTURE(PairedStateLookup, remembered_over_locked, true)->Iterations(1);
BENCHMARK_CAPTURE(PairedStateLookup, locked_over_locked, false)->Iterations(1);
BENCHMARK_CAPTURE(PairedSearch, standin_over_sqlite, true)->Apply(bySizeAndSearch);
BENCHMARK_CAPTURE(PairedSearch, sqlite_over_sqlite, false)->Apply(bySizeAndSearch);
BENCHMARK_CAPTURE(PairedCheckIn, plugin_over_direct, true)->Arg(100000)->ArgName("objects")->Iterations(1);
BENCHMARK_CAPTURE(PairedCheckIn, direct_over_direct, false)->Arg(100000)->ArgName("objects")->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

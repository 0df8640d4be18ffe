// The plug-in on the store-backed stand-in at 1,000, 100,000 and 1,000,000 objects: each operation
// through the plug-in beside the same calls made directly; the stand-in's searches beside the
// same queries run straight through SQLite; and durable check-ins per second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "BuiltPlugin.h"
#include "DirectCalls.h"
#include "Store.h"

namespace {

// generate adds 73 objects for every 10 projects.
std::size_t projectsFor(std::size_t objects)
{
    return (objects * 10 + 72) / 73;
}

struct BenchStore {
    std::string path;
    std::string key;
};

void runTool(const std::string& arguments)
{
    const std::string command = std::string("'") + QELEXT_STORE_TOOL + "' " + arguments;
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("Failed: " + command);
    }
}

// The store of that size, made by tvx-store generate on first use and kept for later runs.
const BenchStore& storeOf(std::size_t objects)
{
    static std::map<std::size_t, BenchStore> stores;
    auto found = stores.find(objects);
    if (found != stores.end()) {
        return found->second;
    }
    const std::filesystem::path folder = QELEXT_BENCH_STORES;
    std::filesystem::create_directories(folder);
    const std::string path = (folder / ("store-" + std::to_string(objects) + ".db")).string();
    const std::string keyFile = path + ".key";
    if (!std::filesystem::exists(keyFile)) {
        std::filesystem::remove(path);
        runTool("--store '" + path + "' init >/dev/null");
        runTool("--store '" + path + "' generate --projects " + std::to_string(projectsFor(objects)) +
                " >/dev/null");
        runTool("--store '" + path + "' new-session > '" + keyFile + "'");
    }
    std::ifstream in(keyFile);
    BenchStore store{path, ""};
    std::getline(in, store.key);
    return stores.emplace(objects, store).first->second;
}

const BenchStore& useStore(const benchmark::State& state)
{
    const BenchStore& store = storeOf(static_cast<std::size_t>(state.range(0)));
    setenv("TVX_STORE", store.path.c_str(), 1);
    return store;
}

// Project 1 holds layout actuals, project 2 none.
const char* schematicFor(bool present)
{
    return present ? "SCH-1-1" : "SCH-2-1";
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

void PluginLayoutActuals(benchmark::State& state, bool present)
{
    const BenchStore& store = useStore(state);
    auto api = pluginOn(store, schematicFor(present));
    for (auto _ : state) {
        bool found = false;
        const dorlan::ITVXExternalAPIResult record = api->hasLayoutActuals(found);
        if (!record.success || found != present) {
            state.SkipWithError(record.errorMessage.c_str());
            break;
        }
    }
}

void DirectLayoutActuals(benchmark::State& state, bool present)
{
    const BenchStore& store = useStore(state);
    TVXExtAPI::Session session;
    attachOrSkip(state, session, store);
    for (auto _ : state) {
        if (bench::directLayoutActuals(session, schematicFor(present)) != present) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
}

void PluginCheckIn(benchmark::State& state)
{
    const BenchStore& store = useStore(state);
    auto api = pluginOn(store, "SCH-2-2");
    for (auto _ : state) {
        const dorlan::ITVXExternalAPIResult record = api->checkInDesign("bench", false);
        if (!record.success) {
            state.SkipWithError(record.errorMessage.c_str());
            break;
        }
    }
}

void DirectCheckIn(benchmark::State& state)
{
    const BenchStore& store = useStore(state);
    TVXExtAPI::Session session;
    attachOrSkip(state, session, store);
    for (auto _ : state) {
        if (!bench::directCheckIn(session, "SCH-2-3", "bench")) {
            state.SkipWithError("check-in failed");
            break;
        }
    }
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

void StandInSearch(benchmark::State& state)
{
    const BenchStore& store = useStore(state);
    const SearchShape& shape = kSearches[static_cast<std::size_t>(state.range(1))];
    std::vector<TVXExtAPI::Restriction> restrictions;
    for (const auto& [attribute, value] : shape.conditions) {
        restrictions.emplace_back(attribute, value, false);
    }
    TVXExtAPI::Session session;
    attachOrSkip(state, session, store);
    for (auto _ : state) {
        std::vector<TVXExtAPI::SearchResultRow> rows;
        if (!session.search(shape.attributes, restrictions, rows) || rows.size() != 1) {
            state.SkipWithError("search failed");
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
}

// The same query straight through SQLite's C API, prepared once, reading the same columns.
void SqliteSearch(benchmark::State& state)
{
    const BenchStore& store = useStore(state);
    const SearchShape& shape = kSearches[static_cast<std::size_t>(state.range(1))];
    std::vector<tvxstore::Condition> conditions;
    for (const auto& condition : shape.conditions) {
        conditions.push_back({condition.first, false});
    }
    const std::string sql = tvxstore::searchSql(shape.attributes, conditions);
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    const int columns = static_cast<int>(shape.attributes.size()) + 1;
    for (auto _ : state) {
        for (std::size_t i = 0; i < shape.conditions.size(); ++i) {
            const std::string& value = shape.conditions[i].second;
            sqlite3_bind_blob(statement, static_cast<int>(i + 1), value.data(),
                              static_cast<int>(value.size()), SQLITE_STATIC);
        }
        std::vector<std::string> values;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                values.emplace_back(static_cast<const char*>(sqlite3_column_blob(statement, c)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
            }
        }
        sqlite3_reset(statement);
        if (values.size() != static_cast<std::size_t>(columns)) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(values);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Durable check-ins per second, each writer thread on its own session and object.
void ConcurrentCheckIns(benchmark::State& state)
{
    const BenchStore& store = useStore(state);
    TVXExtAPI::Session session;
    attachOrSkip(state, session, store);
    const std::string schematic = "SCH-" + std::to_string(4 + 2 * state.thread_index()) + "-1";
    for (auto _ : state) {
        if (!bench::directCheckIn(session, schematic, "throughput")) {
            state.SkipWithError("check-in failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr std::int64_t kSizes[] = {1000, 100000, 1000000};

void sizes(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t size : kSizes) {
        b->Arg(size);
    }
    b->ArgName("objects")->Unit(benchmark::kMicrosecond);
}

void sizesAndSearches(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t size : kSizes) {
        for (std::int64_t search = 0; search < 4; ++search) {
            b->Args({size, search});
        }
    }
    b->ArgNames({"objects", "search"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(PluginLayoutActuals, present, true)->Apply(sizes);
BENCHMARK_CAPTURE(DirectLayoutActuals, present, true)->Apply(sizes);
BENCHMARK_CAPTURE(PluginLayoutActuals, absent, false)->Apply(sizes);
BENCHMARK_CAPTURE(DirectLayoutActuals, absent, false)->Apply(sizes);
BENCHMARK(PluginCheckIn)->Apply(sizes);
BENCHMARK(DirectCheckIn)->Apply(sizes);
BENCHMARK(StandInSearch)->Apply(sizesAndSearches);
BENCHMARK(SqliteSearch)->Apply(sizesAndSearches);
BENCHMARK(ConcurrentCheckIns)->Arg(100000)->ArgName("objects")->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// What the recorders cost one layout query inside a host's process: the plug-in on the stand-in
// (A) against the same plug-in reached through both recorders (B), alternated in one process,
// beside the A/A row of that run. Without --recording no trace is named, so the recorders should
// only forward; with it they write every call's line to a trace file.
//
// Both chains live in this process. The plain one is the plug-in linked to a copy of the stand-in
// under another name (libTVXExtAPI-vendor.so), since a second library named libTVXExtAPI.so would
// be taken for the recording client already loaded; the recording client forwards to that same
// copy.
#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchStores.h"
#include "Paired.h"
#include "PluginLibrary.h"

namespace {

namespace fs = std::filesystem;

using bench::BenchStore;
using bench::hasActuals;
using bench::RandomWalk;

constexpr std::size_t kObjects = 1000;

void* openOrThrow(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        throw std::runtime_error(std::string("Could not load ") + path + ": " + dlerror());
    }
    return handle;
}

// The two chains, opened once: the libraries stay loaded for the process, as a host's do.
struct Chains {
    Chains()
        : store(bench::storeOf(kObjects)),
          vendor(openOrThrow(QELEXT_BENCH_VENDOR)),
          recordingClient(openOrThrow(QELEXT_RECORD_CLIENT)),
          plain(std::make_unique<qelext::PluginLibrary>(QELEXT_BENCH_PLAIN_PLUGIN)),
          recorded(std::make_unique<qelext::PluginLibrary>(QELEXT_RECORD_PLUGIN))
    {
    }

    std::unique_ptr<dorlan::ITVXExternalAPIInterface> object(const qelext::PluginLibrary& library) const
    {
        auto api = library.create();
        api->sessionKey = store.key;
        return api;
    }

    const BenchStore& store;
    void* vendor;
    void* recordingClient;
    std::unique_ptr<qelext::PluginLibrary> plain;
    std::unique_ptr<qelext::PluginLibrary> recorded;
};

const Chains& chains()
{
    static const Chains opened;
    return opened;
}

// One variant: an object of its own and a walk of its own over the store's schematics.
class LayoutQueries {
public:
    LayoutQueries(const qelext::PluginLibrary& library, unsigned seed)
        : api_(chains().object(library)), walk_(kObjects, seed)
    {
    }

    bool operator()()
    {
        const std::string& schematic = walk_.next();
        api_->schematicId = schematic;
        bool present = false;
        return api_->hasLayoutActuals(present).success && present == hasActuals(schematic);
    }

private:
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> api_;
    RandomWalk walk_;
};

void PairedRecorders(benchmark::State& state, bool throughRecorders)
{
    const Chains& opened = chains();
    LayoutQueries plain(*opened.plain, 1);
    LayoutQueries other(throughRecorders ? *opened.recorded : *opened.plain, 2);
    bench::reportPaired(state, plain, other, 50);
}

BENCHMARK_CAPTURE(PairedRecorders, recorders_over_plain, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairedRecorders, plain_over_plain, false)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// --recording names a trace file in this run's folder, read by the recording client on its first
// call; the file is removed at the end.
int main(int argc, char** argv)
{
    std::vector<char*> rest;
    bool recording = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--recording") == 0) {
            recording = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    const fs::path trace =
        fs::temp_directory_path() / ("qelext-recorder-cost-" + std::to_string(getpid()) + ".jsonl");
    if (recording) {
        setenv("QELEXT_TRACE", trace.c_str(), 1);
        setenv("QELEXT_TRACE_MAX_MB", "1024", 1);
    } else {
        unsetenv("QELEXT_TRACE");
    }
    setenv("QELEXT_TRACE_CLIENT", QELEXT_BENCH_VENDOR, 1);
    setenv("QELEXT_TRACE_PLUGIN", QELEXT_PLUGIN, 1);
    setenv("TVX_STORE", bench::storeOf(kObjects).path.c_str(), 1);
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::AddCustomContext("recording", recording ? "yes" : "no");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove(trace, ignored);
    return 0;
}

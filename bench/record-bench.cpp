// What the recorders cost a host: a layout query run by qelext-host against the stand-in, plain
// and through both recorders writing a trace, as a paired ratio beside its A/A noise floor. Each
// call is a whole host process, as a host started for one query is; the recorders' own cost per
// query is b_us - a_us. The check-in of a 16 MiB comment (the longest qelext-host takes) also
// gives the largest peak memory of a host process of either side.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Paired.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the program with the extra environment, its output thrown away; whether it exited 0. The
// largest peak memory of the runs so far, in KiB, is kept in peakKiB when one is given.
bool runQuietly(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                long* peakKiB = nullptr)
{
    std::vector<std::string> environment(extra);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& entry : environment) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int failed = posix_spawn(&child, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    const bool ended = failed == 0 && wait4(child, &status, 0, &usage) == child;
    if (ended && peakKiB != nullptr) {
        *peakKiB = std::max(*peakKiB, usage.ru_maxrss);
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A store, a key, and a host deployed plain and deployed with the recorders in front.
struct Setup {
    Setup()
    {
        folder = fs::temp_directory_path() / ("qelext-record-bench-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "recorded");
        store = (folder / "store.db").string();
        const fs::path tool = QELEXT_STORE_TOOL;
        ready = runQuietly({tool.string(), "--store", store, "init"}, {}) &&
                runQuietly({tool.string(), "--store", store, "generate", "--projects", "100"}, {});
        const std::string keyFile = (folder / "key").string();
        const std::string command = tool.string() + " --store " + store + " new-session > " + keyFile;
        ready = ready && std::system(command.c_str()) == 0;
        key = "--session-key-file=" + keyFile;
        const fs::path bin = fs::path(QELEXT_HOST).parent_path();
        const fs::path recorded = folder / "recorded";
        fs::copy_file(QELEXT_HOST, recorded / "qelext-host");
        fs::copy_file(bin / "libTVXExtAPI.so", recorded / "libTVXExtAPI-vendor.so");
        fs::copy_file(bin / "qelextapi70.so", recorded / "qelextapi70-recorded.so");
        fs::copy_file(RECORD_CLIENT, recorded / "libTVXExtAPI.so");
        fs::copy_file(RECORD_PLUGIN, recorded / "qelextapi70.so");
        plainHost = QELEXT_HOST;
        recordingHost = (recorded / "qelext-host").string();
        trace = "QELEXT_TRACE=" + (folder / "trace.jsonl").string();
    }
    ~Setup() { fs::remove_all(folder); }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    bool query(const std::string& host, const std::vector<std::string>& extra) const
    {
        return runQuietly({host, key, "--schematic", "SCH-1-1", "layout-actuals"}, extra);
    }

    // A check-in with the comment file; each recorded run's trace is removed after it.
    bool checkIn(const std::string& host, const std::vector<std::string>& extra,
                 const std::string& commentFile, long& peakKiB) const
    {
        const bool done =
            runQuietly({host, key, "--schematic", "SCH-1-1", "check-in", "--comment-file", commentFile},
                       extra, &peakKiB);
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind("trace", 0) == 0) {
                fs::remove(entry.path());
            }
        }
        return done;
    }

    fs::path folder;
    std::string store;
    std::string key;
    std::string plainHost;
    std::string recordingHost;
    std::string trace;
    bool ready = false;
};

void PairedRecording(benchmark::State& state, bool throughRecorders)
{
    const Setup setup;
    if (!setup.ready) {
        state.SkipWithError("the store could not be made");
        return;
    }
    const std::vector<std::string> store{"TVX_STORE=" + setup.store};
    auto plain = [&] { return setup.query(setup.plainHost, store); };
    if (throughRecorders) {
        std::vector<std::string> recording(store);
        recording.push_back(setup.trace);
        bench::reportPaired(
            state, plain, [&] { return setup.query(setup.recordingHost, recording); }, 3);
    } else {
        bench::reportPaired(state, plain, plain, 3);
    }
}

BENCHMARK_CAPTURE(PairedRecording, recorded_over_plain, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairedRecording, plain_over_plain, false)->Iterations(1)->Unit(benchmark::kMillisecond);

// A check-in whose comment is 16 MiB of ordinary text, the longest qelext-host reads: every line
// that holds it is searched for the key before it is written. Each call is one host run; at most
// 10 rounds, since each call writes 16 MiB to the store and twice that to a recorded trace.
void PairedLongComment(benchmark::State& state, bool throughRecorders)
{
    const Setup setup;
    if (!setup.ready) {
        state.SkipWithError("the store could not be made");
        return;
    }
    const std::string commentFile = (setup.folder / "comment.txt").string();
    {
        static constexpr char kLine[] = "Checked in after the review of sheet 4: vias moved, rev 42.\n";
        std::ofstream out(commentFile, std::ios::binary);
        const std::string line = kLine;
        for (std::size_t written = 0; written + line.size() <= std::size_t{16} << 20;
             written += line.size()) {
            out << line;
        }
    }
    const std::vector<std::string> store{"TVX_STORE=" + setup.store};
    std::vector<std::string> recording(store);
    recording.push_back(setup.trace);
    long plainPeak = 0;
    long otherPeak = 0;
    auto plain = [&] { return setup.checkIn(setup.plainHost, store, commentFile, plainPeak); };
    auto other = [&] {
        return throughRecorders ? setup.checkIn(setup.recordingHost, recording, commentFile, otherPeak)
                                : setup.checkIn(setup.plainHost, store, commentFile, otherPeak);
    };
    bench::Paired result;
    for (auto _ : state) {
        result = bench::measurePaired(plain, other, 1, std::min<std::size_t>(bench::pairedRounds(), 10));
    }
    if (result.wrong) {
        state.SkipWithError("a check-in failed");
        return;
    }
    bench::reportCounters(state, result);
    state.counters["a_peak_mib"] = static_cast<double>(plainPeak) / 1024;
    state.counters["b_peak_mib"] = static_cast<double>(otherPeak) / 1024;
}

BENCHMARK_CAPTURE(PairedLongComment, recorded_over_plain, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairedLongComment, plain_over_plain, false)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

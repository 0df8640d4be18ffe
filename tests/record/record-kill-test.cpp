// A recording host killed at random moments: every line that the recorders had handed to the
// system before the kill is in the trace, whole, numbered without a gap, and every session the
// host had seen end has its lines there. Lines kept in a buffer of the process would be lost. The
// one write that the kill lands in may be cut: Linux ends a write to a file between two of its
// pages when the writer is killed, and the trace's format allows a last line cut short.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The recorders under the real names, the real libraries beside them, as an integrator deploys them.
fs::path deploy(const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(RECORD_CLIENT, folder / "libTVXExtAPI.so");
    fs::copy_file(VENDOR, folder / "libTVXExtAPI-vendor.so");
    fs::copy_file(RECORD_PLUGIN, folder / "qelextapi70.so");
    fs::copy_file(PLUGIN, folder / "qelextapi70-recorded.so");
    return folder;
}

struct Killed {
    long sessionsEnded = 0;  // the last "session N" the host printed before it was killed
    std::string trace;
};

// Starts the host looping on sessions, waits until it has ended `atLeast` of them, lets it run on
// for `then`, and kills it.
Killed killWhileRecording(const fs::path& folder, const fs::path& trace, long atLeast,
                          std::chrono::microseconds then)
{
    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("Cannot make a pipe.");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const std::string client = (folder / "libTVXExtAPI.so").string();
    const std::string plugin = (folder / "qelextapi70.so").string();
    std::vector<std::string> arguments{RECORD_HOST, "--loop", client, plugin, "SCH-1"};
    std::vector<std::string> environment{"QELEXT_TRACE=" + trace.string(),
                                         "TVX_SESSION_KEY=a-key-of-the-kill-test"};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string setting = *variable;
        if (setting.rfind("QELEXT_", 0) != 0 && setting.rfind("TVX_", 0) != 0) {
            environment.push_back(setting);
        }
    }
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    for (std::string& setting : environment) {
        envp.push_back(setting.data());
    }
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t host = 0;
    const int spawned = posix_spawn(&host, RECORD_HOST, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("Cannot start " + std::string(RECORD_HOST) + ".");
    }

    Killed killed;
    std::string printed;
    char chunk[4096];
    // The number of the last session whose line the host printed whole.
    const auto lastEnded = [&printed] {
        const std::size_t end = printed.rfind('\n');
        const std::size_t at = end == std::string::npos ? end : printed.rfind("session ", end);
        return at == std::string::npos ? 0L : std::atol(printed.c_str() + at + 8);
    };
    while (lastEnded() < atLeast) {
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        printed.append(chunk, static_cast<std::size_t>(got));
    }
    std::this_thread::sleep_for(then);
    kill(host, SIGKILL);
    int status = 0;
    waitpid(host, &status, 0);
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) {
        printed.append(chunk, static_cast<std::size_t>(got));
    }
    close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status)) << "The host ended before it was killed: " << printed;
    killed.sessionsEnded = lastEnded();
    std::ifstream in(trace, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    killed.trace = text.str();
    return killed;
}

TEST(RecordingHostKilled, KeepsEveryLineWrittenBeforeTheKill)
{
    const fs::path folder = deploy(fs::path(WORK) / "killed");
    std::mt19937 random(std::random_device{}());
    for (int round = 1; round <= 12; ++round) {
        const long atLeast = std::uniform_int_distribution<long>(1, 20)(random);
        const std::chrono::microseconds then(std::uniform_int_distribution<int>(0, 3000)(random));
        SCOPED_TRACE("round " + std::to_string(round) + ": killed " + std::to_string(then.count()) +
                     " us after session " + std::to_string(atLeast) + " ended");
        const Killed killed =
            killWhileRecording(folder, folder / ("trace-" + std::to_string(round) + ".jsonl"), atLeast, then);

        ASSERT_GE(killed.sessionsEnded, atLeast);
        // Only what follows the last line end may be the write that the kill cut.
        const std::size_t wholeLines = killed.trace.rfind('\n');
        ASSERT_NE(wholeLines, std::string::npos) << "The trace holds no whole line.";
        std::istringstream lines(killed.trace.substr(0, wholeLines + 1));
        std::string line;
        long number = 0;
        long checkInsEnded = 0;
        while (std::getline(lines, line)) {
            const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(event.is_discarded()) << "line " << number + 1 << " is not JSON: " << line;
            if (number++ == 0) {
                continue;  // the header
            }
            ASSERT_EQ(event.value("seq", 0L), number - 1) << line;
            if (event.value("host", "") == "checkInDesign" && event.value("phase", "") == "end") {
                ++checkInsEnded;
            }
        }
        // A session ends with its check-in, whose end line is written before the host sees it end.
        EXPECT_GE(checkInsEnded, killed.sessionsEnded);
    }
}

}  // namespace

// A recording host forks while its other threads call the recorders, also while they make their
// first calls: no child hangs, and each child's trace is a session of its own, numbered from 1 as
// any trace is, which the replay reproduces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string quoted(const fs::path& path)
{
    std::string text = "'";
    for (const char ch : path.string()) {
        text += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return text + "'";
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Ran {
    int status = -1;
    std::string said;  // standard output and error
};

Ran run(const std::string& command, const fs::path& output)
{
    Ran ran;
    const int status = std::system((command + " >" + quoted(output) + " 2>&1 </dev/null").c_str());
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.said = readAll(output);
    return ran;
}

std::vector<json> linesOf(const fs::path& trace)
{
    std::vector<json> lines;
    std::istringstream text(readAll(trace));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(json::parse(line, nullptr, false));
    }
    return lines;
}

int beginsOf(const std::vector<json>& lines, const char* host)
{
    int begins = 0;
    for (const json& line : lines) {
        begins += line.is_object() && line.value("host", "") == host && line.value("phase", "") == "begin";
    }
    return begins;
}

// What is wrong with the numbering of a child's trace of one session on one object and one thread,
// or nothing: seq, object, operation, session and thread each start at 1, as in any trace.
std::string numberingFault(const std::vector<json>& lines)
{
    int operations = 0;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const json& line = lines[n];
        const std::string at = "line " + std::to_string(n + 1) + " " + line.dump() + ": ";
        if (line.value("seq", 0) != static_cast<int>(n)) {
            return at + "seq is not " + std::to_string(n);
        }
        for (const char* name : {"object", "session", "thread"}) {
            if (line.contains(name) && line[name] != 1) {
                return at + name + " is not 1";
            }
        }
        operations += line.value("phase", "") == "begin" ? 1 : 0;
        if (line.contains("operation") && line["operation"] != operations) {
            return at + "operation is not " + std::to_string(operations);
        }
    }
    return "";
}

fs::path deploy(const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(RECORD_CLIENT, folder / "libTVXExtAPI.so");
    fs::copy_file(LOCK_FREE_CLIENT, folder / "libTVXExtAPI-vendor.so");
    fs::copy_file(RECORD_PLUGIN, folder / "qelextapi70.so");
    fs::copy_file(PLUGIN, folder / "qelextapi70-recorded.so");
    return folder;
}

TEST(RecordingHostForked, EveryChildRecordsASessionOfItsOwnFromOne)
{
    const fs::path folder = deploy(fs::path(WORK) / "forked");
    // Each round is a new process, whose first fork may land while its threads make their first
    // calls.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path traces = folder / ("round-" + std::to_string(round));
        fs::create_directories(traces);
        const Ran host =
            run("env QELEXT_TRACE=" + quoted(traces / "busy.jsonl") +
                    " TVX_SESSION_KEY=a-key-of-the-fork-test " + quoted(RECORD_HOST) + " --fork-busy " +
                    quoted(folder / "libTVXExtAPI.so") + " " + quoted(folder / "qelextapi70.so") + " SCH-1",
                traces / "host.out");
        EXPECT_EQ(host.status, 0) << host.said;
        int children = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(traces)) {
            if (entry.path().extension() != ".jsonl") {
                continue;
            }
            const std::vector<json> lines = linesOf(entry.path());
            if (beginsOf(lines, "InitExtAPI") > 1) {
                continue;  // the host's own, of its threads' many objects
            }
            ++children;
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(beginsOf(lines, "checkInDesign"), 1) << readAll(entry.path());
            EXPECT_EQ(numberingFault(lines), "");
            const Ran replay =
                run(quoted(VALIDATE) + " --replay " + quoted(entry.path()) + " " + quoted(PLUGIN),
                    traces / "replay.out");
            EXPECT_EQ(replay.status, 0) << replay.said;
            EXPECT_NE(replay.said.find("Reproduced the session of"), std::string::npos) << replay.said;
        }
        EXPECT_EQ(children, 40) << host.said;
    }
}

}  // namespace

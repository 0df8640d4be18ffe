// Sessions recorded through the two recorders in front of the real plug-in and the stand-in
// playing the vendor's client library, then replayed by qelext-validate: against the real plug-in
// they reproduce, against the broken ones they diverge at the call expected, and traces altered by
// hand give the verdicts their alterations call for. No trace holds the key.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ToolFixture.h"
#include "TraceFormat.h"

namespace qelext_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string broken(const char* name)
{
    return std::string(BROKEN_DIR) + "/qelextapi70-" + name + PLUGIN_SUFFIX;
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A host deployed as an integrator deploys the recorders: the recorders under the real names,
// the real libraries beside them under the names the recorders load.
class Recording : public HostProcess {
protected:
    void SetUp() override
    {
        HostProcess::SetUp();
        deployed = folder / "deployed";
        fs::create_directories(deployed);
#if defined(_WIN32)
        const std::vector<std::pair<std::string, std::string>> files{{QELEXT_HOST, "qelext-host.exe"},
                                                                     {RECORD_CLIENT, "TVXExtAPI.dll"},
                                                                     {STANDIN_CLIENT, "TVXExtAPI-vendor.dll"},
                                                                     {RECORD_PLUGIN, "qelextapi70.dll"},
                                                                     { QELEXT_PLUGIN,
                                                                       "qelextapi70-recorded.dll" }};
        // And the C++ runtime, which a host ships beside itself.
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(QELEXT_HOST).parent_path())) {
            if (entry.path().extension() == ".dll" && entry.path().filename().string().rfind("lib", 0) == 0) {
                fs::copy_file(entry.path(), deployed / entry.path().filename());
            }
        }
#else
        const std::vector<std::pair<std::string, std::string>> files{
            {QELEXT_HOST, "qelext-host"},
            {RECORD_CLIENT, "libTVXExtAPI.so"},
            {STANDIN_CLIENT, "libTVXExtAPI-vendor.so"},
            {RECORD_PLUGIN, "qelextapi70.so"},
            {QELEXT_PLUGIN, "qelextapi70-recorded.so"}};
#endif
        for (const auto& [from, to] : files) {
            fs::copy_file(from, deployed / to);
        }
        deployedHost = deployed / fs::path(QELEXT_HOST).filename();
    }

    // Runs the deployed host with recording on; the trace's path.
    fs::path record(const std::string& name, const std::vector<std::string>& args,
                    Finished* finished = nullptr, const std::vector<std::string>& extraEnv = {})
    {
        const fs::path trace = folder / (name + ".jsonl");
        std::vector<std::string> argv{deployedHost.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env{"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key,
                                     "QELEXT_TRACE=" + trace.string()};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        const Finished ran = run(argv, env, folder);
        if (finished != nullptr) {
            *finished = ran;
        }
#if defined(QELEXT_SCHEMA_CHECK)
        // What the recorders wrote matches the published schema, by a validator of its own.
        if (fs::exists(trace)) {
            std::vector<std::string> check;
            std::istringstream words(QELEXT_SCHEMA_CHECK);
            for (std::string word; std::getline(words, word, '|');) {
                check.push_back(word);
            }
            check.push_back(trace.string());
            const Finished checked = run(check, {}, folder);
            EXPECT_EQ(checked.exitStatus, 0) << checked.out << checked.err;
        }
#endif
        return trace;
    }

    Finished replay(const fs::path& trace, const std::string& plugin)
    {
        return run({QELEXT_VALIDATE, "--timeout-ms", "5000", "--replay", trace.string(), plugin}, {}, folder);
    }

    fs::path deployed;
    fs::path deployedHost;
};

struct Session {
    const char* name;
    std::vector<std::string> args;
    bool attachedBefore;  // the key's session was opened by an earlier run: status 1000
    bool revokedBefore;
    const char* answer;  // in the host's output, with or without the recorders
};

class RecordedSession : public Recording, public ::testing::WithParamInterface<Session> {};

TEST_P(RecordedSession, ChangesNoAnswerHoldsNoKeyAndReplaysAgainstTheRealPlugin)
{
    const Session& session = GetParam();
    if (session.attachedBefore) {
        host({"--schematic", "SCH-B", "layout-actuals"});
    }
    if (session.revokedBefore) {
        const std::string keyFile = writeFile("key", key + "\n");
        ASSERT_EQ(storeTool({"revoke-session"}, keyFile).exitStatus, 0);
    }
    std::vector<std::string> args = session.args;
    for (std::string& arg : args) {
        arg = arg == "{key}" ? key : arg;
    }
    Finished recorded;
    const fs::path trace = record(session.name, args, &recorded);
    EXPECT_NE(recorded.out.find(session.answer), std::string::npos) << recorded.out << recorded.err;

    const std::string text = readAll(trace);
    ASSERT_FALSE(text.empty());
    for (const std::string& form : qelext::record::keyForms(key)) {
        EXPECT_EQ(text.find(form), std::string::npos) << "the trace holds the key as " << form;
    }
    EXPECT_NE(text.find("\"sessionKey\":\"<session-key-1>\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"damaged\""), std::string::npos) << text;

    const Finished replayed = replay(trace, QELEXT_PLUGIN);
    EXPECT_EQ(replayed.exitStatus, 0) << replayed.out << replayed.err;
    EXPECT_NE(replayed.out.find("Reproduced the session of"), std::string::npos) << replayed.out;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, RecordedSession,
    ::testing::Values(
        Session{"LayoutPresent",
                {"--schematic", "SCH-A", "layout-actuals"},
                false,
                false,
                "layout actuals: present"},
        Session{
            "LayoutAbsent", {"--schematic", "SCH-B", "layout-actuals"}, true, false, "layout actuals: none"},
        Session{"CheckIn",
                {"--schematic", "SCH-A", "check-in", "--comment", "recorded"},
                false,
                false,
                "check-in of SCH-A: succeeded"},
        Session{"UnknownSchematic",
                {"--schematic", "SCH-X", "layout-actuals"},
                false,
                false,
                "layout-actuals of SCH-X: failed"},
        Session{"RevokedKey", {"--schematic", "SCH-A", "layout-actuals"}, false, true, "error 2:"},
        // The line still holds the comment, with the key's placeholder where the key stood.
        Session{"KeyTypedIntoTheComment",
                {"--schematic", "SCH-A", "check-in", "--comment", "{key}"},
                false,
                false,
                "check-in of SCH-A: succeeded"}),
    [](const ::testing::TestParamInfo<Session>& row) { return std::string(row.param.name); });

struct BrokenCase {
    const char* plugin;
    const char* session;  // a row of the sessions above
    const char* says;     // in the divergence
};

class BrokenReplay : public Recording, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenReplay, DivergesAtTheCallTheFaultChanges)
{
    const BrokenCase& c = GetParam();
    const std::string session = c.session;
    if (session == "SecondAttach") {
        host({"--schematic", "SCH-B", "layout-actuals"});
    }
    const fs::path trace =
        session == "CheckIn" ? record(session, {"--schematic", "SCH-A", "check-in", "--comment", "recorded"})
                             : record(session, {"--schematic", "SCH-A", "layout-actuals"});
    const Finished replayed = replay(trace, broken(c.plugin));
    EXPECT_EQ(replayed.exitStatus, 1) << replayed.out << replayed.err;
    EXPECT_NE(replayed.out.find("The replay of " + trace.string() + " diverged:"), std::string::npos)
        << replayed.out;
    EXPECT_NE(replayed.out.find(c.says), std::string::npos) << replayed.out;
}

INSTANTIATE_TEST_SUITE_P(
    Broken, BrokenReplay,
    ::testing::Values(
        // The standard text of code 8 changed: every record shows it.
        BrokenCase{"code8-text", "LayoutPresent",
                   "record.errorTexts.8: expected \"Cannot find schematic in TVX\", seen \"Cannot find the "
                   "schematic in "
                   "TVX\""},
        // Status 1000 ("already open") taken for a failure: no search follows the attach.
        BrokenCase{"attach-status", "SecondAttach",
                   "call: expected {\"call\":\"search\",\"inputs\":{\"attributes\":[\"parent_id\"],"},
        BrokenCase{"quiet-status", "SecondAttach",
                   "seen nothing (the plug-in made no more calls in this operation)"},
        BrokenCase{"swapped-slots", "LayoutPresent", "in host operation 2 (hasLayoutActuals)"},
        BrokenCase{"crashes", "CheckIn", "the case crashed with"}),
    [](const ::testing::TestParamInfo<BrokenCase>& row) {
        std::string name;
        for (const char* p = row.param.plugin; *p != '\0'; ++p) {
            name += *p == '-' ? '_' : *p;
        }
        return name;
    });

TEST_F(Recording, APresentThatTheHostPassedTrueIsReplayedAsPassed)
{
    const fs::path trace = record("absent", {"--schematic", "SCH-B", "layout-actuals"});
    std::ifstream in(trace, std::ios::binary);
    std::ostringstream altered;
    for (std::string line; std::getline(in, line);) {
        json parsed = json::parse(line);
        if (parsed.value("host", "") == "hasLayoutActuals" && parsed.value("phase", "") == "begin") {
            parsed["inputs"]["presentOnEntry"] = true;  // as a host that reuses its variable passes it
        }
        altered << parsed.dump() << '\n';
    }
    in.close();
    std::ofstream(trace, std::ios::binary) << altered.str();
    EXPECT_EQ(replay(trace, QELEXT_PLUGIN).exitStatus, 0);
    const Finished kept = replay(trace, broken("present-kept"));
    EXPECT_EQ(kept.exitStatus, 1) << kept.out;
    EXPECT_NE(kept.out.find("present: expected false, seen true"), std::string::npos) << kept.out;
}

// A real plug-in that is there but does not load (here its client library renamed among its
// imports) is told apart from one that is missing, and the host is sent to the doctor.
TEST_F(Recording, ARealPluginThatDoesNotLoadIsSentToTheDoctor)
{
#if defined(_WIN32)
    const std::string client = "TVXExtAPI.dll";
    const fs::path real = deployed / "qelextapi70-recorded.dll";
#else
    const std::string client = "libTVXExtAPI.so";
    const fs::path real = deployed / "qelextapi70-recorded.so";
#endif
    std::string bytes = readAll(real);
    const std::size_t at = bytes.find(client);
    ASSERT_NE(at, std::string::npos) << "the plug-in names no client library";
    bytes[at + client.find('.') - 1] = 'Q';
    std::ofstream(real, std::ios::binary | std::ios::trunc) << bytes;
    Finished finished;
    record("unloaded", {"--schematic", "SCH-A", "layout-actuals"}, &finished);
    EXPECT_EQ(finished.exitStatus, 3) << finished.out << finished.err;
    const std::string path = real.string();
    EXPECT_NE(finished.err.find("The recording plug-in could not load the real plug-in " + path + " ("),
              std::string::npos)
        << finished.err;
#if defined(_WIN32)
    // The doctor of the validate kit of this world and size.
    const std::string doctor = "; qelext-doctor \"" + deployed.string() + "\" --plugin \"" + path +
                               "\" --plugin-folder-first (in qelextapi70-validate-";
    const std::string kit = sizeof(void*) == 8 ? "-Windows-x86_64.zip)" : "-Windows-i686.zip)";
#else
    const std::string doctor = "; qelext-doctor '" + deployed.string() + "' --plugin '" + path + "'";
    const std::string kit;
#endif
    const std::size_t told = finished.err.find(doctor);
    ASSERT_NE(told, std::string::npos) << finished.err;
    EXPECT_NE(
        finished.err.find(kit + " says which library is missing or does not fit, and what to do.", told),
        std::string::npos)
        << finished.err;
}

// The recording plug-in deployed without the recording client passes every call on, and says why
// no trace comes and where the recording client goes.
TEST_F(Recording, TheRecordingPluginAloneSaysWhyNoTraceIsMade)
{
#if defined(_WIN32)
    const std::string client = "TVXExtAPI.dll";
#else
    const std::string client = "libTVXExtAPI.so";
#endif
    fs::remove(deployed / client);
    fs::copy_file(STANDIN_CLIENT, deployed / client);
    Finished recorded;
    const fs::path trace = record("plugin-alone", {"--schematic", "SCH-A", "layout-actuals"}, &recorded);
    EXPECT_EQ(recorded.exitStatus, 0) << recorded.out << recorded.err;
    EXPECT_NE(recorded.out.find("layout actuals: present"), std::string::npos) << recorded.out;
    EXPECT_FALSE(fs::exists(trace));
    EXPECT_NE(recorded.err.find("qelext recorders: no trace is made, since the " + client +
                                " that the real plug-in " +
                                (deployed / (std::string("qelextapi70-recorded") + PLUGIN_SUFFIX)).string()),
              std::string::npos)
        << recorded.err;
    EXPECT_NE(recorded.err.find("; put record/" + client + " where the host loads " + client + " from"),
              std::string::npos)
        << recorded.err;
}

struct Limit {
    const char* name;
    const char* mebibytes;  // QELEXT_TRACE_MAX_MB
    bool refused;           // with the sentence, and the default kept
};

class TraceLimit : public Recording, public ::testing::WithParamInterface<Limit> {};

// The recorders take only a limit whose whole trace the replay reads.
TEST_P(TraceLimit, IsTakenOnlyWhereTheReplayReadsTheTrace)
{
    Finished recorded;
    const fs::path trace = record(GetParam().name, {"--schematic", "SCH-A", "layout-actuals"}, &recorded,
                                  {std::string("QELEXT_TRACE_MAX_MB=") + GetParam().mebibytes});
    const std::string refusal =
        std::string("qelext recorders: QELEXT_TRACE_MAX_MB=") + GetParam().mebibytes +
        " is not a whole number of MiB from 1 to 1024; the trace is limited to 64 MiB "
        "instead.";
    EXPECT_EQ(recorded.err.find(refusal) != std::string::npos, GetParam().refused) << recorded.err;
    EXPECT_TRUE(fs::exists(trace));
}

INSTANTIATE_TEST_SUITE_P(Bounds, TraceLimit,
                         ::testing::Values(Limit{"Least", "1", false}, Limit{"Most", "1024", false},
                                           Limit{"Zero", "0", true}, Limit{"PastTheReplays", "1025", true}),
                         [](const ::testing::TestParamInfo<Limit>& row) {
                             return std::string(row.param.name);
                         });

#if !defined(_WIN32)
// How a host leaves the signal of a file grown past the process's limit.
struct SizeSignal {
    const char* name;
    const char* trap;  // for the shell that starts the host
};

class OverTheFileSizeLimit : public Recording, public ::testing::WithParamInterface<SizeSignal> {};

// A write that the system refuses part way (here the file size limit, as a full disk would) leaves
// the trace ending at its last whole line: the half-written line is cut off again. Whatever the
// host does with the limit's signal, recording never ends the host.
TEST_P(OverTheFileSizeLimit, LeavesTheHostRunningAndTheTraceEndingAtItsLastWholeLine)
{
    const fs::path trace = folder / "refused.jsonl";
    // A shell leaves the signal at its default unless the test's own process ignores it.
    std::signal(SIGXFSZ, SIG_DFL);
    // 64 KiB, which the store's own files take, and a schematic past it, whose operation's first
    // line the trace cannot take. The host's answer, which holds the schematic, goes where no limit
    // holds.
    const Finished ran =
        run({"/bin/sh", "-c", std::string(GetParam().trap) + "ulimit -f 128; exec \"$0\" \"$@\" >/dev/null",
             deployedHost.string(), "--schematic", std::string(100000, 'S'), "layout-actuals"},
            {"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key, "QELEXT_TRACE=" + trace.string()}, folder);
    EXPECT_NE(ran.exitStatus, -1) << "the host was ended by a signal: " << ran.out << ran.err;
    EXPECT_NE(ran.err.find("recording stopped, and the trace ends at its last whole line"), std::string::npos)
        << ran.err;
    const std::string text = readAll(trace);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the trace ends inside a line";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(SignalOf, OverTheFileSizeLimit,
                         ::testing::Values(SizeSignal{"Default", ""},
                                           SizeSignal{"Ignored", "trap '' XFSZ; "}),
                         [](const ::testing::TestParamInfo<SizeSignal>& row) {
                             return std::string(row.param.name);
                         });

// Which standard descriptors the host is started without.
struct Closed {
    const char* name;
    const char* redirection;  // for the shell that starts the host
};

class StartedWithoutAStandardDescriptor : public Recording, public ::testing::WithParamInterface<Closed> {};

// The trace is never on a standard descriptor that the host left free, where the host's output or
// the recorders' own sentences would land in it.
TEST_P(StartedWithoutAStandardDescriptor, RecordsATraceThatReplays)
{
    const fs::path trace = folder / "closed.jsonl";
    run({"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + GetParam().redirection, deployedHost.string(),
         "--schematic", "SCH-A", "layout-actuals"},
        {"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key, "QELEXT_TRACE=" + trace.string()}, folder);
    const Finished replayed = replay(trace, QELEXT_PLUGIN);
    EXPECT_EQ(replayed.exitStatus, 0) << replayed.out << replayed.err;
    EXPECT_NE(replayed.out.find("Reproduced the session of"), std::string::npos) << replayed.out;
}

INSTANTIATE_TEST_SUITE_P(Descriptors, StartedWithoutAStandardDescriptor,
                         ::testing::Values(Closed{"Output", ">&-"}, Closed{"Error", "2>&-"},
                                           Closed{"Both", ">&- 2>&-"}),
                         [](const ::testing::TestParamInfo<Closed>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(Recording, ABusyStoreIsRecordedAsTheClientAnsweredAndReplayed)
{
    Finished recorded;
    fs::path trace;
    {
        const HeldStore held(storePath, "PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE");
        trace = record("busy", {"--schematic", "SCH-A", "layout-actuals"}, &recorded,
                       {"TVX_BUSY_TIMEOUT_MS=200"});
    }
    EXPECT_NE(recorded.out.find("is busy"), std::string::npos) << recorded.out;
    EXPECT_NE(readAll(trace).find("is busy: another program has held its lock"), std::string::npos);
    const Finished replayed = replay(trace, QELEXT_PLUGIN);
    EXPECT_EQ(replayed.exitStatus, 0) << replayed.out << replayed.err;
}
#endif

// The calls a trace marks as made outside any host operation, and whether any still claims the
// operation 0 that no operation has.
struct Outside {
    int calls = 0;
    bool operationZero = false;
};

Outside outsideOf(const fs::path& trace)
{
    Outside out;
    std::istringstream lines(readAll(trace));
    for (std::string line; std::getline(lines, line);) {
        const json parsed = json::parse(line);
        out.calls += parsed.contains("call") && parsed.value("outside", false) ? 1 : 0;
        out.operationZero = out.operationZero || parsed.value("operation", -1) == 0;
    }
    return out;
}

#if defined(_WIN32)
constexpr const char* kDeployedPlugin = "qelextapi70.dll";
#else
constexpr const char* kDeployedPlugin = "qelextapi70.so";
#endif

// A host that uses the client library for its own work: its calls are marked as made outside any
// host operation, and the replay reproduces the plug-in's session and names the host's calls.
TEST_F(Recording, AHostsOwnClientCallsAreMarkedAndLeftOutOfTheReplay)
{
    const fs::path host = deployed / fs::path(OWN_CALLS_HOST).filename();
    fs::copy_file(OWN_CALLS_HOST, host);
    deployedHost = host;
    Finished recorded;
    const fs::path trace = record("own-calls", {(deployed / kDeployedPlugin).string(), "SCH-A"}, &recorded);
    ASSERT_EQ(recorded.exitStatus, 0) << recorded.out << recorded.err;
    const Outside outside = outsideOf(trace);
    EXPECT_EQ(outside.calls, 6) << readAll(trace);  // construct, attach, three searches, destruct
    EXPECT_FALSE(outside.operationZero) << readAll(trace);
    const Finished replayed = replay(trace, QELEXT_PLUGIN);
    EXPECT_EQ(replayed.exitStatus, 0) << replayed.out << replayed.err;
    EXPECT_NE(replayed.out.find("Reproduced the session of"), std::string::npos) << replayed.out;
    EXPECT_NE(replayed.out.find("6 client calls (lines 2, 3, 4, "), std::string::npos) << replayed.out;
    EXPECT_NE(replayed.out.find("were made outside any host operation: they are the host's own"),
              std::string::npos)
        << replayed.out;
}

// The recording client deployed alone sees no host operation: every call is marked, and the replay
// says why it has nothing to replay and what to deploy instead.
TEST_F(Recording, TheRecordingClientAloneGivesATraceTheReplayExplains)
{
    fs::remove(deployed / kDeployedPlugin);
    fs::copy_file(QELEXT_PLUGIN, deployed / kDeployedPlugin);
    Finished recorded;
    const fs::path trace = record("client-alone", {"--schematic", "SCH-A", "layout-actuals"}, &recorded);
    ASSERT_EQ(recorded.exitStatus, 0) << recorded.out << recorded.err;
    const Outside outside = outsideOf(trace);
    EXPECT_GE(outside.calls, 3) << readAll(trace);
    EXPECT_FALSE(outside.operationZero) << readAll(trace);
    const Finished replayed = replay(trace, QELEXT_PLUGIN);
    EXPECT_EQ(replayed.exitStatus, 3) << replayed.out << replayed.err;
    EXPECT_NE(replayed.err.find("recorded by the recording client alone"), std::string::npos) << replayed.err;
    EXPECT_NE(replayed.err.find("record the session again with the recording plug-in"), std::string::npos)
        << replayed.err;
}

// The lines of a trace, to alter one by hand.
std::vector<json> linesOf(const fs::path& trace)
{
    std::vector<json> lines;
    std::istringstream text(readAll(trace));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(json::parse(line));
    }
    return lines;
}

void write(const fs::path& trace, const std::vector<json>& lines)
{
    std::ofstream out(trace, std::ios::binary);
    for (const json& line : lines) {
        out << line.dump() << '\n';
    }
}

// The index of the nth line (0 the first) whose "call" is that function.
std::size_t callIndex(const std::vector<json>& lines, const char* function, int nth)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].value("call", "") == function && nth-- == 0) {
            return i;
        }
    }
    return lines.size();
}

struct Alteration {
    const char* name;
    void (*alter)(std::vector<json>& lines);
    int exitStatus;
    const char* says;  // in the report or the refusal
};

class AlteredTrace : public Recording, public ::testing::WithParamInterface<Alteration> {};

TEST_P(AlteredTrace, GivesTheVerdictTheAlterationCallsFor)
{
    const fs::path trace = record("present", {"--schematic", "SCH-A", "layout-actuals"});
    std::vector<json> lines = linesOf(trace);
    ASSERT_GT(lines.size(), 8U);
    GetParam().alter(lines);
    // Numbered again, as a trace that recorded the altered session would be.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        lines[i]["seq"] = i;
    }
    write(trace, lines);
    if (std::string(GetParam().name) == "CutShort") {
        const std::string text = readAll(trace);
        std::ofstream(trace, std::ios::binary) << text.substr(0, text.size() - 40);
    }
    const Finished replayed = replay(trace, QELEXT_PLUGIN);
    EXPECT_EQ(replayed.exitStatus, GetParam().exitStatus) << replayed.out << replayed.err;
    EXPECT_NE((replayed.out + replayed.err).find(GetParam().says), std::string::npos)
        << replayed.out << replayed.err;
}

INSTANTIATE_TEST_SUITE_P(
    ByHand, AlteredTrace,
    ::testing::Values(
        Alteration{"ACallTheTraceLacks",
                   [](std::vector<json>& lines) {
                       lines.erase(lines.begin() + static_cast<long>(callIndex(lines, "search", 3)));
                   },
                   1, "call: expected no more calls in this operation, seen {\"call\":\"search\""},
        Alteration{"ACallThePluginLeavesOut",
                   [](std::vector<json>& lines) {
                       const std::size_t at = callIndex(lines, "search", 3);
                       lines.insert(lines.begin() + static_cast<long>(at) + 1, lines[at]);
                   },
                   1, "seen nothing (the plug-in made no more calls in this operation)"},
        Alteration{"AChangedCondition",
                   [](std::vector<json>& lines) {
                       lines[callIndex(lines, "search", 0)]["inputs"]["restrictions"][0]["value"] = "SCH-Z";
                   },
                   1, "inputs.restrictions[0].value: expected \"SCH-Z\", seen \"SCH-A\""},
        Alteration{"AChangedRecord",
                   [](std::vector<json>& lines) {
                       for (json& line : lines) {
                           if (line.value("host", "") == "hasLayoutActuals" &&
                               line.value("phase", "") == "end") {
                               line["record"]["errorMessage"] = "changed";
                           }
                       }
                   },
                   1, "record.errorMessage: expected \"changed\", seen \"\""},
        // A call after the end of the operation it names is damage, never the plug-in's divergence.
        Alteration{"ACallAfterItsOperation",
                   [](std::vector<json>& lines) { lines.push_back(lines[callIndex(lines, "search", 0)]); }, 3,
                   "(hasLayoutActuals), which line 1"},
        Alteration{"AConstructorThatThrew",
                   [](std::vector<json>& lines) {
                       // The session as a client whose constructor throws would have recorded it.
                       lines[callIndex(lines, "construct", 0)]["threw"] = {{"kind", "standard"},
                                                                           {"what", "no session today"}};
                       for (std::size_t i = 0; i < lines.size(); ++i) {
                           if (lines[i].value("host", "") == "InitExtAPI" &&
                               lines[i].value("phase", "") == "end") {
                               lines[i].erase("created");
                               lines[i]["threw"] = {{"kind", "standard"}, {"what", "no session today"}};
                               lines.resize(i + 1);
                               break;
                           }
                       }
                   },
                   0, "Reproduced the session of"},
        Alteration{"ANewerMajorVersion", [](std::vector<json>& lines) { lines[0]["version"] = "2.0"; }, 3,
                   "is of format 2.0, newer than this qelext-validate reads (1.x)"},
        // A host that died while the recorders wrote its last line.
        Alteration{"CutShort", [](std::vector<json>&) {}, 0,
                   "where the recorded host stopped (its last line is cut short)."}),
    [](const ::testing::TestParamInfo<Alteration>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qelext_test

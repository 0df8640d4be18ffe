// qelext-host and tvx-store as separate processes on a real store: what a person running them
// sees, concurrent writers, and a writer killed in the middle of its work.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "Process.h"
#include "StoreFixture.h"
#include "ToolFixture.h"
#include "Utf8.h"

namespace qelext_test {
namespace {

// One run of the host with --json put before args. exitStatus is what the process returns, code
// the errorCode inside the printed record; the two differ, as when a failed check-in exits with 1
// and records 3.
struct JsonCase {
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    bool success;
    std::int32_t code;
    const char* present;  // "true", "false", or nullptr for a check-in
};

class HostJson : public HostProcess, public ::testing::WithParamInterface<JsonCase> {};

// Runs one row and checks the parts common to both operations first, then those that depend on
// which operation the row asks for.
TEST_P(HostJson, PrintsOneJsonObjectAndExitsByTheRecord)
{
    const JsonCase& c = GetParam();
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished finished = host(args);
    // Stops here on a wrong status, with both outputs shown, because parse would throw on output
    // that is not JSON.
    ASSERT_EQ(finished.exitStatus, c.exitStatus) << finished.out << finished.err;
    const nlohmann::json out = nlohmann::json::parse(finished.out);
    EXPECT_EQ(out.at("success"), c.success);
    EXPECT_EQ(out.at("errorCode"), c.code);
    // The standard texts come with every record, also a successful one. They form an object keyed
    // by the code as a string, hence at("8") and not an index.
    EXPECT_EQ(out.at("errorTexts").size(), 8U);
    EXPECT_EQ(out.at("errorTexts").at("8"), "Cannot find schematic in TVX");
    if (c.present != nullptr) {
        EXPECT_EQ(out.at("operation"), "layout-actuals");
        // dump() writes a JSON boolean as true or false without quotes. A record that held the
        // string "true" would dump with its quotes and fail the comparison.
        EXPECT_EQ(out.at("present").dump(), c.present);
    } else {
        EXPECT_EQ(out.at("operation"), "check-in");
        // The key must be absent, not false: a check-in says nothing about layout actuals.
        EXPECT_FALSE(out.contains("present"));
    }
}

// SCH-A has an EXP object under its project's PCB and SCH-B has no PCB, so both queries succeed
// with different answers. The unknown SCH-X gives code 1 from the query but 3 from the check-in,
// and the failed query still prints present as false.
INSTANTIATE_TEST_SUITE_P(
    Host, HostJson,
    ::testing::Values(
        JsonCase{"ActualsPresent", {"--schematic", "SCH-A", "layout-actuals"}, 0, true, 0, "true"},
        JsonCase{"NoActuals", {"--schematic", "SCH-B", "layout-actuals"}, 0, true, 0, "false"},
        JsonCase{"UnknownSchematic", {"--schematic", "SCH-X", "layout-actuals"}, 1, false, 1, "false"},
        JsonCase{
            "CheckIn", {"--schematic", "SCH-A", "check-in", "--comment", "c", "--flag"}, 0, true, 0, nullptr},
        JsonCase{"CheckInUnknown", {"--schematic", "SCH-X", "check-in"}, 1, false, 3, nullptr}),
    [](const ::testing::TestParamInfo<JsonCase>& row) { return std::string(row.param.name); });

// Compares the whole output, so a change of wording or line order fails here. SCH-G has an empty
// parent and therefore no project; its failure prints the specific message first and the standard
// text of the same code after it.
TEST_F(HostProcess, PrintsTheRecordReadably)
{
    const Finished layout = host({"--schematic", "SCH-A", "layout-actuals"});
    EXPECT_EQ(layout.exitStatus, 0);
    EXPECT_EQ(layout.out, "layout-actuals of SCH-A: succeeded\nlayout actuals: present\n");
    const Finished failed = host({"--schematic", "SCH-G", "layout-actuals"});
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_EQ(
        failed.out,
        "layout-actuals of SCH-G: failed\nerror 1: There is no project associated to current schematic\n"
        "standard text of code 1: Unknown type error\n");
}

// The environment offers a wrong key, so a successful check-in shows that the file's key was used.
// The extra entry follows the fixture's own TVX_SESSION_KEY, which relies on a later entry
// replacing an earlier one. The file ends in a newline that must not count as part of the key.
TEST_F(HostProcess, ReadsTheKeyFromAFileAndPrefersIt)
{
    const std::string keyFile = writeFile("key", key + "\n");
    const Finished finished =
        host({"--session-key-file", keyFile, "--schematic", "SCH-A", "check-in"}, {"TVX_SESSION_KEY=wrong"});
    EXPECT_EQ(finished.exitStatus, 0) << finished.out << finished.err;
    EXPECT_EQ(history("SCH-A").size(), 1U);
}

// One run that must end in an explanation on standard error. In these rows status 2 covers wrong
// usage and a library without the entry point, 3 an exception out of the plug-in, and 4 a library
// refused before it is loaded.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    const char* says;  // found in standard error
};

class HostUsage : public HostProcess, public ::testing::WithParamInterface<UsageCase> {};

// Looks for a part of the text only, since some messages carry paths that depend on the build.
TEST_P(HostUsage, FailsWithOneSentence)
{
    const Finished finished = host(GetParam().args);
    EXPECT_EQ(finished.exitStatus, GetParam().exitStatus) << finished.out << finished.err;
    EXPECT_NE(finished.err.find(GetParam().says), std::string::npos) << finished.err;
}

// A library that lies beside the plug-in and is no plug-in: the C++ runtime of this world.
#if defined(_WIN32)
constexpr const char* kCppRuntime = "libstdc++-6.dll";
#else
// The row that uses this path needs the file to exist there. A missing file gives status 4 too,
// but with the sentence of the MissingPlugin row.
constexpr const char* kCppRuntime = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6";
#endif

// The second row lacks --schematic as well as having an unknown option, and the unknown option is
// the one to be reported. The two libraries without InitExtAPI end differently: the probe with
// status 2, the C++ runtime with 4 and advice to pass the plug-in itself. With THROWING_PLUGIN the
// operation picks the exception: check-in throws a standard one, layout-actuals an int.
INSTANTIATE_TEST_SUITE_P(
    Host, HostUsage,
    ::testing::Values(
        UsageCase{"MissingPlugin",
                  {"--plugin", "/nonexistent/qelextapi70.so", "--schematic", "S", "check-in"},
                  4,
                  "Refusing /nonexistent/qelextapi70.so: it is missing; pass the plug-in library"},
        UsageCase{"UnknownOptionBeforeAMissingOne",
                  {"--bogus", "check-in"},
                  2,
                  "qelext-host has no option --bogus; qelext-host --help lists its options."},
        UsageCase{"UnknownOptionOfAnOperation",
                  {"--schematic", "S", "check-in", "--commnet", "c"},
                  2,
                  "qelext-host check-in has no option --commnet"},
        UsageCase{"LibraryWithoutEntryPoint",
                  {"--plugin", EXPORT_PROBE, "--schematic", "S", "check-in"},
                  2,
                  "does not export InitExtAPI"},
        UsageCase{"TheCppRuntimeInThePluginsPlace",
                  {"--plugin", kCppRuntime, "--schematic", "S", "check-in"},
                  4,
                  "that exports no InitExtAPI, so it is not the plug-in; pass the plug-in library itself"},
        UsageCase{"NoCommand", {"--schematic", "S"}, 2, "subcommand"},
        UsageCase{"NoSchematic", {"check-in"}, 2, "--schematic"},
        UsageCase{"EmptySchematic",
                  {"--schematic", "", "check-in"},
                  2,
                  "--schematic is empty; name the object id of a schematic, as in --schematic SCH-1."},
        UsageCase{"StandardExceptionReachesTheHost",
                  {"--plugin", THROWING_PLUGIN, "--schematic", "S", "check-in"},
                  3,
                  "The plug-in raised an exception: The record is too long.\n"},
        UsageCase{"ForeignExceptionReachesTheHost",
                  {"--plugin", THROWING_PLUGIN, "--schematic", "S", "layout-actuals"},
                  3,
                  "The plug-in raised an exception of an unknown type."}),
    [](const ::testing::TestParamInfo<UsageCase>& row) { return std::string(row.param.name); });

// Calls run() directly because host() adds the session key to each run. The entry without '=' also
// removes a key that the test's own environment may hold.
TEST_F(HostProcess, WithoutAKeyRefusesToRun)
{
    const std::vector<std::string> argv{tool(QELEXT_HOST), "--schematic", "SCH-A", "check-in"};
    const Finished finished = run(argv, {"TVX_STORE=" + storePath, "TVX_SESSION_KEY"}, folder);
    EXPECT_EQ(finished.exitStatus, 2);
    EXPECT_NE(finished.err.find("set TVX_SESSION_KEY or pass --session-key-file"), std::string::npos);
}

// Starts 8 hosts at once, 5 times over, all checking in the same schematic. Each must succeed, and
// the 40 check-ins must end up as versions 1 to 40.
TEST_F(HostProcess, ConcurrentHostsLoseNoCheckIn)
{
    constexpr int kWriters = 8;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<Child>> writers;
        for (int w = 0; w < kWriters; ++w) {
            // The children are held by pointer because Child can be neither copied nor moved,
            // which a growing vector of them would need.
            writers.push_back(std::make_unique<Child>(
                std::vector<std::string>{tool(QELEXT_HOST), "--schematic", "SCH-A", "check-in", "--comment",
                                         "r" + std::to_string(round) + "w" + std::to_string(w)},
                std::vector<std::string>{"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key}, folder));
        }
        // Waiting begins only when the whole round has been started; waiting inside the loop above
        // would run the writers one after another.
        for (auto& writer : writers) {
            const Finished finished = writer->wait();
            EXPECT_EQ(finished.exitStatus, 0) << finished.out << finished.err;
        }
    }
    const auto versions = history("SCH-A");
    ASSERT_EQ(versions.size(), static_cast<std::size_t>(kWriters * kRounds));
    // history() sorts by version, so comparing each with its position finds a gap as well as a
    // number used twice. With 40 entries the last must be 40.
    for (std::size_t i = 0; i < versions.size(); ++i) {
        EXPECT_EQ(versions[i].first, static_cast<long long>(i + 1));
    }
}

// Every check-in acknowledged before a writer was killed is in the store, versions are numbered
// without a gap, and the store passes SQLite's integrity check.
void expectSoundStoreWith(const std::string& storePath, std::size_t acknowledged,
                          const std::vector<std::pair<long long, std::string>>& versions)
{
    // With nothing acknowledged the checks below could pass on a store that no writer ever
    // reached.
    ASSERT_GT(acknowledged, 0U) << "no writer got as far as one check-in";
    tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
    auto& integrity = store.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(integrity.step());
    EXPECT_EQ(integrity.text(0), "ok");
    // The single step leaves the statement on its row; the reset ends that read.
    integrity.reset();
    // There may be more versions than acknowledgements, because a writer can die after its commit
    // and before anyone hears of it. 12 acknowledged and 13 recorded is sound, 12 and 11 is a lost
    // check-in.
    EXPECT_GE(versions.size(), acknowledged);
    for (std::size_t i = 0; i < versions.size(); ++i) {
        EXPECT_EQ(versions[i].first, static_cast<long long>(i + 1));
    }
}

#if !defined(_WIN32)
TEST_F(HostProcess, WriterKilledMidwayLeavesASoundStoreWithEveryAcknowledgedCheckIn)
{
    // The file outlives each writer and is appended to, so it gathers the acknowledgements of all
    // three rounds.
    const std::string acks = (folder / "acks").string();
    // After sh -c SCRIPT the next arguments become $0 and $1, here the host and the acks file. The
    // number is written only after the host exited with 0, so each line stands for a finished
    // check-in; a failing host ends the loop. i starts again at 1 in each round, which does no
    // harm because the lines are counted and not read as numbers.
    const std::string loop =
        "i=0; while :; do i=$((i+1)); \"$0\" --schematic SCH-A check-in --comment \"c$i\" "
        ">/dev/null || exit 1; echo $i >> \"$1\"; done";
    for (const int delayMs : {150, 400, 700}) {
        // The last argument gives the shell a process group of its own, so that kill() also ends
        // the host it is running. Killing the shell alone would leave that host to finish its
        // check-in undisturbed.
        Child writer({"/bin/sh", "-c", loop, tool(QELEXT_HOST), acks},
                     {"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key}, folder, kNoInput, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        writer.kill();
        // Collects the killed child before the next round starts. Its status is not checked, since
        // a killed process has no normal exit.
        writer.wait();
    }
    std::size_t acknowledged = 0;
    {
        std::ifstream in(acks);
        for (std::string line; std::getline(in, line);) {
            ++acknowledged;
        }
    }
    // The history is read only now, after the last writer has ended, so no version can be added
    // between the count and the check.
    expectSoundStoreWith(storePath, acknowledged, history("SCH-A"));
}
#endif

// Kills the host process itself, with no shell around it, and so needs no process group and runs
// on Windows too.
TEST_F(HostProcess, HostKilledAtStaggeredMomentsOfItsCheckInLeavesASoundStore)
{
    // Each round lets one host finish (acknowledged) and kills the next one a little later in its
    // life than the last, so that some die before, some during and some after their commit.
    std::size_t acknowledged = 0;
    // The delays run from 0 to 120 ms in steps of 8, which makes 16 rounds. The store then holds
    // 16 versions commented "ack" and up to 16 commented "killed".
    for (int delayMs = 0; delayMs <= 120; delayMs += 8) {
        const std::vector<std::string> env{"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key};
        const Finished done =
            run({tool(QELEXT_HOST), "--schematic", "SCH-A", "check-in", "--comment", "ack"}, env, folder);
        // The host that is left alone must succeed even though the one before it was killed, so a
        // lock or a half-done write left behind would show here.
        ASSERT_EQ(done.exitStatus, 0) << done.err;
        ++acknowledged;
        Child victim({tool(QELEXT_HOST), "--schematic", "SCH-A", "check-in", "--comment", "killed"}, env,
                     folder);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        victim.kill();
        victim.wait();
    }
    const auto versions = history("SCH-A");
    // Counts only the "ack" versions, because nobody can say how many victims got as far as their
    // commit. These must match exactly; the check of all versions allows for more.
    std::size_t acks = 0;
    for (const auto& version : versions) {
        acks += version.second == "ack" ? 1U : 0U;
    }
    EXPECT_EQ(acks, acknowledged);
    // Takes the full list, since the surviving "killed" versions take numbers in the same sequence
    // and leaving them out would look like gaps.
    expectSoundStoreWith(storePath, acknowledged, versions);
}

// The fixture has already made the file, so init has to fail. Reading the history afterwards shows
// that the file still opens as a store.
TEST_F(HostProcess, StoreToolRefusesToOverwriteAStore)
{
    const Finished finished = storeTool({"init"});
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_NE(finished.err.find("exists already"), std::string::npos) << finished.err;
    EXPECT_EQ(history("SCH-A").size(), 0U);
}

// file is the content of the table to import, not its path; the test writes it to objects.tsv in
// the case's folder.
struct ImportCase {
    const char* name;
    std::string file;
    int exitStatus;
    const char* says;
};

class StoreImport : public HostProcess, public ::testing::WithParamInterface<ImportCase> {};

// Asks the host about SCH-N to learn whether the import took effect. The answer is "present" only
// if the project, its container, the schematic, the PCB and the export all arrived, so one query
// covers all five objects.
TEST_P(StoreImport, ImportsAllOrNothing)
{
    const Finished finished = storeTool({"import", writeFile("objects.tsv", GetParam().file)});
    EXPECT_EQ(finished.exitStatus, GetParam().exitStatus) << finished.err;
    EXPECT_NE(finished.err.find(GetParam().says), std::string::npos) << finished.err;
    bool present = false;
    const Finished layout = host({"--json", "--schematic", "SCH-N", "layout-actuals"});
    // The status is tested first. After a refused import SCH-N is unknown, the query fails, and
    // present stays false, which is what a non-zero import status calls for.
    present = layout.exitStatus == 0 && nlohmann::json::parse(layout.out).at("present") == true;
    EXPECT_EQ(present, GetParam().exitStatus == 0);
}

const std::string kHeader = "obj_id\tparent_id\tobj_name\tdata_type\n";
const std::string kGood =
    "PRJ-N\t\tNew\tPRJ\nCON-N\tPRJ-N\tS\tSCC\nSCH-N\tCON-N\tS\tSCH\nPCB-N\tPRJ-N\tPCB\tPDC\n"
    "EXP-N\tPCB-N\tA\tEXP\n";

INSTANTIATE_TEST_SUITE_P(
    Store, StoreImport,
    ::testing::Values(ImportCase{"Good", kHeader + kGood, 0, ""},
                      ImportCase{"WrongFieldCount", kHeader + kGood + "BAD\tonly two\n", 1, "Line 7 of"},
                      ImportCase{"DuplicateId", kHeader + kGood + "SCH-A\tx\ty\tz\n", 1, "Line 7 of"},
                      ImportCase{"DuplicateWithinFile", kHeader + "SCH-N\tCON-N\tS\tSCH\n" + kGood, 1,
                                 "Line 5 of"}),
    [](const ::testing::TestParamInfo<ImportCase>& row) { return std::string(row.param.name); });

// Follows a key from its making to its end: printed once, not found in the store's bytes, revoked,
// and then refused by the host.
TEST_F(HostProcess, NewSessionPrintsOnlyAKeyAndRevokingItEndsIt)
{
    const Finished made = storeTool({"new-session"});
    ASSERT_EQ(made.exitStatus, 0);
    // A key of 64 hexadecimal digits and one newline make 65 characters; any further word on
    // standard output would break a script that captures it.
    ASSERT_EQ(made.out.size(), 65U) << made.out;
    const std::string fresh = made.out.substr(0, 64);
    EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The search covers the write-ahead log too, where a recent write may still be.
    EXPECT_EQ(storeBytes().find(fresh), std::string::npos);

    // The key travels through standard input, so it does not appear among the process's arguments.
    const Finished revoked = storeTool({"revoke-session"}, writeFile("fresh-key", fresh + "\n"));
    EXPECT_EQ(revoked.exitStatus, 0) << revoked.err;
    const Finished refused =
        host({"--json", "--schematic", "SCH-A", "check-in"}, {"TVX_SESSION_KEY=" + fresh});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(nlohmann::json::parse(refused.out).at("errorCode"), 2);
    // host() looks only for the fixture's key in the output, so the key used in its place needs a
    // check of its own.
    EXPECT_EQ(refused.out.find(fresh), std::string::npos);
}

// PRJ-B starts without a PCB object, so its schematics report no actuals. The loop adds a
// container, a schematic in it, a PCB under the project and an export under that PCB, each parent
// before its child; with all four in place the new schematic must report actuals.
TEST_F(HostProcess, AddedObjectsAreFoundByTheHost)
{
    for (const std::vector<std::string>& object :
         {std::vector<std::string>{"CON-Z", "--parent", "PRJ-B", "--name", "S", "--type", "SCC"},
          std::vector<std::string>{"SCH-Z", "--parent", "CON-Z", "--name", "S", "--type", "SCH"},
          std::vector<std::string>{"PCB-B", "--parent", "PRJ-B", "--name", "PCB", "--type", "PDC"},
          std::vector<std::string>{"EXP-B", "--parent", "PCB-B", "--name", "A", "--type", "EXP"}}) {
        std::vector<std::string> args{"add-object"};
        args.insert(args.end(), object.begin(), object.end());
        const Finished added = storeTool(args);
        ASSERT_EQ(added.exitStatus, 0) << added.err;
    }
    // The other fields differ from those of the first SCH-Z, so it is the id alone that makes this
    // a duplicate. The query that follows shows that the first entry was not replaced.
    const Finished duplicate =
        storeTool({"add-object", "SCH-Z", "--parent", "x", "--name", "y", "--type", "z"});
    EXPECT_EQ(duplicate.exitStatus, 1);
    EXPECT_NE(duplicate.err.find("already an object"), std::string::npos) << duplicate.err;
    const Finished layout = host({"--json", "--schematic", "SCH-Z", "layout-actuals"});
    ASSERT_EQ(layout.exitStatus, 0) << layout.out;
    EXPECT_EQ(nlohmann::json::parse(layout.out).at("present"), true);
}

// Compares where the two versions stand in the text, which proves their order without fixing the
// rest of the format.
TEST_F(HostProcess, HistoryListsCheckInsOldestFirst)
{
    ASSERT_EQ(host({"--schematic", "SCH-B", "check-in", "--comment", "one"}).exitStatus, 0);
    ASSERT_EQ(host({"--schematic", "SCH-B", "check-in", "--comment", "two", "--flag"}).exitStatus, 0);
    const Finished shown = storeTool({"history", "SCH-B"});
    EXPECT_EQ(shown.exitStatus, 0);
    // Both positions are checked against npos before they are compared, because npos is the
    // largest value and a missing second version would pass as later.
    const auto first = shown.out.find("version 1");
    const auto second = shown.out.find("version 2");
    ASSERT_NE(first, std::string::npos) << shown.out;
    ASSERT_NE(second, std::string::npos) << shown.out;
    EXPECT_LT(first, second);
    EXPECT_NE(shown.out.find("\"one\""), std::string::npos);
    // --flag on the second check-in is what the history shows as "kept checked out".
    EXPECT_NE(shown.out.find("kept checked out  \"two\""), std::string::npos) << shown.out;
}

// Takes a check-out through its whole life: alice keeps the schematic, bob is refused, the store
// tool releases it, and bob gets through. Each step depends on the state left by the one before.
TEST_F(HostProcess, ACheckOutReachesTheHostAsACheckInFailureNamingItsHolder)
{
    // The first 64 characters are the key; the newline after it is cut off.
    const std::string alice = storeTool({"new-session", "--name", "alice"}).out.substr(0, 64);
    const std::string bob = storeTool({"new-session", "--name", "bob"}).out.substr(0, 64);
    // Runs a check-in of SCH-B as the session whose key is given; the key in extraEnv takes the
    // place of the fixture's.
    const auto checkIn = [&](const std::string& who, std::vector<std::string> more) {
        std::vector<std::string> args{"--json", "--schematic", "SCH-B", "check-in"};
        args.insert(args.end(), more.begin(), more.end());
        return host(args, {"TVX_SESSION_KEY=" + who});
    };
    // Checking in with --flag leaves the schematic checked out to alice, which the refusal of bob
    // needs.
    ASSERT_EQ(checkIn(alice, {"--flag"}).exitStatus, 0);

    const Finished refused = checkIn(bob, {"--comment", "by bob"});
    EXPECT_EQ(refused.exitStatus, 1) << refused.err;
    const nlohmann::json record = nlohmann::json::parse(refused.out);
    // The same code 3 stands for a check-in of an unknown schematic, so only the message tells
    // that a check-out is the cause.
    EXPECT_EQ(record.at("errorCode"), 3);
    EXPECT_NE(record.at("errorMessage")
                  .get<std::string>()
                  .find("\"SCH-B\" is checked out to the session \"alice\""),
              std::string::npos)
        << refused.out;
    EXPECT_NE(storeTool({"history", "SCH-B"}).out.find("checked out to the session \"alice\" since "),
              std::string::npos);

    const Finished released = storeTool({"release", "SCH-B"});
    EXPECT_EQ(released.exitStatus, 0) << released.err;
    EXPECT_NE(released.out.find("Released \"SCH-B\", which was checked out to the session \"alice\" since "),
              std::string::npos)
        << released.out;
    EXPECT_EQ(storeTool({"history", "SCH-B"}).out.find("checked out to"), std::string::npos);
    // Bob checks in without --flag and so leaves no check-out behind. That is why the next release
    // finds nothing to do.
    EXPECT_EQ(checkIn(bob, {"--comment", "by bob"}).exitStatus, 0);
    EXPECT_NE(storeTool({"release", "SCH-B"}).out.find("\"SCH-B\" is not checked out; nothing changed."),
              std::string::npos);
    // An unknown id is an error, whereas a known object that is not checked out is only reported.
    const Finished unknown = storeTool({"release", "NO-SUCH"});
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_NE(unknown.err.find("There is no object \"NO-SUCH\""), std::string::npos) << unknown.err;
}

// What tvx-store check says of a sound store with the fixture's hierarchy, which holds one
// schematic whose container is missing on purpose.
std::string fixtureProblems(const std::string& storePath)
{
    // The whole text is compared, so one further problem in the store would fail the test. Objects
    // with an empty parent, such as CON-E and SCH-G, are not counted as problems.
    return "Object \"SCH-F\" names the parent \"CON-F\", which does not exist.\n1 problem in the store " +
           storePath + ".\n";
}

class OldStoreReads : public HostProcess, public ::testing::WithParamInterface<OldSchema> {};

// Programs that only read leave a store of an older schema as it is, and see in it the check-out
// that bringing it up to date records.
TEST_P(OldStoreReads, LeaveItAsItIsAndSeeItsCheckOutsAsAnUpgradeWould)
{
    // The check-in must come before makeOld, which then drops the checkouts table. What the reads
    // later say of a check-out can therefore come only from what is left, such as the recorded
    // check-in.
    ASSERT_EQ(host({"--schematic", "SCH-A", "check-in", "--flag"}).exitStatus, 0);
    makeOld(GetParam());
    // Taken after makeOld, since that changes the file itself.
    const std::string before = storeBytes();
    const struct {
        std::string name;
        bool byHost;
        std::vector<std::string> args;
    } reads[] = {
        {"history", false, {"history", "SCH-A"}},
        {"check", false, {"check"}},
        {"layout-actuals", true, {"--schematic", "SCH-A", "layout-actuals"}},
    };
    // All three reads use the same store one after another, and the schema and bytes are compared
    // after each, so a failure names the program that changed it.
    for (const auto& [name, byHost, args] : reads) {
        const Finished finished = byHost ? host(args) : storeTool(args);
        // For check the text is compared and not the status, because the fixture's SCH-F is a
        // problem it has to report.
        if (name == "check") {
            EXPECT_EQ(finished.out, fixtureProblems(storePath)) << finished.err;
        } else {
            EXPECT_EQ(finished.exitStatus, 0) << name << ": " << finished.out << finished.err;
        }
        EXPECT_EQ(schemaRow(), GetParam().schema) << name;
        // A plain truth check keeps a failure from printing two binary files.
        EXPECT_TRUE(storeBytes() == before) << name << " changed the store";
    }
    // The expected text stops before the session's name, because a store of the first schema
    // records none.
    const Finished history = storeTool({"history", "SCH-A"});
    EXPECT_NE(history.out.find("kept checked out"), std::string::npos) << history.out;
    EXPECT_NE(history.out.find("\nchecked out to the session "), std::string::npos) << history.out;

    // A program that writes brings the store up to date, with the check-out the read reported.
    ASSERT_EQ(storeTool({"new-session"}).exitStatus, 0);
    EXPECT_EQ(schemaRow(), "tvx-store 3");
    // The history must read the same, character for character, before and after the update: the
    // check-out written by the update has to match the one that reading worked out, down to its
    // time and holder.
    EXPECT_EQ(storeTool({"history", "SCH-A"}).out, history.out);
}

INSTANTIATE_TEST_SUITE_P(Store, OldStoreReads, ::testing::Values(kFirstSchema, kSecondSchema),
                         [](const ::testing::TestParamInfo<OldSchema>& row) {
                             return std::string(row.param.name);
                         });

// Writers of every kind start at once on a store of an older schema, which another program may
// hold locked for a while: one of them brings it up to date, none fails for it, and a check-out
// kept before then holds against every writer but its holder.
struct OldStoreWriting {
    // One starting state for the writers. held makes the test process keep the store locked while
    // they start.
    const char* name;
    const OldSchema* schema;
    bool held;
    // The first schema names no session, so of several sessions none is known to hold it.
    bool holderChecksIn;
};

class OldStoreWriters : public HostProcess, public ::testing::WithParamInterface<OldStoreWriting> {};

// Twelve writers meet on one old store. The order they run in is left to chance, so the test
// checks only what must hold for each order.
TEST_P(OldStoreWriters, BringItUpToDateOnceAndKeepItsCheckOuts)
{
    const OldStoreWriting& c = GetParam();
    const std::string alice = newKey("alice");
    const std::string bob = newKey("bob");
    // Alice keeps SCH-A checked out. As before, this comes before makeOld, so the check-out has to
    // survive the loss of its table.
    ASSERT_EQ(host({"--schematic", "SCH-A", "check-in", "--flag"}, {"TVX_SESSION_KEY=" + alice}).exitStatus,
              0);
    makeOld(*c.schema);

    // kind says which outcome to expect of the child and names it in a failure message.
    struct Writer {
        std::string kind;
        std::unique_ptr<Child> child;
    };
    std::vector<Writer> writers;
    {
#if !defined(_WIN32)
        // The lock ends with this block, when the destructor rolls back. The children are started
        // inside the block and waited for after it; waiting inside would mean waiting for programs
        // that this very process holds up.
        std::optional<HeldStore> held;
        if (c.held) {
            held.emplace(storePath, "PRAGMA locking_mode=NORMAL", "BEGIN IMMEDIATE");
        }
#endif
        // --flag also keeps SCH-B checked out to bob after his first check-in there.
        const auto checkIn = [&](const std::string& who, const char* schematic, const char* kind) {
            writers.push_back(
                {kind,
                 std::make_unique<Child>(
                     std::vector<std::string>{tool(QELEXT_HOST), "--json", "--schematic", schematic,
                                              "check-in", "--flag"},
                     std::vector<std::string>{"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + who}, folder)});
        };
        // The program, --store and the path go in front of the arguments given. The empty env
        // leaves the child with the test's own environment.
        const auto storeCommand = [&](std::vector<std::string> args, const char* kind) {
            args.insert(args.begin(), {tool(QELEXT_STORE_TOOL), "--store", storePath});
            writers.push_back({kind, std::make_unique<Child>(args, std::vector<std::string>{}, folder)});
        };
        // Three rounds of four writers. Bob's three check-ins of SCH-B must all succeed, because a
        // check-out holds against everyone but its holder and he is that holder. Each round has
        // its own prefix, G0- to G2-, so the generated ids do not clash.
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            checkIn(bob, "SCH-A", "over the check-out");
            checkIn(bob, "SCH-B", "free");
            storeCommand({"new-session", "--name", "new " + n}, "new-session");
            storeCommand({"generate", "--projects", "20", "--prefix", "G" + n + "-"}, "generate");
        }
#if !defined(_WIN32)
        if (held) {
            // Gives the children time to start and meet the lock; released at once, it might be
            // gone before the first of them opens the store.
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
#endif
    }
    // Tells a refusal because of the check-out from any other failure. Parsing without exceptions
    // turns unreadable output into a value that is no object, so the answer is false and the
    // caller prints the output. The holder is not compared, since the first schema cannot name
    // one.
    const auto refusedOverTheCheckOut = [](const Finished& finished) {
        const nlohmann::json record = nlohmann::json::parse(finished.out, nullptr, false);
        const std::string message = record.is_object() ? record.value("errorMessage", "") : "";
        return finished.exitStatus == 1 &&
               message.find("\"SCH-A\" is checked out to the session ") != std::string::npos;
    };
    // A check-in over the check-out must be refused whether it ran before, during or after the
    // update of the store. Every other writer must succeed, also one that found the store locked.
    for (Writer& writer : writers) {
        const Finished finished = writer.child->wait();
        if (writer.kind == "over the check-out") {
            EXPECT_TRUE(refusedOverTheCheckOut(finished)) << finished.out << finished.err;
        } else {
            EXPECT_EQ(finished.exitStatus, 0) << writer.kind << ": " << finished.out << finished.err;
        }
    }
    EXPECT_EQ(schemaRow(), "tvx-store 3");
    const Finished byHolder =
        host({"--json", "--schematic", "SCH-A", "check-in"}, {"TVX_SESSION_KEY=" + alice});
    // In the second schema the check-in carries its session's name, so alice is known as the
    // holder and may go on. In the first nobody is, and even she is refused until someone releases
    // the schematic.
    if (c.holderChecksIn) {
        EXPECT_EQ(byHolder.exitStatus, 0) << byHolder.out << byHolder.err;
    } else {
        EXPECT_TRUE(refusedOverTheCheckOut(byHolder)) << byHolder.out << byHolder.err;
    }
    // The fixture's one known problem must still be the only one, so the generated projects and
    // the update brought in no others.
    EXPECT_EQ(storeTool({"check"}).out, fixtureProblems(storePath));
    // Alice's first check-in always counts and her last only where she is known as the holder,
    // hence 2 or 1; bob's refused attempts add nothing.
    EXPECT_EQ(history("SCH-A").size(), c.holderChecksIn ? 2U : 1U);
    EXPECT_EQ(history("SCH-B").size(), 3U);
}

// The rows differ in schema and lock; the last field follows from the schema alone. The locked
// rows need HeldStore, which exists only outside Windows.
const OldStoreWriting kOldStoreWritings[] = {
    {"FirstSchema", &kFirstSchema, false, false},
    {"SecondSchema", &kSecondSchema, false, true},
#if !defined(_WIN32)
    {"FirstSchemaHeldLocked", &kFirstSchema, true, false},
    {"SecondSchemaHeldLocked", &kSecondSchema, true, true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Store, OldStoreWriters, ::testing::ValuesIn(kOldStoreWritings),
                         [](const ::testing::TestParamInfo<OldStoreWriting>& row) {
                             return std::string(row.param.name);
                         });

// A copy of the plug-in that claims another processor: a library of another world, to every build.
std::string pluginOfAnotherWorld(const std::filesystem::path& folder)
{
    // Goes through tool(), so the copy is made from the same plug-in that the tests are run
    // against.
    std::ifstream in(qelext::pathOf(tool(QELEXT_PLUGIN)), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A DOS header takes 0x40 bytes, and the offset read below lies within it. A missing or too
    // short file gives an empty string, which the caller treats as a failure.
    if (bytes.size() < 0x40) {
        return {};
    }
    // Windows libraries start with MZ; anything else is taken for an ELF file. The offset of the
    // PE header is stored low byte first, so the bytes 00 01 at 0x3C mean 256. The casts keep a
    // byte above 0x7F from turning negative before it is widened.
    if (bytes.compare(0, 2, "MZ") == 0) {
        // The PE header's machine field: the other size of x86, 64-bit for a 32-bit build and back.
        const auto header = static_cast<std::size_t>(static_cast<unsigned char>(bytes[0x3C])) |
                            static_cast<std::size_t>(static_cast<unsigned char>(bytes[0x3D])) << 8;
        // The machine field follows the four bytes of the PE signature and is also stored low byte
        // first: 0x8664 appears as 64 86 and 0x014C as 4C 01. Both bytes must change together.
        const bool wide = bytes[header + 4] == '\x64' && bytes[header + 5] == '\x86';
        bytes[header + 4] = wide ? '\x4C' : '\x64';
        bytes[header + 5] = wide ? '\x01' : '\x86';
    } else {
        // The ELF header's machine field: AArch64 (183) for x86-64.
        bytes[18] = static_cast<char>(183);
        // The field has two bytes, low byte first; 183 fits in the first, so the second must be
        // zero.
        bytes[19] = 0;
    }
    const std::filesystem::path path =
        folder / ("other-" + qelext::pathOf(QELEXT_PLUGIN).filename().string());
    std::ofstream(path, std::ios::binary) << bytes;
    return qelext::utf8Of(path);
}

// Gives the same foreign library to qelext-host and to the example host, which must both refuse it
// with status 4 and a sentence built the same way.
TEST_F(HostProcess, BothHostsRefuseAPluginOfAnotherWorldBeforeLoadingIt)
{
    // The patched copy is always tested and stays first in the list, which the Windows checks
    // below rely on. A real library of another world joins it where the build provides one.
    std::vector<std::string> plugins{pluginOfAnotherWorld(folder)};
#if defined(OTHER_WORLD_PLUGIN)
    plugins.emplace_back(OTHER_WORLD_PLUGIN);
#endif
    for (const std::string& plugin : plugins) {
        ASSERT_FALSE(plugin.empty());
        const std::vector<std::string> env{"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key};
        const Finished fromTool = host({"--plugin", plugin, "--schematic", "SCH-A", "layout-actuals"});
        const Finished fromExample =
            run({tool(MINIMAL_HOST), plugin, "--schematic", "SCH-A", "--comment", "x"}, env, folder);
        // Each result is paired with the program's name as its message spells it, so the loop can
        // expect "but this minimal-host is built for" from one and the other name from the other.
        for (const auto& [program, finished] :
             {std::pair{"qelext-host", fromTool}, std::pair{"minimal-host", fromExample}}) {
            EXPECT_EQ(finished.exitStatus, 4) << program << ": " << finished.out << finished.err;
            EXPECT_EQ(finished.out, "") << program;
            // One sentence that names both worlds, and nothing of a crash after it.
            EXPECT_EQ(finished.err.rfind("Refusing " + plugin + ": it is built for ", 0), 0U) << finished.err;
            EXPECT_NE(finished.err.find(std::string(", but this ") + program + " is built for "),
                      std::string::npos)
                << finished.err;
            // Exactly one newline means exactly one line, so nothing was printed after the
            // refusal.
            EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
        }
#if defined(_WIN32)
        // A plug-in of the other size of Windows is sent to the try-out kit of that size.
        if (plugin == plugins.front()) {
            // The pointer size of this test stands for that of the hosts built with it: a 64-bit
            // build expects to be sent to the 32-bit kit, and the other way round.
            const std::string kit =
                sizeof(void*) == 8 ? "32-bit kit, qelextapi70-standin-" QELEXT_VERSION "-Windows-i686.zip."
                                   : "64-bit kit, qelextapi70-standin-" QELEXT_VERSION "-Windows-x86_64.zip.";
            EXPECT_NE(fromTool.err.find("; use the qelext-host of the " + kit + "\n"), std::string::npos)
                << fromTool.err;
            // The example host has no kit of the other size: the plug-in of its own size is the fix.
            const std::string own = sizeof(void*) == 8 ? "64" : "32";
            // own and ending describe the running build, other the opposite size. In a 64-bit
            // build the sentence offers plug-ins ending in x86_64, or a minimal-host built for
            // 32-bit Windows.
            const std::string other = sizeof(void*) == 8 ? "32" : "64";
            const std::string ending = sizeof(void*) == 8 ? "x86_64" : "i686";
            EXPECT_NE(
                fromExample.err.find("; a " + own + "-bit process loads only " + own +
                                     "-bit DLLs, so take the plug-in of the kits ending in -Windows-" +
                                     ending + ".zip, or build minimal-host for " + other + "-bit Windows.\n"),
                std::string::npos)
                << fromExample.err;
        }
#endif
    }
    // The example host was given a schematic and a comment, so a plug-in that had run could have
    // left a version here.
    EXPECT_TRUE(history("SCH-A").empty());
}

// The plug-in with its client library renamed among its imports, in a folder of its own: a file of
// this world that the loader refuses, as when the vendor's library is not where it is looked for.
std::string pluginWithoutItsClientLibrary(const std::filesystem::path& folder)
{
    std::ifstream in(qelext::pathOf(QELEXT_PLUGIN), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
#if defined(_WIN32)
    const std::string client = "TVXExtAPI.dll";
#else
    const std::string client = "libTVXExtAPI.so";
#endif
    // The name stands in the file as plain text, since that is how the loader learns which library
    // to fetch. When it is not found the result is empty, and the test stops there.
    const std::size_t at = bytes.find(client);
    if (at == std::string::npos) {
        return {};
    }
    // Changes the letter before the dot, so libTVXExtAPI.so, with its dot at index 12, becomes
    // libTVXExtAPQ.so. The length stays the same, which keeps every offset in the file valid.
    bytes[at + client.find('.') - 1] = 'Q';
    // The copy keeps the plug-in's file name and sits alone, so no other library lies beside it.
    const std::filesystem::path alone = folder / "no-client";
    std::filesystem::create_directories(alone);
    const std::filesystem::path path = alone / qelext::pathOf(QELEXT_PLUGIN).filename();
    std::ofstream(path, std::ios::binary) << bytes;
    return qelext::utf8Of(path);
}

// This file is built for the right processor and so passes the check made before loading; it fails
// in the loader. That is why the status is 2 and not the 4 of a refusal.
TEST_F(HostProcess, APluginThatDoesNotLoadIsSentToTheDoctor)
{
    const std::string plugin = pluginWithoutItsClientLibrary(folder);
    ASSERT_FALSE(plugin.empty()) << "the plug-in names no client library";
    const Finished finished = host({"--plugin", plugin, "--schematic", "SCH-A", "layout-actuals"});
    EXPECT_EQ(finished.exitStatus, 2) << finished.out << finished.err;
    // rfind with position 0 matches only at the very start. The text stops at the opening bracket,
    // because what follows is the loader's own wording, which differs between systems.
    EXPECT_EQ(finished.err.rfind("Cannot load the plug-in " + plugin + " (", 0), 0U) << finished.err;
    const std::string alone = qelext::utf8Of(qelext::pathOf(plugin).parent_path());
    // The try-out kit ships the doctor beside the host, where the sentence names it so.
    const std::filesystem::path hostFolder = qelext::pathOf(tool(QELEXT_HOST)).parent_path();
#if defined(_WIN32)
    // The expected advice depends on what lies beside the host under test: with the doctor there
    // the sentence says so, otherwise it names the kit that contains it.
    const bool beside = std::filesystem::exists(hostFolder / "qelext-doctor.exe");
    const std::string doctor =
        "; qelext-doctor \"" + alone + "\" --plugin-folder-first" +
        (beside ? std::string(" (beside this qelext-host)")
                : std::string(" (in qelextapi70-validate-" QELEXT_VERSION "-Windows-") +
                      (sizeof(void*) == 8 ? "x86_64.zip)" : "i686.zip)"));
#else
    // The folder is quoted in the manner of the shell, with single quotes here and double quotes
    // on Windows. Without a doctor beside the host, no place is named.
    const bool beside = std::filesystem::exists(hostFolder / "qelext-doctor");
    const std::string doctor =
        "; qelext-doctor '" + alone + "'" + (beside ? " (beside this qelext-host)" : "");
#endif
    EXPECT_NE(finished.err.find(doctor + " says which library is missing or does not fit, and what to do.\n"),
              std::string::npos)
        << finished.err;
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
}

// The example host uses the same statuses as qelext-host: 4 for a library it will not try to load,
// 2 for one that loads but has no entry point.
TEST_F(HostProcess, MinimalHostSaysWhatItCannotLoad)
{
    const std::vector<std::string> env{"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key};
    const Finished missing =
        run({tool(MINIMAL_HOST), "missing-plugin", "--schematic", "SCH-A", "--comment", "x"}, env, folder);
    EXPECT_EQ(missing.exitStatus, 4);
    EXPECT_NE(missing.err.find("Refusing missing-plugin: it is missing"), std::string::npos) << missing.err;
    const Finished noEntry =
        run({tool(MINIMAL_HOST), EXPORT_PROBE, "--schematic", "SCH-A", "--comment", "x"}, env, folder);
    EXPECT_EQ(noEntry.exitStatus, 2);
    EXPECT_NE(noEntry.err.find(std::string("The library ") + EXPORT_PROBE + " does not export InitExtAPI"),
              std::string::npos)
        << noEntry.err;
}

// says is compared as a whole, unlike the field of that name in the rows for qelext-host.
struct ThrownCase {
    const char* name;
    const char* initThrows;  // QELEXT_TEST_INIT_THROWS, or nullptr for InitExtAPI to succeed
    const char* says;        // the whole of standard error
};

class MinimalHostThrown : public HostProcess, public ::testing::WithParamInterface<ThrownCase> {};

// What InitExtAPI or an operation throws ends in one sentence and status 3, not in terminate.
TEST_P(MinimalHostThrown, SaysWhatWasThrownInOneSentence)
{
    std::vector<std::string> env{"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key};
    // The bare name removes the variable, so a value in the test's own environment cannot make
    // InitExtAPI throw in the row where it should succeed.
    env.push_back(GetParam().initThrows != nullptr
                      ? std::string("QELEXT_TEST_INIT_THROWS=") + GetParam().initThrows
                      : std::string("QELEXT_TEST_INIT_THROWS"));
    const Finished finished =
        run({tool(MINIMAL_HOST), THROWING_PLUGIN, "--schematic", "SCH-A", "--comment", "x"}, env, folder);
    EXPECT_EQ(finished.exitStatus, 3) << finished.out << finished.err;
    EXPECT_EQ(finished.err, GetParam().says);
    // The exception came before any version was recorded, and handling it must not record one
    // either.
    EXPECT_TRUE(history("SCH-A").empty());
}

// The text thrown as a standard exception has no full stop, and the host's sentence adds one; a
// text that already ends in one, as in the rows for qelext-host, does not get a second. In the
// last row the message is that of the int thrown by the layout query, so the query must run before
// the check-in, which would throw a standard exception.
INSTANTIATE_TEST_SUITE_P(
    Host, MinimalHostThrown,
    ::testing::Values(
        ThrownCase{"InitExtAPIStandard", "standard",
                   "InitExtAPI raised an exception: The session could not be opened.\n"},
        ThrownCase{"InitExtAPIOfAnotherType", "other",
                   "InitExtAPI raised an exception of an unknown type; check that the client library beside "
                   "the plug-in is of its build and set up as its documentation says.\n"},
        ThrownCase{"OperationOfAnotherType", nullptr,
                   "The plug-in raised an exception of an unknown type; check that the client library beside "
                   "the plug-in is of its build and set up as its documentation says.\n"}),
    [](const ::testing::TestParamInfo<ThrownCase>& row) { return std::string(row.param.name); });

// The key carries a blank at its end, which the host must drop, or the store would not know the
// session.
TEST_F(HostProcess, MinimalExampleHostRunsBothOperations)
{
    // As cmd leaves it after "set TVX_SESSION_KEY=KEY && minimal-host ...".
    const std::vector<std::string> env{"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key + " "};
    const Finished finished = run(
        {tool(MINIMAL_HOST), tool(QELEXT_PLUGIN), "--schematic", "SCH-A", "--comment", "from the example"},
        env, folder);
    ASSERT_EQ(finished.exitStatus, 0) << finished.out << finished.err;
    EXPECT_NE(finished.out.find("hasLayoutActuals: success true, code 0, message \"\", 8 standard texts"),
              std::string::npos)
        << finished.out;
    EXPECT_NE(finished.out.find("layout actuals present: true"), std::string::npos) << finished.out;
    EXPECT_NE(finished.out.find("checkInDesign: success true"), std::string::npos) << finished.out;
    // run() does not look for the key in the output as host() does, so the check is repeated here.
    EXPECT_EQ(finished.out.find(key), std::string::npos) << "the key was printed";
    const auto versions = history("SCH-A");
    ASSERT_EQ(versions.size(), 1U);
    EXPECT_EQ(versions[0].second, "from the example");
}

// The example checks a version in, so it does nothing unless told which schematic and comment.
TEST_F(HostProcess, MinimalExampleHostChecksNothingInUnlessToldWhatAndWhere)
{
    const std::vector<std::string> env{"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key};
    // Each list lacks one thing: the first gives the schematic without its option, the second has
    // no comment, the third no schematic and the fourth no plug-in. All four must end in the same
    // usage text.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{tool(QELEXT_PLUGIN), "SCH-A"},
                                               {tool(QELEXT_PLUGIN), "--schematic", "SCH-A"},
                                               {tool(QELEXT_PLUGIN), "--comment", "x"},
                                               {"--schematic", "SCH-A", "--comment", "x"}}) {
        std::vector<std::string> command{tool(MINIMAL_HOST)};
        command.insert(command.end(), args.begin(), args.end());
        const Finished finished = run(command, env, folder);
        EXPECT_EQ(finished.exitStatus, 2) << finished.out << finished.err;
        EXPECT_EQ(finished.err.rfind("Usage: minimal-host PLUGIN --schematic ID --comment TEXT; it asks", 0),
                  0U)
            << finished.err;
    }
    EXPECT_TRUE(history("SCH-A").empty());
}

#if defined(_WIN64)
// GCC's runtime unwinds with Windows' exception tables at 64 bits and with DWARF frames at 32.
const std::vector<std::string> kDeployedFiles = {"qelext-host.exe",    "qelextapi70.dll",
                                                 "TVXExtAPI.dll",      "libstdc++-6.dll",
                                                 "libgcc_s_seh-1.dll", "libwinpthread-1.dll"};
#elif defined(_WIN32)
// The host must stay first in each of these lists, because the test starts element 0. The rest is
// what it needs beside it to run from a folder of its own.
const std::vector<std::string> kDeployedFiles = {"qelext-host.exe",    "qelextapi70.dll",
                                                 "TVXExtAPI.dll",      "libstdc++-6.dll",
                                                 "libgcc_s_dw2-1.dll", "libwinpthread-1.dll"};
#else
// Outside Windows no C++ runtime is listed; the system's own is used.
const std::vector<std::string> kDeployedFiles = {"qelext-host", "qelextapi70.so", "libTVXExtAPI.so"};
#endif

TEST_F(HostProcess, RunsFromAFolderNamedOutsideTheAnsiCodePage)
{
    // The host, the plug-in and the client library deployed together, with the store and the key
    // file beside them, all under a name that a narrow Windows code page cannot spell.
    const std::filesystem::path deployed = folder / qelext::pathOf("J\u00fcrgen \u03a9mega");
    std::filesystem::create_directory(deployed);
    // All listed files are expected beside the host under test, be that the build folder or an
    // unpacked kit. copy_file throws if one is not there, which fails the test.
    const std::filesystem::path built = qelext::pathOf(tool(QELEXT_HOST)).parent_path();
    for (const std::string& file : kDeployedFiles) {
        std::filesystem::copy_file(built / file, deployed / file);
    }
    const std::string store = qelext::utf8Of(deployed / "store.db");
    // The deployed host works on this copy, so the version it records is looked for here and not
    // in the fixture's store.
    std::filesystem::copy_file(qelext::pathOf(storePath), qelext::pathOf(store));
    const std::string keyFile = qelext::utf8Of(deployed / "key.txt");
    std::ofstream(qelext::pathOf(keyFile), std::ios::binary) << key << "\n";

    const std::string deployedHost = qelext::utf8Of(deployed / kDeployedFiles[0]);
    // Without a key in the environment, only the file in the oddly named folder can supply it, so
    // its path must survive the command line too.
    const std::vector<std::string> env{"TVX_STORE=" + store, "TVX_SESSION_KEY"};
    const Finished layout =
        run({deployedHost, "--json", "--session-key-file", keyFile, "--schematic", "SCH-A", "layout-actuals"},
            env, folder);
    ASSERT_EQ(layout.exitStatus, 0) << layout.out << layout.err;
    EXPECT_EQ(nlohmann::json::parse(layout.out).at("present"), true);
    // The comment also lies outside ASCII, so the check-in passes such text as an argument as well
    // as in paths.
    const Finished checkIn = run({deployedHost, "--session-key-file", keyFile, "--schematic", "SCH-A",
                                  "check-in", "--comment", "\u00fc"},
                                 env, folder);
    ASSERT_EQ(checkIn.exitStatus, 0) << checkIn.out << checkIn.err;
    // The store tool is not among the deployed files, so the one under test reads the copy and
    // must itself cope with the path.
    const Finished shown = run({tool(QELEXT_STORE_TOOL), "--store", store, "history", "SCH-A"}, {}, folder);
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_NE(shown.out.find("version 1"), std::string::npos) << shown.out;
}

#if defined(_WIN32)
TEST_F(HostProcess, IgnoresLibrariesPlantedInTheCurrentFolder)
{
    // A client library and a "plug-in" of the same names in the folder the host runs in: the
    // scripted client would find no schematic, and the throwing plug-in would end with status 3.
    const std::filesystem::path planted = folder / "planted";
    std::filesystem::create_directory(planted);
    // SCRIPTED_CLIENT and THROWING_PLUGIN take the names that the host and the plug-in look for,
    // so a search of the current folder would pick them up.
    std::filesystem::copy_file(qelext::pathOf(SCRIPTED_CLIENT), planted / "TVXExtAPI.dll");
    std::filesystem::copy_file(qelext::pathOf(THROWING_PLUGIN), planted / "qelextapi70.dll");
    // The real plug-in, alone in a folder of its own, named by its full path.
    const std::filesystem::path elsewhere = folder / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::copy_file(qelext::pathOf(tool(QELEXT_HOST)).parent_path() / "qelextapi70.dll",
                               elsewhere / "qelextapi70.dll");
    const std::vector<std::string> env{"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key};
    // The first run leaves the choice of plug-in to the host, the second names one by its full
    // path. That second folder holds no client library, so it must be found neither there nor in
    // the planted folder.
    for (const std::vector<std::string>& pluginChoice :
         {std::vector<std::string>{},
          std::vector<std::string>{"--plugin", qelext::utf8Of(elsewhere / "qelextapi70.dll")}}) {
        std::vector<std::string> argv{tool(QELEXT_HOST), "--json"};
        argv.insert(argv.end(), pluginChoice.begin(), pluginChoice.end());
        argv.insert(argv.end(), {"--schematic", "SCH-A", "layout-actuals"});
        // The last argument makes the planted folder the child's working folder; without it the
        // decoys would not be in reach and the test would prove nothing.
        const Finished layout = run(argv, env, folder, kNoInput, planted);
        ASSERT_EQ(layout.exitStatus, 0) << layout.out << layout.err;
        // The answer must come from the real store. A clean exit alone would not tell the real
        // client library from the scripted one.
        EXPECT_EQ(nlohmann::json::parse(layout.out).at("present"), true);
    }
}
#endif

}  // namespace
}  // namespace qelext_test

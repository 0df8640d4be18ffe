// The store tool and the host under hostile and clumsy use: malformed files, unbounded input,
// names SQLite would not open as files, stores that are busy or read-only, revoked keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ToolFixture.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace qelext_test {
namespace {

// Four columns parted by tabs. The import is expected to refuse a file whose first line differs
// from this, even when it holds the same columns in another order.
const std::string kHeader = "obj_id\tparent_id\tobj_name\tdata_type";
// One project with a schematic SCH-N under CON-N and a board branch PCB-N and EXP-N; together they
// make the layout query on SCH-N answer present. The first has an empty parent, and each of the
// others names one listed before it. ChildBeforeItsParent breaks that order on purpose by index,
// so a new entry or another order here changes that row too.
const std::string kObjects[] = {"PRJ-N\t\tNew\tPRJ", "CON-N\tPRJ-N\tS\tSCC", "SCH-N\tCON-N\tS\tSCH",
                                "PCB-N\tPRJ-N\tPCB\tPDC", "EXP-N\tPCB-N\tA\tEXP"};

std::string joined(const std::string& header, const std::string& end)
{
    std::string text = header.empty() ? std::string() : header + end;
    for (const std::string& line : kObjects) {
        text += line + end;
    }
    return text;
}

// The text in UTF-16 little-endian with its byte-order mark, as PowerShell 5 saves it; ASCII only.
std::string utf16(const std::string& ascii)
{
    // The mark's two bytes come first, low byte before high. Each character then becomes its own
    // byte and a zero, so "A" gives 41 00. The zero is appended as a character because a string
    // literal would end at it.
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A row's status serves twice: it is what the import must return, and 0 also means that the
// objects must be in the store afterwards. The text in says is looked for as a substring, so an
// empty one matches whatever standard error holds.
struct ImportCase {
    const char* name;
    std::string file;
    int exitStatus;
    const char* says;  // in standard error; empty for a clean import
};

class ImportMisuse : public HostProcess, public ::testing::WithParamInterface<ImportCase> {};

// Judges an import by its status and message and then by the store itself, which a layout query
// through the host reads back. Rows with five good lines and a bad seventh must leave SCH-N
// unknown, so an import that kept the lines before the bad one would fail here.
TEST_P(ImportMisuse, ImportsOnlyUnderTheExactHeader)
{
    const Finished finished = storeTool({"import", writeFile("objects.tsv", GetParam().file)});
    EXPECT_EQ(finished.exitStatus, GetParam().exitStatus) << finished.err;
    EXPECT_NE(finished.err.find(GetParam().says), std::string::npos) << finished.err;
    const Finished layout = host({"--json", "--schematic", "SCH-N", "layout-actuals"});
    // The output is parsed only after a status of 0; a refused query simply counts as not
    // imported. SCH-N comes from the file alone, so present can be true only if the import took
    // effect.
    const bool imported = layout.exitStatus == 0 && nlohmann::json::parse(layout.out).at("present") == true;
    EXPECT_EQ(imported, GetParam().exitStatus == 0) << layout.out;
}

// The part of the message that does not depend on the file's name. The rows for a missing header,
// reordered columns, bare carriage returns and an empty file share it.
const char* const kNoHeader =
    "does not start with the header line obj_id<TAB>parent_id<TAB>obj_name<TAB>data_type";

// Objects whose parents lead round: two that name each other, three in a ring with a child.
const std::string kTwoInARing = "RING-1\tRING-2\tR\tSCH\nRING-2\tRING-1\tR\tSCH\n";
// RING-1 leads to RING-3, that to RING-2 and that back to RING-1. HANGS has its parent in the ring
// without being part of it, so following its parents ends in a ring that does not contain it.
const std::string kThreeInARing =
    "RING-1\tRING-3\tR\tSCH\nRING-2\tRING-1\tR\tSCH\nRING-3\tRING-2\tR\tSCH\nHANGS\tRING-1\tR\tSCH\n";

// RingThroughAStoredObject closes its ring with a single line: the fixture's store already holds
// SCH-F, whose parent CON-F does not exist, and the line adds CON-F with SCH-F as its parent. An
// import that looked for rings among the file's lines alone would let it through. The UTF-16 and
// byte-order-mark rows expect success, since the encoding is to be undone before the header is
// compared.
INSTANTIATE_TEST_SUITE_P(
    Store, ImportMisuse,
    ::testing::Values(ImportCase{"WithHeader", joined(kHeader, "\n"), 0, ""},
                      ImportCase{"ByteOrderMarkAndCrLf", "\xEF\xBB\xBF" + joined(kHeader, "\r\n"), 0, ""},
                      ImportCase{"NoHeader", joined("", "\n"), 1, kNoHeader},
                      ImportCase{"ColumnsInAnotherOrder",
                                 joined("obj_id\tobj_name\tparent_id\tdata_type", "\n"), 1, kNoHeader},
                      ImportCase{"CrOnlyLineEnds", joined(kHeader, "\r"), 1, kNoHeader},
                      ImportCase{"Utf16AsPowerShell5SavesIt", utf16(joined(kHeader, "\r\n")), 0, ""},
                      ImportCase{"Latin1", joined(kHeader, "\n") + "SCH-\xDC\tCON-N\tS\tSCH\n", 1,
                                 "is neither UTF-8 nor UTF-16 with a byte-order mark"},
                      ImportCase{"Empty", "", 1, kNoHeader},
                      ImportCase{"ParentInNeitherStoreNorFile",
                                 joined(kHeader, "\n") + "ORPHAN\tNOWHERE\tO\tSCH\n", 1, "Line 7 of"},
                      ImportCase{"OwnParent", joined(kHeader, "\n") + "SELF\tSELF\tS\tSCH\n", 1,
                                 "names itself"},
                      ImportCase{"TwoInARing", joined(kHeader, "\n") + kTwoInARing, 1, "lead back to"},
                      ImportCase{"ThreeInARing", joined(kHeader, "\n") + kThreeInARing, 1, "lead back to"},
                      ImportCase{"RingThroughAStoredObject", joined(kHeader, "\n") + "CON-F\tSCH-F\tC\tSCC\n",
                                 1, "lead back to"},
                      ImportCase{"EmptyId", joined(kHeader, "\n") + "\tPRJ-N\tE\tSCH\n", 1, "id is empty"},
                      ImportCase{"ChildBeforeItsParent",
                                 kHeader + "\n" + kObjects[2] + "\n" + kObjects[0] + "\n" + kObjects[1] +
                                     "\n" + kObjects[3] + "\n" + kObjects[4] + "\n",
                                 0, ""},
                      ImportCase{"LineLongerThanTheLimit",
                                 joined(kHeader, "\n") + std::string(70000, 'x') + "\n", 1, "Line 7 of"}),
    [](const ::testing::TestParamInfo<ImportCase>& row) { return std::string(row.param.name); });

// Unlike ImportCase, a row gives the whole command line, so that it can leave out the store or
// name it by a relative path.
struct ToolCase {
    const char* name;
    std::vector<std::string> args;  // after tvx-store; "--store" comes first when it is given
    int exitStatus;
    const char* says;  // in standard output or standard error; "@/" stands for the test's folder
};

// The text a row expects, with the test's folder in place of "@/" and the system's separators.
std::string expected(std::string says, const std::filesystem::path& folder)
{
    // Only the last part of the folder's path goes into the text, so "@/missing.db" in a folder
    // /tmp/t1 becomes "t1/missing.db". The row then matches however the tool writes the path in
    // front of it.
    const std::string named = folder.filename().string() + "/";
    // The search goes on behind the inserted name, so the replacement is not scanned again. With
    // "t1/" put in at 0, the next search starts at 3.
    for (std::size_t at = says.find("@/"); at != std::string::npos; at = says.find("@/", at + named.size())) {
        says.replace(at, 2, named);
    }
#if defined(_WIN32)
    // This turns every slash of the expected text, not just those of the folder, so a row for this
    // table cannot expect a forward slash on Windows.
    std::replace(says.begin(), says.end(), '/', '\\');
#endif
    return says;
}

class StoreToolMisuse : public HostProcess, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(StoreToolMisuse, RefusesWithOneSentenceAndTheDocumentedStatus)
{
    // Calls run itself and not storeTool, which would put its own --store in front of the row's
    // arguments. Rows without --store find the fixture's store through TVX_STORE. The last
    // argument makes the folder the working directory, so relative names such as missing.db
    // resolve inside it and the expected "@/" paths come out right.
    const Finished finished = run(
        [&] {
            std::vector<std::string> argv{tool(QELEXT_STORE_TOOL)};
            argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
            return argv;
        }(),
        {"TVX_STORE=" + storePath}, folder, kNoInput, folder);
    EXPECT_EQ(finished.exitStatus, GetParam().exitStatus) << finished.out << finished.err;
    // Both streams are searched together, because the row for a successful init expects its text
    // in the ordinary output while refusals are errors.
    EXPECT_NE((finished.out + finished.err).find(expected(GetParam().says, folder)), std::string::npos)
        << finished.out << finished.err;
}

// The rows expect 2 where the command line itself is wrong and 1 where it is well formed but the
// store cannot be made or opened. Two rows sit one past a limit: 10000001 projects against
// 10000000, and a name of 201 bytes against 200. EndlessGenerate gives a number too large for 64
// bits, which must be refused and not wrapped into a smaller count. The two rows for a missing
// folder run the same command and check different parts of one message.
INSTANTIATE_TEST_SUITE_P(
    Store, StoreToolMisuse,
    ::testing::Values(
        ToolCase{"InitWithAnEmptyName", {"--store", "", "init"}, 1, "name a file, such as tvx-store.db"},
        ToolCase{"InitInMemory", {"--store", ":memory:", "init"}, 1, "name a file, such as tvx-store.db"},
        ToolCase{"InitAtAUri", {"--store", "file:store.db?mode=memory", "init"}, 1, "name a file"},
        ToolCase{"EndlessGenerate", {"generate", "--projects", "99999999999999999999999"}, 2, "--projects"},
        ToolCase{"TooManyProjects", {"generate", "--projects", "10000001"}, 2, "--projects"},
        ToolCase{"UnknownCommand",
                 {"frobnicate"},
                 2,
                 "tvx-store has no subcommand \"frobnicate\"; tvx-store --help lists its subcommands."},
        ToolCase{"UnknownOptionBeforeTheCommand",
                 {"--bogus", "check"},
                 2,
                 "tvx-store has no option --bogus; tvx-store --help lists its options."},
        ToolCase{"UnknownOptionOfACommand",
                 {"add-object", "X", "--parnet", "P"},
                 2,
                 "tvx-store add-object has no option --parnet"},
        ToolCase{
            "ProjectsNotANumber",
            {"generate", "--projects", "abc"},
            2,
            "--projects takes a whole number from 1 to 10000000, not \"abc\"; for example --projects 10."},
        ToolCase{
            "MissingStoreNamedInFull",
            {"--store", "missing.db", "history", "X"},
            1,
            "@/missing.db does not exist; point TVX_STORE (or tvx-store's --store) at the store you made, "
            "or create this one with tvx-store --store \""},
        ToolCase{"InitInAMissingFolder",
                 {"--store", "no-such-folder/x.db", "init"},
                 1,
                 "@/no-such-folder/x.db: the folder "},
        ToolCase{"InitInAMissingFolderSaysWhatToDo",
                 {"--store", "no-such-folder/x.db", "init"},
                 1,
                 "@/no-such-folder does not exist; create the folder first"},
        ToolCase{"InitNamesTheStoreInFull", {"--store", "new.db", "init"}, 0, "Created the store "},
        ToolCase{"MissingArgument", {"history"}, 2, "id"},
        ToolCase{
            "LongSessionName", {"new-session", "--name", std::string(201, 'n')}, 2, "at most 200 bytes"}),
    [](const ::testing::TestParamInfo<ToolCase>& row) { return std::string(row.param.name); });

// Runs one command whose job is to look for damage and one that merely meets it. Both must give
// the same advice, and that advice must not send the reader to tvx-store check, which for the
// first is the very command that failed.
TEST_F(HostProcess, DamagedStoreAdvisesACopyAndNotTheCheckThatFoundIt)
{
    // A database file starts with a fixed SQLite header, which 4096 times the letter x is not, so
    // the store fails when it is first read.
    const std::string damaged = writeFile("damaged.db", std::string(4096, 'x'));
    for (const std::vector<std::string>& command : {std::vector<std::string>{"check"}, {"history", "X"}}) {
        std::vector<std::string> argv{tool(QELEXT_STORE_TOOL), "--store", damaged};
        argv.insert(argv.end(), command.begin(), command.end());
        const Finished finished = run(argv, {}, folder);
        EXPECT_EQ(finished.exitStatus, 1) << command.front();
        EXPECT_NE(finished.err.find("is not an SQLite database or is damaged"), std::string::npos)
            << finished.err;
        EXPECT_NE(finished.err.find("restore it from a copy."), std::string::npos) << finished.err;
        EXPECT_EQ(finished.err.find("tvx-store check"), std::string::npos) << finished.err;
    }
}

// SQLite accepts both names: an empty one opens a temporary database and ":memory:" one in memory.
// An init that relied on SQLite to fail would therefore succeed and report a store that no file
// holds. The exit status for these names is checked in the StoreToolMisuse rows.
TEST_F(HostProcess, InitThatCreatesNothingClaimsNothing)
{
    for (const std::string& name : {std::string(""), std::string(":memory:")}) {
        const Finished finished = run({tool(QELEXT_STORE_TOOL), "--store", name, "init"}, {}, folder);
        EXPECT_EQ(finished.out.find("Created"), std::string::npos) << finished.out;
    }
}

#if !defined(_WIN32)
TEST_F(HostProcess, FailedInitLeavesNothingBehind)
{
    // A file-size limit of zero stands in for a full disk: the file can be made but not written.
    const std::string store = (folder / "full.db").string();
    // Passing the limit normally ends a process with SIGXFSZ. An ignored signal stays ignored
    // across exec, so with the trap the tool sees a failed write and has the chance to report it
    // and clean up. The tool and the store reach the script as $0 and $1, so their paths need no
    // quoting inside it.
    const Finished failed =
        run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" --store \"$1\" init",
             tool(QELEXT_STORE_TOOL), store},
            {}, folder);
    EXPECT_EQ(failed.exitStatus, 1) << failed.out << failed.err;
    EXPECT_EQ(failed.out.find("Created"), std::string::npos) << failed.out;
    // Neither the database nor its write-ahead log may remain, or a later command would find a
    // file that looks like a store but holds none.
    EXPECT_FALSE(std::filesystem::exists(store));
    EXPECT_FALSE(std::filesystem::exists(store + "-wal"));
    // The same path without the limit must work, which shows that the failed attempt left nothing
    // that stands in the way of a second one.
    const Finished again = run({tool(QELEXT_STORE_TOOL), "--store", store, "init"}, {}, folder);
    EXPECT_EQ(again.exitStatus, 0) << again.err;
}
#endif

#if !defined(_WIN32)
// The command that runs a program as the unprivileged user nobody, for a test that runs as root,
// whom access() lets through everywhere; empty when that cannot be done here.
std::vector<std::string> asNobody(const std::filesystem::path& logs)
{
    // Only root can change to another user. The empty result tells the caller to skip its test.
    if (geteuid() != 0) {
        return {};
    }
    // Two programs that do the same, tried in this order, because a system may have just one of
    // them. Clearing the supplementary groups keeps root's group memberships from granting access
    // that nobody would not have.
    const std::vector<std::vector<std::string>> ways = {
        {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"},
        {"/usr/sbin/runuser", "-u", "nobody", "--"}};
    // Each entry is taken by value, since the probe below appends to it and then cuts it back.
    for (std::vector<std::string> way : ways) {
        if (!std::filesystem::exists(way.front())) {
            continue;
        }
        // Finding the program is not enough: the user or group may be missing, or nobody may have
        // no access to the tool's folder. Running the tool once with --version settles all of
        // that.
        way.push_back(tool(QELEXT_STORE_TOOL));
        way.push_back("--version");
        if (run(way, {}, logs).exitStatus == 0) {
            // Drops the tool and --version again, so six words become the four that make up the
            // prefix. The caller appends its own program and arguments.
            way.resize(way.size() - 2);
            return way;
        }
    }
    return {};
}

// The two modes are varied separately because they matter for different reasons: the folder for
// the files SQLite makes beside the store, the file for changes to the data.
struct AccessCase {
    const char* name;
    std::filesystem::perms folderMode;
    std::filesystem::perms fileMode;
    bool storeTool;  // else qelext-host
    std::vector<std::string> args;
    int exitStatus;
    const char* says;  // "@" stands for the store's folder
};

class StoreAccess : public HostProcess, public ::testing::WithParamInterface<AccessCase> {};

// Root owns the store and its folder; nobody runs the tools, so that what this user may write is
// what access() says, not what the owner's bits say.
TEST_P(StoreAccess, IsJudgedForTheUserWhoRunsTheTool)
{
    const std::vector<std::string> prefix = asNobody(folder);
    if (prefix.empty()) {
        GTEST_SKIP() << "needs to run as root, with setpriv or runuser able to run the tools as nobody";
    }
    const AccessCase& c = GetParam();
    // The modes replace what was there, so the fixture's own modes and the umask play no part in
    // the result.
    std::filesystem::permissions(folder, c.folderMode);
    std::filesystem::permissions(storePath, c.fileMode);
    std::vector<std::string> argv = prefix;
    argv.push_back(tool(c.storeTool ? QELEXT_STORE_TOOL : QELEXT_HOST));
    // The host has no such option here; it finds the store through TVX_STORE, which is passed in
    // both cases.
    if (c.storeTool) {
        argv.insert(argv.end(), {"--store", storePath});
    }
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Finished finished = run(argv, {"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key}, folder);
    std::string says = c.says;
    // Replaces the first "@" alone, which is enough because no row's text has more than one.
    if (const std::size_t at = says.find('@'); at != std::string::npos) {
        says.replace(at, 1, folder.string());
    }
    EXPECT_EQ(finished.exitStatus, c.exitStatus) << finished.out << finished.err;
    EXPECT_NE((finished.out + finished.err).find(says), std::string::npos) << finished.out << finished.err;
}

// Mode 755. Others may enter the folder and read it, so nobody can reach the store; what is
// missing is just the right to create files there.
constexpr auto kRootsFolder = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                              std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                              std::filesystem::perms::others_exec;
constexpr auto kEveryonesFolder = std::filesystem::perms::all;
// Mode 666: whatever is refused with this file is refused because of its folder.
constexpr auto kEveryonesFile = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                                std::filesystem::perms::others_read | std::filesystem::perms::others_write;
// Mode 644: nobody can read the store but not write to it.
constexpr auto kRootsFile = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                            std::filesystem::perms::group_read | std::filesystem::perms::others_read;
const char* const kFolderNotWritable =
    "the store's folder @ is not writable for this user, and SQLite keeps its -wal and -shm files beside "
    "the store";

// In a folder that cannot be written, even the two reading commands must fail, although the file
// itself is writable, because SQLite in write-ahead mode needs its side files for reading too.
// With the folder writable and the file not, reading works and a check-in is refused. The last row
// shows that nobody can check in once both are writable, so the refusals come from the modes and
// not from the change of user.
INSTANTIATE_TEST_SUITE_P(Nobody, StoreAccess,
                         ::testing::Values(AccessCase{"FolderNotWritableRefusesALayoutQuery",
                                                      kRootsFolder,
                                                      kEveryonesFile,
                                                      false,
                                                      {"--schematic", "SCH-A", "layout-actuals"},
                                                      1,
                                                      kFolderNotWritable},
                                           AccessCase{"FolderNotWritableRefusesHistory",
                                                      kRootsFolder,
                                                      kEveryonesFile,
                                                      true,
                                                      {"history", "SCH-A"},
                                                      1,
                                                      kFolderNotWritable},
                                           AccessCase{"FileNotWritableAnswersALayoutQuery",
                                                      kEveryonesFolder,
                                                      kRootsFile,
                                                      false,
                                                      {"--schematic", "SCH-A", "layout-actuals"},
                                                      0,
                                                      "layout-actuals of SCH-A: succeeded"},
                                           AccessCase{"FileNotWritableRefusesACheckIn",
                                                      kEveryonesFolder,
                                                      kRootsFile,
                                                      false,
                                                      {"--schematic", "SCH-A", "check-in"},
                                                      1,
                                                      "is read-only; make the file writable to change it."},
                                           AccessCase{"BothWritableTakeACheckIn",
                                                      kEveryonesFolder,
                                                      kEveryonesFile,
                                                      false,
                                                      {"--schematic", "SCH-A", "check-in"},
                                                      0,
                                                      "check-in of SCH-A: succeeded"}),
                         [](const ::testing::TestParamInfo<AccessCase>& row) {
                             // GoogleTest builds the test's name from this, so a row's name has to
                             // be unique within its suite and made of letters and digits without
                             // spaces or punctuation.
                             return std::string(row.param.name);
                         });
#endif

// A comment is free text written by whoever checks in, and history prints it to a terminal.
// Printed raw, this one would add a line that looks like a real version 99 and then clear the
// screen.
TEST_F(HostProcess, HistoryEscapesWhatNoLineMayHold)
{
    const std::string forged = "honest\nversion 99  2000-01-01  mode \"RUP\"  forged\x1b[2J";
    // The comment goes through the host as a user's would, which also shows that such text is
    // accepted on the way in and made harmless when it is shown.
    ASSERT_EQ(
        host({"--schematic", "SCH-B", "check-in", "--comment-file", writeFile("comment", forged)}).exitStatus,
        0);
    const Finished shown = storeTool({"history", "SCH-B"});
    EXPECT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_EQ(shown.out.find("\nversion 99"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
    // The line break becomes a question mark, so the forged text stays on the line of the real
    // check-in, behind its opening quote.
    EXPECT_NE(shown.out.find("\"honest?version 99"), std::string::npos) << shown.out;
}

struct ShownText {
    const char* name;
    std::string stored;  // a comment as the store holds it: bytes, which no client need have checked
    std::string shown;   // between the quotes that end its history line
};

// Every row is one check-in of SCH-B, so every row must be one line of its history.
const ShownText kShownTexts[] = {
    {"PlainUtf8",
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x9C\x93",
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x9C\x93"},
    {"C0Controls", "a\x1b[2J\nb\tc\rd", "a?[2J?b?c?d"},
    {"Delete",
     "a\x7F"
     "b",
     "a?b"},
    {"C1CsiAsUtf8",
     "a\xC2\x9B"
     "2J",
     "a?2J"},
    {"C1NextLine",
     "a\xC2\x85"
     "b",
     "a?b"},
    {"C1CsiAsARawByte",
     "a\x9B"
     "2J",
     "a?2J"},
    {"LoneAndInvalidBytes", "\x80|\xC0\xAF|\xED\xA0\x80|\xFF|\xE2\x9C", "?|??|???|?|??"},
    {"QuotesDoubled", "x\"  kept checked out  \"y", "x\"\"  kept checked out  \"\"y"},
    {"CutAtACharacterBoundary", std::string(199, 'a') + "\xC3\xA9" + "tail", std::string(199, 'a') + "..."},
    {"TwoHundredBytesWhole", std::string(198, 'a') + "\xC3\xA9", std::string(198, 'a') + "\xC3\xA9"},
};

TEST_F(HostProcess, HistoryShowsEachCheckInOnOneLineWithNoControlOrStrayByte)
{
    {
        // The rows are written straight into the store because the host refuses comment files that
        // are not valid text. The block closes this connection before the tool opens the store.
        tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
        tvxstore::transaction(store, [&] {
            // Counts up before each insert, so the rows become versions 1, 2, 3 and so on in the
            // table's order. The comparison below relies on that.
            std::int64_t version = 0;
            for (const ShownText& row : kShownTexts) {
                store
                    .prepare(
                        "INSERT INTO checkins(obj_id, version, mode, comment, keep_checked_out, "
                        "checked_in_at, session_name) VALUES (?3, ?1, 'RUP', ?2, 0, "
                        "'2027-01-04T00:00:00Z', 's')")
                    .bind(1, ++version)
                    .bind(2, row.stored)
                    .bind(3, "SCH-B")
                    .step();
            }
        });
    }
    const Finished shown = storeTool({"history", "SCH-B"});
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start < shown.out.size(); start = end + 1) {
        end = shown.out.find('\n', start);
        lines.push_back(shown.out.substr(start, end - start));
    }
    // A comment that broke its line would give more lines than rows. The test stops here in that
    // case, because the loop below uses the line's index to look up the row.
    ASSERT_EQ(lines.size(), std::size(kShownTexts)) << shown.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string expectedLine = "version " + std::to_string(i + 1) +
                                         "  \"2027-01-04T00:00:00Z\"  mode \"RUP\"  session \"s\"  \"" +
                                         kShownTexts[i].shown + "\"";
        EXPECT_EQ(lines[i], expectedLine) << kShownTexts[i].name;
    }
}

TEST_F(HostProcess, CheckInsCarryTheSessionNameAndNeverTheKey)
{
    const Finished made = storeTool({"new-session", "--name", "Layout review"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    // new-session prints the key first, and it is 64 characters long; what follows it in the
    // output is not part of it.
    const std::string named = made.out.substr(0, 64);
    // host() has already listed the fixture's key under the same variable. This entry comes after
    // it, and the test counts on the later one taking effect, as the session name in the history
    // then shows.
    ASSERT_EQ(host({"--schematic", "SCH-B", "check-in"}, {"TVX_SESSION_KEY=" + named}).exitStatus, 0);
    ASSERT_EQ(host({"--schematic", "SCH-B", "check-in"}).exitStatus, 0);
    const Finished shown = storeTool({"history", "SCH-B"});
    EXPECT_NE(shown.out.find("version 1  "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("session \"Layout review\""), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("session \"session of "), std::string::npos) << shown.out;
    static constexpr char kHex[] = "0123456789abcdef";
    // Looks for both keys in two forms, as they were given and as the digest in hexadecimal, since
    // printing the digest would also tie a history line to a key.
    for (const std::string& secret : {named, key}) {
        std::string digest;
        for (const char c : tvxstore::keyDigest(secret)) {
            // A plain char may be negative, and shifting it would then give an index in front of
            // the table. As an unsigned byte, AF gives 10 and 15, which is "af".
            const auto byte = static_cast<unsigned char>(c);
            digest += kHex[byte >> 4];
            digest += kHex[byte & 0x0F];
        }
        // Unlike the other checks, these do not add the output to their message: if they fail,
        // that output holds the key or its digest.
        EXPECT_EQ(shown.out.find(secret), std::string::npos);
        EXPECT_EQ(shown.out.find(digest), std::string::npos);
    }
}

TEST_F(HostProcess, RevokeReadsTheKeyAsTheHostDoes)
{
    const Finished made = storeTool({"new-session"});
    const std::string fresh = made.out.substr(0, 64);
    // The key arrives on standard input, from a file with a Windows line end. If the line end were
    // taken as part of the key, no session would match.
    const Finished revoked = storeTool({"revoke-session"}, writeFile("key-crlf", fresh + "\r\n"));
    EXPECT_EQ(revoked.exitStatus, 0) << revoked.err;
    // The revoked key itself is tried, so the test shows that the session behind it is closed and
    // not merely that the tool reported success.
    const Finished refused =
        host({"--json", "--schematic", "SCH-A", "check-in"}, {"TVX_SESSION_KEY=" + fresh});
    EXPECT_EQ(refused.exitStatus, 1);
    // Without a line end a reader might go on for as long as input comes. The 10000 bytes are well
    // past the limit of 4096, and the status is 2, as for other bad input.
    const Finished endless = storeTool({"revoke-session"}, writeFile("no-line-end", std::string(10000, 'k')));
    EXPECT_EQ(endless.exitStatus, 2);
    EXPECT_NE(endless.err.find("longer than 4096 bytes"), std::string::npos) << endless.err;
}

TEST_F(HostProcess, CheckFindsWhatBreaksTheStoreInvariants)
{
    // Uses a new store of its own, because the fixture's store is not sound: its SCH-F names a
    // parent that does not exist.
    const Finished sound =
        run({tool(QELEXT_STORE_TOOL), "--store", qelext::utf8Of(folder / "fresh.db"), "init"}, {}, folder);
    ASSERT_EQ(sound.exitStatus, 0);
    ASSERT_EQ(run({tool(QELEXT_STORE_TOOL), "--store", qelext::utf8Of(folder / "fresh.db"), "generate",
                   "--projects", "3"},
                  {}, folder)
                  .exitStatus,
              0);
    const Finished clean =
        run({tool(QELEXT_STORE_TOOL), "--store", qelext::utf8Of(folder / "fresh.db"), "check"}, {}, folder);
    EXPECT_EQ(clean.exitStatus, 0) << clean.out;
    EXPECT_NE(clean.out.find("is sound"), std::string::npos) << clean.out;

    {
        // Writes past the tools, which would refuse such rows. The block closes the connection, so
        // the check below sees everything that was written.
        tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
        // Versions 1 and 3 without a 2: the highest number is 3 but there are two rows, and that
        // difference is what the message reports.
        store.exec("INSERT INTO checkins VALUES ('SCH-A', 1, 'RUP', '', 0, 'now', '')");
        store.exec("INSERT INTO checkins VALUES ('SCH-A', 3, 'RUP', '', 0, 'now', '')");
        store.exec("INSERT INTO checkins VALUES ('GONE', 1, 'RUP', '', 0, 'now', '')");
        // Objects as a program other than tvx-store might have written them.
        for (const auto& [id, parent] :
             std::vector<std::pair<std::string, std::string>>{{"SELF", "SELF"},
                                                              {"RING-1", "RING-2"},
                                                              {"RING-2", "RING-1"},
                                                              {"UNDER-RING", "RING-1"},
                                                              {"", "PRJ-A"}}) {
            store.prepare("INSERT INTO objects VALUES (?1, ?2, 'O', 'SCH')")
                .bind(1, id)
                .bind(2, parent)
                .step();
        }
    }
    const Finished broken = storeTool({"check"});
    EXPECT_EQ(broken.exitStatus, 1) << broken.out;
    // The first problem needs no insert, as the fixture brings it along. All of them must appear
    // in one run, so check may not stop at the first it finds.
    for (const char* problem : {"Object \"SCH-F\" names the parent \"CON-F\", which does not exist.",
                                "Check-ins of \"GONE\" belong to no object.",
                                "The versions of \"SCH-A\" run from 1 to 3 but number 2.",
                                "Object \"SELF\" is its own ancestor: its parents lead back to it.",
                                "Object \"RING-1\" is its own ancestor: its parents lead back to it.",
                                "Object \"RING-2\" is its own ancestor: its parents lead back to it.",
                                "An object has an empty id, which no object can name as its parent"}) {
        EXPECT_NE(broken.out.find(problem), std::string::npos) << broken.out;
    }
    // The parents of UNDER-RING lead into the ring and go round in it without coming back to
    // UNDER-RING, so it is not its own ancestor. A check that reported every object whose parents
    // never end would wrongly name it.
    EXPECT_EQ(broken.out.find("\"UNDER-RING\" is its own ancestor"), std::string::npos) << broken.out;
}

struct HostCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitStatus;
    const char* says;  // in standard error
};

class HostMisuse : public HostProcess, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostMisuse, RefusesWithOneSentence)
{
    // The rows are built before the test's folder exists, so they hold the placeholders FOLDER and
    // LONG_FILE. These are filled in on a copy, since the parameter itself is constant.
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        if (arg == "FOLDER") {
            arg = qelext::utf8Of(folder);
        } else if (arg == "LONG_FILE") {
            arg = writeFile("long", std::string(10000, 'k'));
        }
    }
    const Finished finished = host(args, GetParam().env);
    EXPECT_EQ(finished.exitStatus, GetParam().exitStatus) << finished.out << finished.err;
    EXPECT_NE(finished.err.find(GetParam().says), std::string::npos) << finished.err;
}

// CommentTwice names a file that does exist, so its refusal can only come from giving both
// options. The rows on length use 10000 and 5000 bytes against the limit of 4096, for a key from a
// file and from the environment.
INSTANTIATE_TEST_SUITE_P(
    Host, HostMisuse,
    ::testing::Values(HostCase{"KeyFileIsAFolder",
                               {"--session-key-file", "FOLDER", "--schematic", "SCH-A", "layout-actuals"},
                               {},
                               2,
                               "it is a folder"},
                      HostCase{"KeyFileWithoutEnd",
                               {"--session-key-file", "LONG_FILE", "--schematic", "SCH-A", "layout-actuals"},
                               {},
                               2,
                               "longer than 4096 bytes"},
                      HostCase{"KeyInTheEnvironmentTooLong",
                               {"--schematic", "SCH-A", "layout-actuals"},
                               {"TVX_SESSION_KEY=" + std::string(5000, 'k')},
                               2,
                               "longer than 4096 bytes"},
                      HostCase{"CommentTwice",
                               {"--schematic", "SCH-A", "check-in", "--comment", "a", "--comment-file",
                                "LONG_FILE"},
                               {},
                               2,
                               "excludes"},
                      HostCase{"CommentFileIsAFolder",
                               {"--schematic", "SCH-A", "check-in", "--comment-file", "FOLDER"},
                               {},
                               2,
                               "it is a folder"}),
    [](const ::testing::TestParamInfo<HostCase>& row) { return std::string(row.param.name); });

// A key as people save it: in a file or the environment, with what editors and shells put
// around it.
struct SavedKey {
    // The text is put together as before, key, after, unless keyLeftOut drops the key. With utf16
    // the whole of it is widened, which fits ASCII alone, so such a row must not carry a UTF-8
    // byte-order mark in before.
    const char* name;
    bool inFile;         // else in TVX_SESSION_KEY
    std::string before;  // around the key
    std::string after;
    bool keyLeftOut;   // only what is around it
    bool utf16;        // the whole text as UTF-16, little-endian
    int exitStatus;    // 0: the store knows the key
    const char* says;  // in standard error
};

class KeysAsSaved : public HostProcess, public ::testing::WithParamInterface<SavedKey> {};

TEST_P(KeysAsSaved, AreReadAsTheKeyOrRefusedWithOneSentence)
{
    const SavedKey& saved = GetParam();
    std::string text = saved.before + (saved.keyLeftOut ? std::string() : key) + saved.after;
    if (saved.utf16) {
        std::string wide = "\xFF\xFE";
        for (const char c : text) {
            wide += c;
            wide += '\0';
        }
        text = wide;
    }
    const std::vector<std::string> args{"--json", "--schematic", "SCH-A", "check-in"};
    // Written for the environment rows too, where nothing reads it.
    std::vector<std::string> withFile{"--session-key-file", writeFile("key.txt", text)};
    withFile.insert(withFile.end(), args.begin(), args.end());
    // host() puts the valid key into the environment in either case. The EmptyFile row therefore
    // also shows that a key file wins over the environment: were the variable used instead, the
    // check-in would succeed and not return 2.
    const Finished finished = saved.inFile ? host(withFile) : host(args, {"TVX_SESSION_KEY=" + text});
    EXPECT_EQ(finished.exitStatus, saved.exitStatus) << finished.out << finished.err;
    EXPECT_NE(finished.err.find(saved.says), std::string::npos) << finished.err;
}

// Blank space, line ends and byte-order marks around the key are to be dropped, and a blank first
// line skipped. If nothing is left, the status is 2 and the message says so, naming the variable
// when the key came from there.
INSTANTIATE_TEST_SUITE_P(
    Host, KeysAsSaved,
    ::testing::Values(SavedKey{"TrailingSpaceInAFile", true, "", " \r\n", false, false, 0, ""},
                      SavedKey{"ByteOrderMarkInAFile", true, "\xEF\xBB\xBF", "\n", false, false, 0, ""},
                      SavedKey{"SpacesAndTabsAround", true, " \t", "\t \n", false, false, 0, ""},
                      SavedKey{"Utf16WithByteOrderMark", true, "", "\r\n", false, true, 0, ""},
                      SavedKey{"BlankFirstLine", true, "\r\n \r\n", "\r\n", false, false, 0, ""},
                      SavedKey{"EmptyFile", true, "", "", true, false, 2, "is empty"},
                      SavedKey{"OnlyALineEnd", true, "", "\r\n", true, false, 2, "is empty"},
                      SavedKey{"EnvironmentEndingInCr", false, "", "\r", false, false, 0, ""},
                      SavedKey{"EnvironmentWithTheSpaceCmdKeeps", false, "", " ", false, false, 0, ""},
                      SavedKey{"EmptyEnvironment", false, "", "", true, false, 2,
                               "TVX_SESSION_KEY is empty"}),
    [](const ::testing::TestParamInfo<SavedKey>& row) { return std::string(row.param.name); });

TEST_F(HostProcess, RevokeSaysWhatItDid)
{
    const std::string fresh = storeTool({"new-session"}).out.substr(0, 64);
    const Finished first = storeTool({"revoke-session"}, writeFile("key", "\xEF\xBB\xBF" + fresh + " \r\n"));
    EXPECT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_NE(first.out.find("Revoked the session in " + storePath + "."), std::string::npos) << first.out;
    // Revoking a second time is a success with status 0, so a script can repeat the step, but the
    // text must say that nothing changed.
    const Finished again = storeTool({"revoke-session"}, writeFile("key", fresh + "\n"));
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_NE(again.out.find("was revoked already; nothing changed."), std::string::npos) << again.out;
    // A key that belongs to no session is an error, unlike one that was revoked earlier; otherwise
    // a mistyped key would pass for a revoked one.
    const Finished unknown = storeTool({"revoke-session"}, writeFile("key", std::string(64, '0') + "\n"));
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_NE(unknown.err.find("has that key; nothing was revoked."), std::string::npos) << unknown.err;
}

TEST_F(HostProcess, AddObjectTakesOnlyAParentThatExists)
{
    const Finished orphan =
        storeTool({"add-object", "Z1", "--parent", "NOPARENT", "--name", "Z", "--type", "SCH"});
    EXPECT_EQ(orphan.exitStatus, 1);
    EXPECT_NE(
        orphan.err.find("There is no object \"NOPARENT\" in " + storePath + " to be the parent of \"Z1\""),
        std::string::npos)
        << orphan.err;
    // Asks the store through another command whether Z1 is there, since a refusal could still have
    // left the row behind.
    EXPECT_NE(storeTool({"history", "Z1"}).err.find("There is no object"), std::string::npos)
        << "the refused object was added";

    const Finished added =
        storeTool({"add-object", "Z1", "--parent", "PRJ-A", "--name", "Z", "--type", "SCH"});
    EXPECT_EQ(added.exitStatus, 0) << added.err;
    EXPECT_NE(added.out.find("Added the object \"Z1\" to " + storePath + "."), std::string::npos)
        << added.out;
    // The id alone decides: the same command is refused the second time instead of replacing the
    // object or passing as done.
    const Finished twice =
        storeTool({"add-object", "Z1", "--parent", "PRJ-A", "--name", "Z", "--type", "SCH"});
    EXPECT_EQ(twice.exitStatus, 1);
    EXPECT_NE(twice.err.find("There is already an object with the id \"Z1\"."), std::string::npos)
        << twice.err;
    // An empty parent means an object at the top and is not looked up as an id, so the check for
    // an existing parent does not apply.
    const Finished top = storeTool({"add-object", "Z2", "--parent", "", "--name", "Z", "--type", "PRJ"});
    EXPECT_EQ(top.exitStatus, 0) << top.err;
}

TEST_F(HostProcess, GenerateIntoAStoreThatHoldsItsHierarchySaysWhatToDo)
{
    const Finished first = storeTool({"generate", "--projects", "1"});
    EXPECT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_NE(first.out.find("Added 1 project and 8 objects to " + storePath + "."), std::string::npos)
        << first.out;

    // The ids are numbered from 1 in each run, so a second run meets PRJ-1 again. The message has
    // to offer both ways out, a fresh store or a prefix.
    const Finished again = storeTool({"generate", "--projects", "1"});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(
        again.err.find("holds an object \"PRJ-1\" already, so generate would make it twice; generate into a "
                       "fresh store (tvx-store --store FILE init), or pass --prefix TEXT"),
        std::string::npos)
        << again.err;

    // The prefix goes in front of the generated ids, so SCH-1-1 becomes B-SCH-1-1 and no longer
    // clashes. The layout query then confirms that the prefixed objects also refer to each other
    // by their new ids.
    const Finished prefixed = storeTool({"generate", "--projects", "2", "--prefix", "B-"});
    EXPECT_EQ(prefixed.exitStatus, 0) << prefixed.err;
    const Finished layout = host({"--json", "--schematic", "B-SCH-1-1", "layout-actuals"});
    ASSERT_EQ(layout.exitStatus, 0) << layout.out << layout.err;
    EXPECT_EQ(nlohmann::json::parse(layout.out).at("present"), true) << layout.out;
}

// What the tools tell a person names only this platform's files and shell.
TEST_F(HostProcess, HelpAndRefusalsSpeakOfThisPlatformAlone)
{
#if defined(_WIN32)
    const std::vector<std::string> foreign{".so", "$TVX", "ELF library"};
    const std::string plugin = "qelextapi70.dll";
#else
    // Marks of the other system in help and messages: its library and program endings and its way
    // of writing variables.
    const std::vector<std::string> foreign{".dll", ".exe", "%TVX"};
    const std::string plugin = "qelextapi70.so";
#endif
    // Exists as a file but cannot be loaded as a library, which brings out the refusal that names
    // the plug-in's file.
    const std::string notALibrary = writeFile("not-a-library", "plain text\n");
    // The order matters: the run with the text file has to stay last, because the check after the
    // loop takes it from the back.
    const std::vector<std::pair<std::string, Finished>> said{
        {"tvx-store --help", storeTool({"--help"})},
        {"tvx-store generate --help", storeTool({"generate", "--help"})},
        {"qelext-host --help", host({"--help"})},
        {"qelext-host check-in --help", host({"--schematic", "SCH-A", "check-in", "--help"})},
        {"qelext-host on a text file",
         host({"--plugin", notALibrary, "--schematic", "SCH-A", "layout-actuals"})}};
    for (const auto& [what, finished] : said) {
        for (const std::string& text : foreign) {
            EXPECT_EQ((finished.out + finished.err).find(text), std::string::npos)
                << what << " speaks of " << text << ": " << finished.out << finished.err;
        }
    }
    EXPECT_NE(said.back().second.err.find("; pass the plug-in library itself (" + plugin + ")."),
              std::string::npos)
        << said.back().second.err;
}

// The count is of objects, so the header line must not be included: six lines give 5.
TEST_F(HostProcess, ImportSaysHowManyObjectsItAdded)
{
    const Finished imported = storeTool({"import", writeFile("objects.tsv", joined(kHeader, "\n"))});
    EXPECT_EQ(imported.exitStatus, 0) << imported.err;
    EXPECT_NE(imported.out.find("Imported 5 objects from "), std::string::npos) << imported.out;
}

// A path that begins with a slash is a path on every system, never a Windows-style option.
TEST_F(HostProcess, PathsThatBeginWithASlashArePaths)
{
    const Finished import = storeTool({"import", "/no-such-folder/objects.tsv"});
    EXPECT_EQ(import.exitStatus, 1);
    EXPECT_NE(import.err.find("Cannot read the import file /no-such-folder/objects.tsv"), std::string::npos)
        << import.err;
    const Finished keyFile =
        host({"--session-key-file", "/no-such-folder/key.txt", "--schematic", "SCH-A", "layout-actuals"});
    // The host treats an unreadable key file as a wrong command line, with status 2, whereas the
    // store tool returns 1 for an unreadable import file.
    EXPECT_EQ(keyFile.exitStatus, 2);
    EXPECT_NE(keyFile.err.find("Cannot read the session key file /no-such-folder/key.txt"), std::string::npos)
        << keyFile.err;
}

TEST_F(HostProcess, TakesACommentTooLongForACommandLineFromAFileOrStandardInput)
{
    // 204800 bytes, more than the 128 KiB that Linux allows for a single argument, so this comment
    // could not be given with --comment.
    const std::string comment(200 * 1024, 'c');
    const std::string file = writeFile("comment", comment);
    ASSERT_EQ(host({"--schematic", "SCH-A", "check-in", "--comment-file", file}).exitStatus, 0);
    // Here "-" stands for standard input, and the comment's file is fed in there. host() takes no
    // input file, so the command and its environment are spelled out.
    const Finished piped = run({tool(QELEXT_HOST), "--schematic", "SCH-A", "check-in", "--comment-file", "-"},
                               {"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key}, folder, file);
    ASSERT_EQ(piped.exitStatus, 0) << piped.err;
    const auto versions = history("SCH-A");
    ASSERT_EQ(versions.size(), 2U);
    // Compared in full, so a comment cut short at some buffer's size on either path would show.
    EXPECT_EQ(versions[0].second, comment);
    EXPECT_EQ(versions[1].second, comment);
}

TEST_F(HostProcess, StoresACommentFileAsItsAuthorWroteIt)
{
    // As PowerShell 5 saves "line one`r`nline two" > comment.txt: UTF-16 and a final line end.
    const std::string file = writeFile("comment.txt", utf16("line one\r\nline two\r\n"));
    const Finished checkedIn = host({"--schematic", "SCH-A", "check-in", "--comment-file", file});
    ASSERT_EQ(checkedIn.exitStatus, 0) << checkedIn.err;
    const auto versions = history("SCH-A");
    ASSERT_EQ(versions.size(), 1U);
    // The Windows line end inside the comment becomes a plain one and the final one is dropped,
    // since the shell added it.
    EXPECT_EQ(versions[0].second, "line one\nline two");

    // The literal is split in front of the "e" because that letter is a hexadecimal digit and
    // would be read as part of the escape.
    const Finished refused = host({"--schematic", "SCH-A", "check-in", "--comment-file",
                                   writeFile("latin1.txt",
                                             "Gr\xFC\xDF"
                                             "e\n")});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.err.find("is neither UTF-8 nor UTF-16 with a byte-order mark; save it as UTF-8"),
              std::string::npos)
        << refused.err;
    // The one check-in from above is still the only one: the text is refused before anything is
    // stored.
    EXPECT_EQ(history("SCH-A").size(), 1U) << "a comment that is no text was checked in";
}

// The world this test is built for, which the tools of the same build name.
std::string builtWorld()
{
#if defined(_WIN32)
    // The size of a pointer in this test tells the width; it holds for the tools because they come
    // from the same build.
    const std::string bits = sizeof(void*) == 8 ? "64" : "32";
#if defined(_MSC_VER)
    return bits + "-bit Windows, Microsoft's C++ runtime";
#else
    return bits + "-bit Windows, MinGW's C++ runtime";
#endif
#else
    return "Linux x86-64, the GNU C++ runtime";
#endif
}

TEST_F(HostProcess, EveryToolTellsItsVersionWorldAndCommit)
{
    // The last two tools are added only where the build defines their paths, so a build without
    // them still runs this test.
    std::vector<std::pair<std::string, const char*>> tools{{"tvx-store", QELEXT_STORE_TOOL},
                                                           {"qelext-host", QELEXT_HOST}};
#if defined(QELEXT_VALIDATE)
    tools.emplace_back("qelext-validate", QELEXT_VALIDATE);
#endif
#if defined(QELEXT_DOCTOR)
    tools.emplace_back("qelext-doctor", QELEXT_DOCTOR);
#endif
    for (const auto& [name, built] : tools) {
        SCOPED_TRACE(name);
        const Finished finished = run({tool(built), "--version"}, {}, folder);
        EXPECT_EQ(finished.exitStatus, 0) << finished.err;
        std::string line = finished.out;
        // Removes the line end in either style. If the output is empty or nothing but line ends,
        // the search gives npos, which plus one is 0, and the whole line is erased.
        line.erase(line.find_last_not_of("\r\n") + 1);
        const std::string start = name + " " QELEXT_VERSION " (" + builtWorld() + "), commit ";
        // Stops the test if the start is wrong, because the next step cuts the line at that length
        // and would throw on a shorter one.
        ASSERT_EQ(line.substr(0, start.size()), start) << finished.out;
        const std::string commit = line.substr(start.size());
        // A full Git commit hash has 40 lowercase hexadecimal digits, so a shortened hash or a
        // word such as "unknown" fails here.
        EXPECT_EQ(commit.size(), 40U) << finished.out;
        EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << finished.out;
    }
}

#if !defined(_WIN32)
TEST_F(HostProcess, StoreLockedLongerThanTheTimeoutIsReportedBusy)
{
    // In write-ahead mode an exclusive transaction alone still lets readers in. The exclusive
    // locking mode shuts them out too, which is needed for a mere layout query to find the store
    // busy.
    const HeldStore held(storePath, "PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE");
    const Finished layout =
        host({"--json", "--schematic", "SCH-A", "layout-actuals"}, {"TVX_BUSY_TIMEOUT_MS=200"});
    EXPECT_EQ(layout.exitStatus, 1);
    const std::string message = nlohmann::json::parse(layout.out).at("errorMessage");
    EXPECT_NE(message.find("is busy: another program has held its lock for longer than 200 ms"),
              std::string::npos)
        << message;
    // A busy store exists and is in order, so advice to create one would mislead.
    EXPECT_EQ(message.find("tvx-store init"), std::string::npos) << message;
}

// Whether the process has a file open whose path ends with name.
bool holdsOpen(int pid, const std::string& name)
{
    // With an error code, a process that has gone or may not be inspected gives an empty listing,
    // and the answer is false instead of an exception.
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        // The length is compared first, because the subtraction would wrap for a shorter path. A
        // descriptor that closed in the meantime reads as an empty path and fails here. As the
        // name has to come at the end, "store.db" does not match "store.db-wal".
        if (target.size() >= name.size() &&
            target.compare(target.size() - name.size(), name.size(), name) == 0) {
            return true;
        }
    }
    return false;
}

// Crashes a child that runs under a shell with core files allowed; true when a core file appeared.
bool crashLeavesACore(const std::filesystem::path& folder, Child& child)
{
    ::kill(child.pid(), SIGSEGV);
    // The kernel writes the core file before the process can be waited for, so after this the
    // folder shows the final result.
    child.wait();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Matches names that begin with "core", since some systems append the process number, as
        // in core.1234.
        if (entry.path().filename().string().rfind("core", 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST_F(HostProcess, HoldingAKeyItCannotBeDumped)
{
    // The two processes crash in folders of their own; a core file left by the first would
    // otherwise be taken for one of the host.
    const std::filesystem::path control = folder / "control";
    const std::filesystem::path hosting = folder / "hosting";
    std::filesystem::create_directories(control);
    std::filesystem::create_directories(hosting);
    {
        // Whether this machine writes core files at all, into the crashed process's folder.
        Child sleeper({"/bin/sh", "-c", "ulimit -c unlimited; exec sleep 30"}, {}, folder, kNoInput, false,
                      control);
        // Gives the child up to two seconds, 100 times 20 ms, to have its input in place.
        for (int i = 0; i < 100 && !holdsOpen(sleeper.pid(), "null"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The open file does not show that the shell has got as far as raising the limit and
        // starting sleep, so it is given a little longer. A crash before that could leave no core
        // file and skip the test for the wrong reason.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream dumpable("/proc/sys/fs/suid_dumpable");
        // Stays at -1 if the setting cannot be read, which then counts as not 0 and skips the
        // test.
        int policy = -1;
        dumpable >> policy;
        // A missing core file says something about the host only if an ordinary process leaves one
        // here. The sleeper is crashed to find that out, and the kernel's setting must be 0 as
        // well.
        if (!crashLeavesACore(control, sleeper) || policy != 0) {
            GTEST_SKIP() << "this machine writes no core files of ordinary processes into their folder";
        }
    }
    // The host, past reading its key, waits for a store that another program holds.
    const HeldStore held(storePath, "PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE");
    // The raised limit rules out the shell's own limit as the reason for a missing core file. The
    // timeout of 20 seconds is twice as long as the loop below waits, so the host is still blocked
    // when it is crashed.
    Child hostWaiting({"/bin/sh", "-c", "ulimit -c unlimited; exec \"$0\" --schematic SCH-A layout-actuals",
                       tool(QELEXT_HOST)},
                      {"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key, "TVX_BUSY_TIMEOUT_MS=20000"},
                      folder, kNoInput, false, hosting);
    bool waiting = false;
    for (int i = 0; i < 500 && !waiting; ++i) {
        // The open store is the sign that the host has passed reading its key; crashing it earlier
        // would prove nothing.
        waiting = holdsOpen(hostWaiting.pid(), "store.db");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(waiting) << "the host never opened the store";
    EXPECT_FALSE(crashLeavesACore(hosting, hostWaiting)) << "a host holding a key left a core file";
}

TEST_F(HostProcess, ReadersDoNotWaitForAWriter)
{
    // The session is opened once; from then on attaching only reads.
    ASSERT_EQ(host({"--schematic", "SCH-A", "layout-actuals"}).exitStatus, 0);
    // This takes the write lock alone, and in write-ahead mode readers go on beside it, unlike the
    // exclusive hold in the tests above.
    const HeldStore writer(storePath, "PRAGMA locking_mode=NORMAL", "BEGIN IMMEDIATE");
    // With a timeout of 200 ms a query that did wait for the writer would fail and not merely
    // finish late.
    const Finished layout =
        host({"--json", "--schematic", "SCH-A", "layout-actuals"}, {"TVX_BUSY_TIMEOUT_MS=200"});
    EXPECT_EQ(layout.exitStatus, 0) << layout.out;
    const Finished checkIn =
        host({"--json", "--schematic", "SCH-A", "check-in"}, {"TVX_BUSY_TIMEOUT_MS=200"});
    EXPECT_EQ(checkIn.exitStatus, 1);
    // A check-in needs the lock that the writer holds, so it gives up after the timeout. The host
    // reports this as error code 3 in its JSON output, while the process itself returns 1.
    EXPECT_EQ(nlohmann::json::parse(checkIn.out).at("errorCode"), 3);
    EXPECT_NE(checkIn.out.find("is busy"), std::string::npos) << checkIn.out;
}
#endif

}  // namespace
}  // namespace qelext_test

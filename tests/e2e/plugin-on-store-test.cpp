// The real plug-in against the store-backed client library, in one process, as a host runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "BuiltPlugin.h"
#include "StoreFixture.h"
#include "TVXExtAPI.h"
#include "Utf8.h"

namespace qelext_test {
namespace {

using Interface = std::unique_ptr<dorlan::ITVXExternalAPIInterface>;

// Gives each test a fresh plug-in object on the fixture's store. Tests call open() more than once
// to act as several hosts or several sessions, so what one of these objects did is seen by the
// next through the store, not through shared fields.
class PluginOnStore : public StoreFixture {
protected:
    // Only fills in the two fields a host sets and does not attach. A refused key therefore shows
    // up in the result of the first checkInDesign or hasLayoutActuals, never here. The caller owns
    // the object; in the one-line uses it lives until the end of the statement, while the result
    // is copied out.
    Interface open(const std::string& schematic, const std::string& sessionKey)
    {
        Interface api = plugin().create();
        api->sessionKey = sessionKey;
        api->schematicId = schematic;
        return api;
    }
    Interface open(const std::string& schematic) { return open(schematic, key); }
};

// One schematic and the whole answer expected for it. The message is compared in full, not
// searched for a part, so a change of wording in the plug-in must be made here too.
struct HierarchyCase {
    const char* name;
    std::string schematic;
    std::int32_t code;  // 0: success
    std::string message;
    // The value the out parameter must hold after the call, on failure as well as on success;
    // every failing row expects false.
    bool present;
};

class Hierarchy : public PluginOnStore, public ::testing::WithParamInterface<HierarchyCase> {};

TEST_P(Hierarchy, AnswersTheLayoutQuery)
{
    const HierarchyCase& c = GetParam();
    // Starts as the opposite of the expected value, so a call that leaves the parameter untouched
    // fails the case. For a row that expects true, the call starts from false and has to set it.
    bool present = !c.present;
    const dorlan::ITVXExternalAPIResult record = open(c.schematic)->hasLayoutActuals(present);
    EXPECT_EQ(record.success, c.code == 0) << record.errorMessage;
    EXPECT_EQ(record.errorCode, c.code);
    EXPECT_EQ(record.errorMessage, c.message);
    EXPECT_EQ(present, c.present);
    // The list has the same eight entries whether the query succeeded or failed, since every row
    // passes through this check.
    EXPECT_EQ(record.errorTexts.size(), 8U);
}

const char* const kNoContainer = "There is no schematic container associated to current schematic";
const char* const kNoProject = "There is no project associated to current schematic";

// A layout that is absent or not unique is an answer: code 0 with present false. Code 1 is kept
// for a chain from schematic to container to project that cannot be followed, and the message
// tells which link is broken. The names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Store, Hierarchy,
    ::testing::Values(HierarchyCase{"ActualsPresent", "SCH-A", 0, "", true},
                      HierarchyCase{"NoLayoutObject", "SCH-B", 0, "", false},
                      HierarchyCase{"TwoPcbObjects", "SCH-C", 0, "", false},
                      HierarchyCase{"TwoExpObjects", "SCH-D", 0, "", false},
                      HierarchyCase{"SchematicNotInStore", "SCH-NONE", 1, kNoContainer, false},
                      HierarchyCase{"ContainerWithoutProject", "SCH-E", 1, kNoProject, false},
                      HierarchyCase{"ContainerNotInStore", "SCH-F", 1,
                                    "There is no project associated to current schematic container", false},
                      HierarchyCase{"SchematicWithEmptyParent", "SCH-G", 1, kNoProject, false},
                      HierarchyCase{"ProjectIdEmpty", "SCH-H", 1, kNoProject, false}),
    [](const ::testing::TestParamInfo<HierarchyCase>& row) { return std::string(row.param.name); });

TEST_F(PluginOnStore, CheckInsAppendVersionsInOrder)
{
    // One object makes the first three check-ins, so its session must stay usable from call to
    // call.
    Interface api = open("SCH-A");
    for (const char* comment : {"first", "second", "third"}) {
        const auto record = api->checkInDesign(comment, false);
        // Stops the test at the first failure, as the version numbers compared below would all be
        // off after it.
        ASSERT_TRUE(record.success) << record.errorMessage;
    }
    // A second host process: the key's session is open already, which the plug-in accepts.
    const auto record = open("SCH-A")->checkInDesign("fourth", true);
    ASSERT_TRUE(record.success) << record.errorMessage;
    using Versions = std::vector<std::pair<long long, std::string>>;
    // Versions count up from 1 for the object, and the fourth, made through another plug-in
    // object, goes on from the third instead of starting again.
    EXPECT_EQ(history("SCH-A"), (Versions{{1, "first"}, {2, "second"}, {3, "third"}, {4, "fourth"}}));
    // An object nobody checked in has no versions, so none of the four went to the wrong one.
    EXPECT_TRUE(history("SCH-B").empty());
}

TEST_F(PluginOnStore, CheckInOfAnUnknownObjectFailsNamingIt)
{
    const auto record = open("SCH-MISSING")->checkInDesign("x", false);
    EXPECT_FALSE(record.success);
    // Code 3 means that the attach worked and the check-in itself failed; a failure to attach
    // gives code 2.
    EXPECT_EQ(record.errorCode, 3);
    EXPECT_NE(record.errorMessage.find("\"SCH-MISSING\""), std::string::npos) << record.errorMessage;
}

TEST_F(PluginOnStore, UnknownAndRevokedKeysFailToAttach)
{
    // Each refused key is told by what is wrong with it.
    const std::pair<std::string, std::string> refusals[] = {
        {"not-a-key", "The session key is not known to the store"},
        {"", "The session key is empty; set sessionKey to a key that tvx-store new-session made."},
        {key + "\r\n", "The session key ends in a line break"},
        {key + "\n", "The session key ends in a line break"}};
    // The last two rows are the valid key with a line ending after it. Such a key is refused with
    // its own sentence and not trimmed, so the user learns what to correct.
    for (const auto& [given, says] : refusals) {
        const auto unknown = open("SCH-A", given)->checkInDesign("x", false);
        EXPECT_EQ(unknown.errorCode, 2) << given;
        EXPECT_NE(unknown.errorMessage.find(says), std::string::npos) << unknown.errorMessage;
    }

    {
        // The block closes this connection before the plug-in opens its own, so the revocation is
        // committed and no handle of the test is left on the store.
        tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
        ASSERT_EQ(tvxstore::revokeSession(store, key), tvxstore::Revocation::Revoked);
    }
    const auto revoked = open("SCH-A")->checkInDesign("x", false);
    EXPECT_EQ(revoked.errorCode, 2);
    EXPECT_NE(revoked.errorMessage.find("revoked"), std::string::npos) << revoked.errorMessage;
    // None of the five refused attempts, four with bad keys and one with the revoked key, left a
    // version behind.
    EXPECT_TRUE(history("SCH-A").empty());
}

// Sends ids that would break quoting, zero-terminated strings, UTF-8 decoding or small buffers
// through both plug-in calls, and expects each to come back unchanged.
TEST_F(PluginOnStore, OddIdsAreHandledAsPlainData)
{
    // The explicit lengths matter: without the 10, the string would end at its zero byte after
    // "nul". The three-byte id is invalid UTF-8, since C3 must be followed by a continuation byte
    // and 28 is none. The long one has 1 << 20, that is 1048576, characters.
    const std::vector<std::string> ids = {"x'; DROP TABLE objects; --", std::string("nul\0inside", 10),
                                          std::string("\xC3\x28\xFF", 3), std::string(1 << 20, 'L'),
                                          "\" OR 1=1 --"};
    std::vector<StoreObject> objects;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Each id gets a container of its own below PRJ-A, with an id that is just as odd. The
        // layout query then has to carry the odd text through two lookups, first as the
        // schematic's id and then as its parent's.
        objects.push_back({"CON-" + ids[i], "PRJ-A", "Odd", "SCC"});
        objects.push_back({ids[i], "CON-" + ids[i], "Odd", "SCH"});
    }
    addObjects(objects);
    for (const std::string& id : ids) {
        bool present = false;
        const auto layout = open(id)->hasLayoutActuals(present);
        EXPECT_TRUE(layout.success) << layout.errorMessage;
        EXPECT_TRUE(present);
        // The id is the comment too, so the same bytes are tested both as a lookup value and as
        // stored text.
        const auto checkIn = open(id)->checkInDesign(id, false);
        EXPECT_TRUE(checkIn.success) << checkIn.errorMessage;
        const auto versions = history(id);
        ASSERT_EQ(versions.size(), 1U);
        // Compares all bytes: the id with a zero byte has to come back with 10 characters, not 3.
        EXPECT_EQ(versions[0].second, id);
    }
    // A lookalike of a stored id does not match it.
    bool present = true;
    // "nul" is what is left of a stored id when it is cut at its zero byte. A comparison that
    // stopped there would find the object and succeed.
    EXPECT_FALSE(open(std::string("nul"))->hasLayoutActuals(present).success);
}

TEST_F(PluginOnStore, KeyIsStoredOnlyAsItsDigest)
{
    ASSERT_TRUE(open("SCH-A")->checkInDesign("x", false).success);
    // Looked for after a check-in, when the key has been through attaching and writing, so a copy
    // left by either step would be found.
    EXPECT_EQ(storeBytes().find(key), std::string::npos);
}

// One way to spoil a store file and the part of the error sentence that must name it. The function
// is a plain pointer, which lets the test compare it to tell one row from the others.
struct BrokenStore {
    const char* name;
    void (*breakIt)(const std::string& path);
    const char* says;
};

void removeFile(const std::string& path)
{
    std::filesystem::remove(qelext::pathOf(path));
}
// Replaces the whole content, so the header that marks an SQLite file is gone while the file still
// has a size of several pages.
void overwriteWithText(const std::string& path)
{
    std::ofstream(qelext::pathOf(path), std::ios::binary | std::ios::trunc) << std::string(8192, 'z');
}
// Cutting from the end keeps the SQLite header, so the file is still recognised as a database but
// lacks pages that it counts on. That is what sets this case apart from overwriteWithText.
void truncateToHalf(const std::string& path)
{
    std::filesystem::resize_file(qelext::pathOf(path), std::filesystem::file_size(qelext::pathOf(path)) / 2);
}
// Makes a sound database with none of the store's tables. The old file must go first, or
// sqlite3_open would open the store itself; the CREATE TABLE is needed because SQLite writes
// nothing to a new file until something is stored.
void emptySqlite(const std::string& path)
{
    std::filesystem::remove(qelext::pathOf(path));
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}
// permissions() replaces the whole mode by default, so every write bit goes, the owner's included.
// The folder keeps its mode and can still take new files beside the store.
void makeReadOnly(const std::string& path)
{
    std::filesystem::permissions(qelext::pathOf(path),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
}
// Read and execute let the owner list and enter the folder but not create files in it. The store
// file keeps its own mode, yet SQLite in write-ahead mode needs to create its -wal and -shm files
// beside it.
[[maybe_unused]] void makeFolderReadOnly(const std::string& path)
{
    std::filesystem::permissions(qelext::pathOf(path).parent_path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
}

class BrokenStores : public PluginOnStore, public ::testing::WithParamInterface<BrokenStore> {};

TEST_P(BrokenStores, FailTheAttachWithASentenceNamingTheFile)
{
#if !defined(_WIN32)
    // Comparing the function pointer limits the skip to the folder row; the other rows also run as
    // root, because they change the file's content or remove it.
    if (GetParam().breakIt == makeFolderReadOnly && geteuid() == 0) {
        GTEST_SKIP() << "root may write any folder; misuse-test's StoreAccess runs the tools as nobody";
    }
#endif
    {
        // Fold the write-ahead log into the file first, so the file alone is the store.
        tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
        store.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // Runs only after the block above has closed its connection, so no open handle can write to
    // the file again or keep it from being removed.
    GetParam().breakIt(storePath);
    const auto record = open("SCH-A")->checkInDesign("x", false);
    EXPECT_FALSE(record.success);
    EXPECT_EQ(record.errorCode, 2);
    // The sentence must carry the path as well as the cause, so a user with several stores knows
    // which one is meant.
    EXPECT_NE(record.errorMessage.find(storePath), std::string::npos) << record.errorMessage;
    EXPECT_NE(record.errorMessage.find(GetParam().says), std::string::npos) << record.errorMessage;
    // Starts as true so that the check below proves the failing query sets it to false.
    bool present = true;
    EXPECT_FALSE(open("SCH-A")->hasLayoutActuals(present).success);
    EXPECT_FALSE(present);
}

// The rows go from the crudest damage to the subtlest: no file, a file without an SQLite header, a
// header with pages missing, and a healthy database with the wrong tables. Each must get its own
// sentence.
INSTANTIATE_TEST_SUITE_P(
    Store, BrokenStores,
    ::testing::Values(BrokenStore{"Missing", removeFile, "does not exist"},
                      BrokenStore{"NotSqlite", overwriteWithText, "not an SQLite database"},
                      BrokenStore{"Truncated", truncateToHalf, "damaged"},
                      BrokenStore{"OtherSchema", emptySqlite, "does not hold a TVX store"}),
    [](const ::testing::TestParamInfo<BrokenStore>& row) { return std::string(row.param.name); });

#if !defined(_WIN32)
// Windows decides by access lists whether a folder takes new files; its read-only attribute on a
// folder means nothing.
INSTANTIATE_TEST_SUITE_P(
    Folder, BrokenStores,
    ::testing::Values(BrokenStore{"ReadOnlyFolder", makeFolderReadOnly, "is not writable for this user"}),
    [](const ::testing::TestParamInfo<BrokenStore>& row) { return std::string(row.param.name); });
#endif

const char* const kRevoked = "The session key was revoked; ask for a new one.";

TEST_F(PluginOnStore, RevocationReachesASessionAttachedBeforeIt)
{
    Interface api = open("SCH-A");
    bool present = false;
    // This call attaches the session, so the revocation below meets one that is already in use and
    // not one still to be attached.
    ASSERT_TRUE(api->hasLayoutActuals(present).success);
    {
        tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
        ASSERT_EQ(tvxstore::revokeSession(store, key), tvxstore::Revocation::Revoked);
    }
    // The first call learns of the revocation; every later one, of either kind, still says it.
    for (const bool checkIn : {false, true, false, true}) {
        // Both kinds of call go through the same object, in turn, so a failure of one kind must
        // not hide the reason from the other.
        const auto record =
            checkIn ? api->checkInDesign("after revocation", false) : api->hasLayoutActuals(present);
        EXPECT_FALSE(record.success);
        // The code tells which call failed: 3 for the check-in, 8 for the layout query. A key
        // revoked before its first use gives 2 instead, because then the attach fails.
        EXPECT_EQ(record.errorCode, checkIn ? 3 : 8);
        EXPECT_EQ(record.errorMessage, kRevoked) << (checkIn ? "check-in" : "layout query");
    }
    EXPECT_EQ(history("SCH-A").size(), 0U);
}

// The counterpart of the test above, with a session that has already written: the first call after
// the revocation is a check-in, where there it is a query.
TEST_F(PluginOnStore, RevocationReachesACheckInOfASessionAttachedBeforeIt)
{
    Interface api = open("SCH-A");
    ASSERT_TRUE(api->checkInDesign("before", false).success);
    {
        tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
        ASSERT_EQ(tvxstore::revokeSession(store, key), tvxstore::Revocation::Revoked);
    }
    for (const bool checkIn : {true, false, true}) {
        bool present = true;
        const auto record = checkIn ? api->checkInDesign("after", false) : api->hasLayoutActuals(present);
        EXPECT_FALSE(record.success);
        EXPECT_EQ(record.errorCode, checkIn ? 3 : 8);
        EXPECT_EQ(record.errorMessage, kRevoked) << (checkIn ? "check-in" : "layout query");
    }
    // Only the check-in made before the revocation is kept; the two tried after it stored nothing.
    EXPECT_EQ(history("SCH-A").size(), 1U);
}

class OldStores : public PluginOnStore, public ::testing::WithParamInterface<OldSchema> {};

// Takes the store back to an older schema and lets an ordinary check-in bring it up to date. The
// refusal of the second session then proves that the upgraded store records who holds the object.
TEST_P(OldStores, AreBroughtUpToDateWhenOpenedAndHoldCheckOuts)
{
    makeOld(GetParam());
    // The true keeps the object checked out, which the refusal below depends on.
    ASSERT_TRUE(open("SCH-A")->checkInDesign("after the upgrade", true).success);
    EXPECT_EQ(history("SCH-A").size(), 1U);
    const auto other = open("SCH-A", newKey())->checkInDesign("by another session", false);
    EXPECT_FALSE(other.success);
    EXPECT_EQ(other.errorCode, 3);
    EXPECT_NE(other.errorMessage.find("is checked out to the session"), std::string::npos)
        << other.errorMessage;
}

// Programs that open an old store at the same moment each find it up to date, whichever of them
// brought it there: each connection reads the schema again once it holds the write lock.
TEST_P(OldStores, OpenedByManyAtOnceAreBroughtUpToDateOnce)
{
    makeOld(GetParam());
    constexpr int kOpeners = 8;
    // Serves as a starting gate: each thread adds one and spins until all eight have arrived, so
    // that they open the store as nearly together as possible. Without it the first could finish
    // the upgrade before the last had started.
    std::atomic<int> ready{0};
    // Sized before the threads start and never resized while they run. Each thread writes only its
    // own slot, so no lock is needed, and the slots are read only after the joins.
    std::vector<std::string> failures(kOpeners);
    std::vector<std::thread> openers;
    for (int i = 0; i < kOpeners; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run; everything else is shared by reference and outlives them, as they are joined below.
        openers.emplace_back([&, i] {
            ++ready;
            while (ready < kOpeners) {
                std::this_thread::yield();
            }
            try {
                tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
            } catch (const std::exception& error) {
                // An exception that left the thread function would end the whole test program, so
                // its text is kept here and checked on the main thread.
                failures[static_cast<std::size_t>(i)] = error.what();
            }
        });
    }
    for (std::thread& opener : openers) {
        opener.join();
    }
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
    ASSERT_TRUE(open("SCH-A")->checkInDesign("after the upgrade", true).success);
}

// A session whose key is open already only reads: the store stays of its schema, byte for byte.
TEST_P(OldStores, AreLeftAsTheyAreByASessionThatOnlyReads)
{
    // Uses the key once while the schema is current, so that the later query finds its session
    // open and has nothing to write.
    ASSERT_TRUE(open("SCH-A")->checkInDesign("opens the session", true).success);
    makeOld(GetParam());
    // Taken after makeOld, so that only what the query does can make a difference.
    const std::string before = storeBytes();
    bool present = false;
    const auto layout = open("SCH-A")->hasLayoutActuals(present);
    EXPECT_TRUE(layout.success) << layout.errorMessage;
    EXPECT_TRUE(present);
    EXPECT_EQ(schemaRow(), GetParam().schema);
    // Compares with == inside EXPECT_TRUE, so a failure prints the short sentence and not the
    // bytes of two stores.
    EXPECT_TRUE(storeBytes() == before) << "the session changed the store";
}

INSTANTIATE_TEST_SUITE_P(Store, OldStores, ::testing::Values(kFirstSchema, kSecondSchema),
                         [](const ::testing::TestParamInfo<OldSchema>& row) {
                             return std::string(row.param.name);
                         });

// An object that a check-in kept checked out before the store had a table of check-outs. An old
// check-in names its session only by name (in the first schema by none), so the holder is the one
// session of that name; when no one session has it, no session holds the object but none can check
// it in either, until it is released.
struct KeptBeforeTheUpgrade {
    const char* name;
    const OldSchema* schema;
    const char* holderName;  // nullptr: the fixture's own session
    const char* otherName;
    bool otherMadeAfterwards;  // made once the store is up to date
    // Whether the holder is still recognised after the upgrade. If false, the object must be
    // released before anyone can check it in.
    bool holderChecksIn;
};

class KeptCheckOuts : public PluginOnStore, public ::testing::WithParamInterface<KeptBeforeTheUpgrade> {};

// Keeps a check-out, takes the store back to an old schema and then tries three check-ins: by
// another session, which is always refused, by the holder, as the row says, and by the other
// session again once the object is free.
TEST_P(KeptCheckOuts, StayCheckedOutOnceTheStoreIsUpToDate)
{
    const KeptBeforeTheUpgrade& c = GetParam();
    const std::string holder = c.holderName != nullptr ? newKey(c.holderName) : key;
    // Stays empty when the row wants this session made later; it is filled in below, before its
    // first use.
    std::string other = c.otherMadeAfterwards ? "" : newKey(c.otherName);
    ASSERT_TRUE(open("SCH-A", holder)->checkInDesign("kept", true).success);
    makeOld(*c.schema);
    if (c.otherMadeAfterwards) {
        // Made only now, this session was not in the store when the old check-out had to be
        // matched to a holder, so it cannot make that match ambiguous.
        other = newKey(c.otherName);
    }

    const auto overIt = open("SCH-A", other)->checkInDesign("over it", false);
    EXPECT_EQ(overIt.errorCode, 3) << "another session checked in over a kept check-out";
    EXPECT_NE(overIt.errorMessage.find("\"SCH-A\" is checked out to the session "), std::string::npos)
        << overIt.errorMessage;
    const auto byHolder = open("SCH-A", holder)->checkInDesign("by its holder", false);
    EXPECT_EQ(byHolder.success, c.holderChecksIn) << byHolder.errorMessage;
    // The check-out exists but belongs to no session, so even the one that made it is refused.
    // releaseCheckout must still find it and return a value, which shows that the object was held
    // and not merely blocked.
    if (!c.holderChecksIn) {
        EXPECT_NE(byHolder.errorMessage.find("which no one session of the store answers to"),
                  std::string::npos)
            << byHolder.errorMessage;
        tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
        EXPECT_TRUE(tvxstore::releaseCheckout(store, "SCH-A").has_value());
    }
    // The object is free by one of two ways: the holder checked it in without keeping it, or the
    // branch above released it.
    const auto afterwards = open("SCH-A", other)->checkInDesign("once free", false);
    EXPECT_TRUE(afterwards.success) << afterwards.errorMessage;
    EXPECT_EQ(schemaRow(), "tvx-store 3");
}

// In SecondSchemaNameShared two sessions are called alice, so the name points to no single one and
// the holder is refused. The first schema keeps no name, so the number of sessions decides: with
// bob made afterwards there is one candidate, and it holds the object; with bob made before there
// are two, and neither does.
INSTANTIATE_TEST_SUITE_P(
    Store, KeptCheckOuts,
    ::testing::Values(
        KeptBeforeTheUpgrade{"SecondSchema", &kSecondSchema, "alice", "bob", false, true},
        KeptBeforeTheUpgrade{"SecondSchemaNameShared", &kSecondSchema, "alice", "alice", false, false},
        KeptBeforeTheUpgrade{"FirstSchemaOneSession", &kFirstSchema, nullptr, "bob", true, true},
        KeptBeforeTheUpgrade{"FirstSchemaManySessions", &kFirstSchema, nullptr, "bob", false, false}),
    [](const ::testing::TestParamInfo<KeptBeforeTheUpgrade>& row) { return std::string(row.param.name); });

// A store of a later tvx-store's schema is named as such, not as no store at all.
TEST_F(PluginOnStore, AStoreOfANewerSchemaIsNamedAsSuch)
{
    {
        tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
        // Changes only the recorded schema name and leaves the tables alone, so the refusal must
        // come from reading this row. The 4 in the expected sentence is taken from it.
        store.exec("UPDATE store_meta SET value = 'tvx-store 4' WHERE key = 'schema'");
    }
    try {
        tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
        // Reached only if the constructor did not throw.
        FAIL() << "opened a store of schema 4";
    } catch (const tvxstore::StoreError& error) {
        EXPECT_NE(std::string(error.what())
                      .find(" was written by a newer tvx-store (schema 4); use that version or newer."),
                  std::string::npos)
            << error.what();
    }
}

class ReadOnlyStores : public PluginOnStore, public ::testing::WithParamInterface<OldSchema> {};

TEST_P(ReadOnlyStores, AnswerAKeyNeverUsedBeforeAndRefuseCheckIns)
{
    {
        tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
        // Runs the statements that turn a current store into the older one; the "Current" row has
        // none and keeps its schema.
        for (const char* statement : GetParam().undo) {
            store.exec(statement);
        }
        // Moves everything from the write-ahead log into the main file before it loses its write
        // permission, so the older schema is in the file that the plug-in reads.
        store.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    makeReadOnly(storePath);
    bool present = false;
    // The key has never been used, so attaching would normally record its session. The query has
    // to succeed although nothing can be written.
    const auto layout = open("SCH-A")->hasLayoutActuals(present);
    EXPECT_TRUE(layout.success) << layout.errorMessage;
    EXPECT_TRUE(present);
    const auto record = open("SCH-A")->checkInDesign("x", false);
    EXPECT_FALSE(record.success);
    // Code 3 and not 2: the attach works on a read-only store, and only the check-in is refused.
    EXPECT_EQ(record.errorCode, 3);
    EXPECT_NE(record.errorMessage.find("is read-only"), std::string::npos) << record.errorMessage;
}

// A read-only store of an older schema cannot be brought up to date, and is read as it is.
INSTANTIATE_TEST_SUITE_P(Store, ReadOnlyStores,
                         ::testing::Values(OldSchema{"Current", "tvx-store 3", {}}, kFirstSchema,
                                           kSecondSchema),
                         [](const ::testing::TestParamInfo<OldSchema>& row) {
                             return std::string(row.param.name);
                         });

// What a data-management server does with an object that a check-in kept checked out: only its
// holder checks it in, until the holder checks it in without keeping it or someone releases it.
TEST_F(PluginOnStore, ACheckOutHoldsAgainstEveryOtherSession)
{
    std::string alice;
    {
        tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
        alice = tvxstore::addSession(store, "alice");
    }
    const std::string bob = newKey();
    ASSERT_TRUE(open("SCH-A", alice)->checkInDesign("kept", true).success);

    const auto refused = open("SCH-A", bob)->checkInDesign("by bob", false);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.errorCode, 3);
    EXPECT_NE(refused.errorMessage.find(
                  "Cannot check in: \"SCH-A\" is checked out to the session \"alice\" since "),
              std::string::npos)
        << refused.errorMessage;
    // The sentence has to give the exact release command with the object's id, the only way out
    // when the holder cannot be reached.
    EXPECT_NE(
        refused.errorMessage.find("; ask its holder to check it in, or release it with tvx-store release "
                                  "\"SCH-A\"."),
        std::string::npos)
        << refused.errorMessage;
    EXPECT_EQ(history("SCH-A").size(), 1U) << "the refused check-in was stored";

    // The holder checks in again, keeping it, then lets it go.
    ASSERT_TRUE(open("SCH-A", alice)->checkInDesign("kept again", true).success);
    EXPECT_FALSE(open("SCH-A", bob)->checkInDesign("by bob", false).success);
    ASSERT_TRUE(open("SCH-A", alice)->checkInDesign("done", false).success);
    EXPECT_TRUE(open("SCH-A", bob)->checkInDesign("by bob", true).success);

    // Released by the store's keeper.
    {
        tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
        // Returns the check-out it removed, here bob's. A second release finds none and returns an
        // empty value, which is not an error.
        const std::optional<tvxstore::Checkout> holder = tvxstore::releaseCheckout(store, "SCH-A");
        ASSERT_TRUE(holder.has_value());
        EXPECT_FALSE(holder->sessionName.empty());
        EXPECT_FALSE(tvxstore::releaseCheckout(store, "SCH-A").has_value());
    }
    EXPECT_TRUE(open("SCH-A", alice)->checkInDesign("after the release", false).success);
    // Five were accepted: three by alice, one by bob and one by alice after the release. The two
    // refused attempts of bob add nothing.
    EXPECT_EQ(history("SCH-A").size(), 5U);
}

// Drives the client library's session directly, without the plug-in, because the plug-in attaches
// before it works. Both calls must return a failed result with a reason and leave the rows and the
// store alone.
TEST_F(PluginOnStore, SessionRefusesWorkUntilAttached)
{
    TVXExtAPI::Session session;
    std::vector<TVXExtAPI::SearchResultRow> rows;
    const TVXExtAPI::Result search =
        session.search({"obj_id"}, {TVXExtAPI::Restriction("obj_id", "SCH-A", false)}, rows);
    EXPECT_FALSE(search);
    EXPECT_NE(search.message.find("not attached"), std::string::npos) << search.message;
    const TVXExtAPI::Result checkIn =
        session.checkIn("SCH-A", false, TVXExtAPI::Session::CIVERSION_RUP, "x", {});
    EXPECT_FALSE(checkIn);
    EXPECT_NE(checkIn.message.find("not attached"), std::string::npos) << checkIn.message;
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(history("SCH-A").empty());
}

#if !defined(_WIN32)
// A file system of its own, small enough to fill at once; unmounted when the case ends.
class SmallDisk {
public:
    explicit SmallDisk(const std::filesystem::path& where) : where_(where)
    {
        std::filesystem::create_directory(where_);
        // Mounting takes privileges that a test run often lacks, so a failure is kept as a state
        // for the test to skip on and is not thrown.
        mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k") == 0;
        // Read right after mount(), before another call can change it; it has a meaning only when
        // mounted_ is false.
        error_ = errno;
    }
    ~SmallDisk()
    {
        if (mounted_) {
            // The lazy form detaches the file system even if a file on it is still open, so a test
            // that stops early does not leave the mount behind.
            umount2(where_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    int error() const { return error_; }
    // Writes a file until the disk takes no more.
    void fill(const std::filesystem::path& file) const
    {
        const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0) {
            ADD_FAILURE() << "cannot write " << file;
            return;
        }
        const std::string block(4096, 'f');
        // Goes on until write() returns 0 or an error. A short write near the end counts as
        // progress, so the loop also uses up what is left of less than a block.
        while (::write(out, block.data(), block.size()) > 0) {
        }
        ::close(out);
    }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
    int error_ = 0;
};

// Growing the -shm file on a full disk fails as an I/O error, not as a full disk; the sentence
// says what to do either way, and the store is whole once there is room again.
TEST_F(PluginOnStore, AFullDiskIsNamedAsSuchAndLeavesTheStoreWhole)
{
    // Declared first so that it is destroyed last, after the store opened on it further down has
    // been closed.
    SmallDisk disk(folder / "small");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(disk.error());
    }
    const std::filesystem::path small = folder / "small" / "store.db";
    std::filesystem::copy_file(storePath, small);
    std::vector<std::string> problems;
    {
        tvxstore::Database original(storePath, tvxstore::Database::Open::Read);
        // The list from the original is the yardstick: the copy must end with the same findings,
        // whatever they are, so the test does not depend on the fixture's store having none.
        problems = tvxstore::storeProblems(original);
    }
    // Points the plug-in to the copy on the small disk, so this has to come before the first
    // open().
    setenv("TVX_STORE", small.c_str(), 1);
    // Done after the store was copied, so that the copy is complete and the check-in is what runs
    // out of room.
    disk.fill(folder / "small" / "filler");
    const auto full = open("SCH-A")->checkInDesign("on a full disk", false);
    EXPECT_FALSE(full.success);
    EXPECT_NE(full.errorMessage.find("the disk is full; free some space."), std::string::npos)
        << full.errorMessage;
    EXPECT_NE(full.errorMessage.find(small.string()), std::string::npos) << full.errorMessage;

    std::filesystem::remove(folder / "small" / "filler");
    EXPECT_TRUE(open("SCH-A")->checkInDesign("with room again", false).success);
    tvxstore::Database store(small.string(), tvxstore::Database::Open::Read);
    EXPECT_EQ(tvxstore::storeProblems(store), problems);
    auto& versions = store.prepare("SELECT comment FROM checkins WHERE obj_id = ?1");
    ASSERT_TRUE(versions.bind(1, "SCH-A").step());
    EXPECT_EQ(versions.text(0), "with room again");
    // A second row would be the check-in that failed on the full disk; it must have been rolled
    // back in full.
    EXPECT_FALSE(versions.step());
}

TEST_F(PluginOnStore, ASessionThatTheHostEndsAtExitEndsCleanly)
{
    // A host that keeps its session in a static object ends it while the process exits, after
    // the client library's own static objects are destroyed.
    struct Kept {
        Kept() {}  // not constant-initialised: destroyed after what the first Session makes
        std::unique_ptr<TVXExtAPI::Session> session;
    };
    // The statement runs in a child process, so ending it does not end the tests. std::exit is
    // needed because it destroys static objects. The holder is constructed before the session,
    // hence destroyed after the statics that the session brings in. Exit code 3 tells of a failed
    // attach, and a crash while exiting does not count as code 0 either.
    EXPECT_EXIT(
        {
            static Kept kept;
            kept.session = std::make_unique<TVXExtAPI::Session>();
            std::exit(kept.session->attach(key) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

// A search the client library must refuse, and a part of the sentence that explains it.
struct BadSearch {
    const char* name;
    std::vector<std::string> attributes;
    std::vector<TVXExtAPI::Restriction> restrictions;
    const char* says;
};

class BadSearches : public PluginOnStore, public ::testing::WithParamInterface<BadSearch> {};

TEST_P(BadSearches, FailWithASentenceAndNoRows)
{
    TVXExtAPI::Session session;
    // Attached first, so that the refusal comes from the search itself and not from the session
    // being unattached.
    ASSERT_TRUE(session.attach(key));
    std::vector<TVXExtAPI::SearchResultRow> rows;
    const TVXExtAPI::Result result = session.search(GetParam().attributes, GetParam().restrictions, rows);
    EXPECT_FALSE(result);
    EXPECT_NE(result.message.find(GetParam().says), std::string::npos) << result.message;
    EXPECT_TRUE(rows.empty());
}

// Attribute names are checked in the requested list and in the conditions alike, so SQL written in
// place of a name is refused as an unknown attribute. The true in the last row asks for pattern
// matching, which is refused even though the attribute is known.
INSTANTIATE_TEST_SUITE_P(
    Store, BadSearches,
    ::testing::Values(BadSearch{"UnknownRequestedAttribute",
                                {"owner"},
                                {{"obj_id", "SCH-A", false}},
                                "\"owner\" is not an attribute"},
                      BadSearch{"UnknownConditionAttribute",
                                {"obj_id"},
                                {{"obj_id; DROP TABLE objects", "x", false}},
                                "is not an attribute"},
                      BadSearch{"NoCondition", {"obj_id"}, {}, "at least one condition"},
                      BadSearch{
                          "PatternCondition", {"obj_id"}, {{"obj_name", "PC%", true}}, "not as patterns"}),
    [](const ::testing::TestParamInfo<BadSearch>& row) { return std::string(row.param.name); });

TEST_F(PluginOnStore, SearchesOfThePlugInUseIndexes)
{
    tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
    // The shapes of the searches, without values: an attribute and its pattern flag are all that
    // searchSql needs. A new kind of search in the plug-in needs a row here to be covered.
    const std::vector<std::pair<std::vector<std::string>, std::vector<tvxstore::Condition>>> searches = {
        {{"parent_id"}, {{"obj_id", false}}},
        {{"obj_id"}, {{"data_type", false}, {"obj_name", false}, {"parent_id", false}}},
        {{"obj_id"}, {{"data_type", false}, {"parent_id", false}}},
    };
    for (const auto& [attributes, conditions] : searches) {
        const std::string sql = tvxstore::searchSql(attributes, conditions);
        // SQLite then describes how it would run the search and does not run it, so the
        // placeholders can stay unbound.
        tvxstore::Statement plan(store, "EXPLAIN QUERY PLAN " + sql);
        std::string details;
        while (plan.step()) {
            // Column 3 of the plan holds the readable description; the ones before it are numbers.
            details += plan.text(3) + "; ";
        }
        EXPECT_NE(details.find("USING INDEX"), std::string::npos) << sql << " -> " << details;
        // Both checks are needed, as SQLite can also walk through a whole index and reports that
        // as a SCAN that uses it. Only a SEARCH goes straight to the matching rows.
        EXPECT_EQ(details.find("SCAN"), std::string::npos) << sql << " -> " << details;
    }
}

}  // namespace
}  // namespace qelext_test

/*
 * Gives each case a store of its own and ways to fill it, age it and look into it. Setting up
 * makes a temporary folder, creates the store in it, adds the hierarchy and a session key, and
 * only then points TVX_STORE at the file. The helpers share just the path: each one opens the
 * store for the length of its own call. Two of them go round tvxstore, one through plain SQLite
 * and one through the raw files, to see the store as it lies on disk.
 */
#include "StoreFixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "Utf8.h"

namespace qelext_test {

namespace {

// The hierarchy every case starts from:
//   PRJ-A / CON-A / SCH-A, with PCB-A (PDC "PCB") and one EXP under it: layout actuals
//   PRJ-B / CON-B / SCH-B, no PCB object
//   PRJ-C / CON-C / SCH-C, two PCB objects
//   PRJ-D / CON-D / SCH-D, one PCB object with two EXP under it
//   SCH-E in CON-E, which has an empty parent; SCH-F, whose container CON-F does not exist;
//   SCH-G with an empty parent; CON-H / SCH-H whose project id is empty
const std::vector<StoreObject> kHierarchy = {
    {"PRJ-A", "", "Alpha", "PRJ"},           {"CON-A", "PRJ-A", "Schematics", "SCC"},
    {"SCH-A", "CON-A", "Top", "SCH"},        {"PCB-A", "PRJ-A", "PCB", "PDC"},
    {"EXP-A", "PCB-A", "Actuals", "EXP"},    {"PRJ-B", "", "Beta", "PRJ"},
    {"CON-B", "PRJ-B", "Schematics", "SCC"}, {"SCH-B", "CON-B", "Top", "SCH"},
    {"PRJ-C", "", "Gamma", "PRJ"},           {"CON-C", "PRJ-C", "Schematics", "SCC"},
    {"SCH-C", "CON-C", "Top", "SCH"},        {"PCB-C1", "PRJ-C", "PCB", "PDC"},
    {"PCB-C2", "PRJ-C", "PCB", "PDC"},       {"PRJ-D", "", "Delta", "PRJ"},
    {"CON-D", "PRJ-D", "Schematics", "SCC"}, {"SCH-D", "CON-D", "Top", "SCH"},
    {"PCB-D", "PRJ-D", "PCB", "PDC"},        {"EXP-D1", "PCB-D", "Actuals", "EXP"},
    {"EXP-D2", "PCB-D", "Actuals", "EXP"},   {"CON-E", "", "Loose", "SCC"},
    {"SCH-E", "CON-E", "Top", "SCH"},        {"SCH-F", "CON-F", "Orphan", "SCH"},
    {"SCH-G", "", "Unfiled", "SCH"},         {"CON-H", "", "Empty project", "SCC"},
    {"SCH-H", "CON-H", "Top", "SCH"},
};

// Changes the environment of the whole test process, which is where childEnvironment starts from,
// so programs run by a case find the store too.
void setEnvironment(const char* name, const std::string& value)
{
#if defined(_WIN32)
    _wputenv_s(qelext::toWide(name).c_str(), qelext::toWide(value).c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void clearEnvironment(const char* name)
{
#if defined(_WIN32)
    _wputenv_s(qelext::toWide(name).c_str(), L"");
#else
    unsetenv(name);
#endif
}

}  // namespace

std::filesystem::path newTemporaryFolder(const std::string& prefix)
{
    std::random_device entropy;
    for (;;) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / qelext::pathOf(prefix + std::to_string(entropy()));
        // False means that the name is already taken, and the loop draws another number. Any other
        // failure throws, so an unwritable temporary folder ends the loop instead of repeating it
        // forever.
        if (std::filesystem::create_directory(candidate)) {
            return candidate;
        }
    }
}

void StoreFixture::SetUp()
{
    folder = newTemporaryFolder("qelext-e2e-");
    storePath = qelext::utf8Of(folder / "store.db");
    {
        // The block ends this Database before addObjects and newKey open the same file as an
        // existing store.
        tvxstore::Database create(storePath, tvxstore::Database::Open::Create);
    }
    addObjects(kHierarchy);
    key = newKey();
    setEnvironment("TVX_STORE", storePath);
}

void StoreFixture::TearDown()
{
    clearEnvironment("TVX_STORE");
    std::error_code ignored;
    // A case may have made the store or its folder read-only; only root removes them as they are.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    // The folder has to come first: on POSIX a file cannot be reached through a folder without
    // search permission. Errors go into the ignored code, so a failed cleanup does not throw.
    std::filesystem::permissions(qelext::pathOf(storePath), std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(folder, ignored);
}

void StoreFixture::addObjects(const std::vector<StoreObject>& objects)
{
    tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
    tvxstore::transaction(store, [&] {
        for (const StoreObject& object : objects) {
            tvxstore::addObject(store, object);
        }
    });
}

// Each list starts from the current schema, not from the other list, so this one repeats the steps
// of the second. The text in the UPDATE must stay equal to the schema member.
const OldSchema kFirstSchema{"First",
                             "tvx-store 1",
                             {"DROP TABLE checkouts", "ALTER TABLE sessions DROP COLUMN name",
                              "ALTER TABLE checkins DROP COLUMN session_name",
                              "UPDATE store_meta SET value = 'tvx-store 1' WHERE key = 'schema'"}};
const OldSchema kSecondSchema{
    "Second",
    "tvx-store 2",
    {"DROP TABLE checkouts", "UPDATE store_meta SET value = 'tvx-store 2' WHERE key = 'schema'"}};

std::string StoreFixture::newKey(const std::string& name)
{
    tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
    return tvxstore::addSession(store, name);
}

// Runs the statements in list order, and only on a store that still has what they remove: DROP
// TABLE without IF EXISTS fails when the table is gone.
void StoreFixture::makeOld(const OldSchema& schema)
{
    tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
    for (const char* statement : schema.undo) {
        store.exec(statement);
    }
}

// Gives an empty string when the file cannot be opened, the query cannot be prepared or the row is
// absent.
std::string StoreFixture::schemaRow() const
{
    sqlite3* db = nullptr;
    std::string schema;
    if (sqlite3_open_v2(storePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM store_meta WHERE key = 'schema'", -1, &query,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW) {
            // Copied here because SQLite's text pointer dies with the statement.
            schema = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        }
        sqlite3_finalize(query);
    }
    // Also needed after a failed open, which can still leave a handle. The statement is finalized
    // before this, since an open one would make the close fail.
    sqlite3_close(db);
    return schema;
}

// An object without versions gives an empty list.
std::vector<std::pair<long long, std::string>> StoreFixture::history(const std::string& objectId)
{
    tvxstore::Database store(storePath, tvxstore::Database::Open::Existing);
    auto& query = store.prepare("SELECT version, comment FROM checkins WHERE obj_id = ?1 ORDER BY version");
    query.bind(1, objectId);
    std::vector<std::pair<long long, std::string>> versions;
    while (query.step()) {
        versions.emplace_back(query.integer(0), query.text(1));
    }
    return versions;
}

std::string StoreFixture::storeBytes() const
{
    std::string bytes;
    for (const std::string& file : {storePath, storePath + "-wal"}) {
        // A missing log opens no stream and adds no bytes. Moving pages from the log into the
        // store file changes the result even when the rows stay the same.
        std::ifstream in(qelext::pathOf(file), std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
}

}  // namespace qelext_test

// A store file of its own in a temporary folder for each case, with a small hierarchy and one
// session key, and TVX_STORE pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Store.h"

namespace qelext_test {

using StoreObject = tvxstore::Object;

// A store as an earlier tvx-store made it: the statements that take away what came after it.
struct OldSchema {
    const char* name;
    const char* schema;  // as store_meta holds it
    std::vector<const char*> undo;
};
extern const OldSchema kFirstSchema;
extern const OldSchema kSecondSchema;

// A new, empty folder under the system's temporary folder; prefix is UTF-8.
std::filesystem::path newTemporaryFolder(const std::string& prefix);

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void addObjects(const std::vector<StoreObject>& objects);
    // A new session key, known to the store; its session's name is its time when name is empty.
    std::string newKey(const std::string& name = std::string());
    // Turns the store into one of an older schema, keeping what that schema holds.
    void makeOld(const OldSchema& schema);
    // The schema the store file says it has, read without changing anything.
    std::string schemaRow() const;
    // Every version recorded for the object, oldest first: (version, comment).
    std::vector<std::pair<long long, std::string>> history(const std::string& objectId);
    // The bytes of the store file and its write-ahead log.
    std::string storeBytes() const;

    std::filesystem::path folder;
    std::string storePath;
    std::string key;
};

#if !defined(_WIN32)
// Holds the store's lock from the test process, as another program would.
class HeldStore {
public:
    HeldStore(const std::string& path, const char* lockingMode, const char* begin)
    {
        sqlite3_open(path.c_str(), &db_);
        sqlite3_exec(db_, lockingMode, nullptr, nullptr, nullptr);
        sqlite3_exec(db_, begin, nullptr, nullptr, nullptr);
        // A write makes the lock bite at once.
        sqlite3_exec(db_, "UPDATE store_meta SET value = value WHERE key = 'schema'", nullptr, nullptr,
                     nullptr);
    }
    ~HeldStore()
    {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    HeldStore(const HeldStore&) = delete;
    HeldStore& operator=(const HeldStore&) = delete;

private:
    sqlite3* db_ = nullptr;
};
#endif

}  // namespace qelext_test

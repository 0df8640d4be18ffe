// A store file of its own in a temporary folder for each case, with a small hierarchy and one
// session key, and TVX_STORE pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Store.h"

namespace qelext_test {

using StoreObject = tvxstore::Object;

// A new, empty folder under the system's temporary folder; prefix is UTF-8.
std::filesystem::path newTemporaryFolder(const std::string& prefix);

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void addObjects(const std::vector<StoreObject>& objects);
    // A new session key, known to the store.
    std::string newKey();
    // Every version recorded for the object, oldest first: (version, comment).
    std::vector<std::pair<long long, std::string>> history(const std::string& objectId);
    // The bytes of the store file and its write-ahead log.
    std::string storeBytes() const;

    std::filesystem::path folder;
    std::string storePath;
    std::string key;
};

}  // namespace qelext_test

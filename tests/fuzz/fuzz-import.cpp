// tvx-store import into a fresh store: what it accepts passes the store's check afterwards, and
// what it refuses leaves the store as it was, with one sentence.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "Oracle.h"
#include "Store.h"

namespace {

// A folder of this process's own, for the import file and the store.
const std::string& folder()
{
    static const std::string made = [] {
        char pattern[] = "/tmp/qelext-fuzz-import-XXXXXX";
        const char* path = mkdtemp(pattern);
        if (path == nullptr) {
            fuzz::broken("no temporary folder");
        }
        return std::string(path);
    }();
    return made;
}

std::size_t count(tvxstore::Database& store, const char* table)
{
    auto& rows = store.prepare(std::string("SELECT COUNT(*) FROM ") + table);
    rows.step();
    const auto n = static_cast<std::size_t>(rows.integer(0));
    rows.reset();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file = folder() + "/objects.tsv";
    const std::string storePath = folder() + "/store.db";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::remove((storePath + suffix).c_str());
    }
    tvxstore::Database store(storePath, tvxstore::Database::Open::Create);
    std::size_t imported = 0;
    try {
        imported = tvxstore::importObjects(store, file);
    } catch (const tvxstore::StoreError& error) {
        fuzz::expectSentence(error.what());
        fuzz::expect(count(store, "objects") == 0, "a refused import adds nothing");
        return 0;
    }
    fuzz::expect(count(store, "objects") == imported, "an import adds what it says it added");
    for (const std::string& problem : tvxstore::storeProblems(store)) {
        fuzz::broken("an accepted import leaves a problem: " + problem);
    }
    return 0;
}

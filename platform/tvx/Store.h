// The store behind the stand-in client library and the store tool: one SQLite file holding the
// objects, the sessions (by key digest only) and every object's check-in history.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tvxstore {

// A failure a person can act on; what() is one sentence naming the store file.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One prepared statement, reset and cleared for reuse. Texts are bound and read as bytes, so NUL
// bytes and invalid UTF-8 are kept exactly.
class Database;

class Statement {
public:
    Statement(const Database& db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view bytes);
    // Binds the bytes without copying them: they must outlive every step until the next reset.
    Statement& bindBorrowed(int index, std::string_view bytes);
    Statement& bind(int index, std::int64_t value);
    // Advances to the next row; false when there is none.
    bool step();
    std::string text(int column) const;
    std::int64_t integer(int column) const;
    // Makes the statement ready for new bindings.
    void reset();
    // Makes the statement ready to run again, for a caller that binds every parameter anew.
    void rewind();

private:
    const Database& db_;
    sqlite3_stmt* statement_ = nullptr;
};

class Database {
public:
    enum class Open { Existing, Read, Create };

    // Existing, for a program that changes the store: the file must exist and carry the store's
    // schema; a store of an earlier schema is brought up to date, unless the file is read-only.
    // Read, for one that only reads: the connection cannot write, and a store of an earlier schema
    // is read as it is, with what that schema lacks made up by views of the connection's own.
    // Create: the file must not exist. path() is the given path made absolute.
    Database(const std::string& path, Open mode);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& path() const { return path_; }
    // Whether the file is read-only.
    bool readOnly() const { return readOnly_; }
    // Whether nothing can be changed through this connection: opened for reading, or read-only.
    bool forReading() const { return reading_; }
    // Throws a sentence saying why when nothing can be changed through this connection.
    void requireWritable() const;
    sqlite3* handle() const { return db_; }

    void exec(const char* sql);
    // A statement prepared once per database and reused; reset before it is handed out.
    Statement& prepare(const std::string& sql);

    // A sentence naming this store for the last failed call.
    StoreError failure(const char* what) const;

private:
    static int onBusy(void* self, int attempt);
    // The schema the store says it has, or nothing when it is no store of ours.
    std::string schemaVersion();

    std::string path_;
    sqlite3* db_ = nullptr;
    bool readOnly_ = false;
    bool reading_ = false;
    std::chrono::milliseconds busyTimeout_;
    std::chrono::steady_clock::time_point busySince_;
    std::minstd_rand jitter_;
    std::map<std::string, std::unique_ptr<Statement>> statements_;
};

// Runs fn inside BEGIN IMMEDIATE ... COMMIT; rolls back when it throws.
template <typename Fn>
void transaction(Database& db, Fn&& fn)
{
    db.requireWritable();
    db.exec("BEGIN IMMEDIATE");
    try {
        fn();
        db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// The store named by TVX_STORE, or tvx-store.db in the current folder.
std::string defaultStorePath();

// The four attributes an object carries, in their column order.
inline constexpr const char* kAttributes[] = {"obj_id", "parent_id", "obj_name", "data_type"};
bool isAttribute(std::string_view name);

// The query that answers a search: obj_id, then each requested attribute, of the objects that
// meet every condition. Column names come from the fixed list alone and every value is a
// parameter (?1 for the first condition, ...). Throws std::invalid_argument with a sentence for a
// search that cannot be answered.
struct Condition {
    std::string_view attribute;
    bool pattern;
};
std::string searchSql(const std::vector<std::string>& attributes, const std::vector<Condition>& conditions);

// Where a message names an outside value: quoted, cut within its first 200 bytes at a character's
// end, every C0 and C1 control and every byte that is no UTF-8 shown as '?', and '"' doubled, so
// that no stored text can end the quotes, forge a line or reach a terminal as a control sequence.
std::string quoted(std::string_view value);

// One object of the store, by its four attributes.
struct Object {
    std::string id;
    std::string parent;
    std::string name;
    std::string type;
};

// Adds the object; an id that is taken already fails with a sentence naming it.
void addObject(Database& store, const Object& object);

// Opens a new session and returns its key; the store keeps only the key's digest, and the name
// that the session's check-ins carry (its creation time when name is empty).
std::string addSession(Database& store, const std::string& name = std::string());

// Whether an object with this id is in the store.
bool objectExists(Database& store, const std::string& id);

// Who holds an object that a check-in kept checked out: the holder's key digest and session
// name, and when it was first kept. A check-out kept in a store of an earlier schema, whose
// check-ins name their session only by name, has an empty digest when no one session has that
// name: no session can check the object in then, until it is released.
struct Checkout {
    std::string keyDigest;
    std::string sessionName;
    std::string since;  // UTC, as 2026-12-26T06:10:00Z
};
std::optional<Checkout> checkoutOf(Database& store, const std::string& id);
// After a check-in of id by the session of that digest and name: kept checked out, or free.
void recordCheckout(Database& store, const std::string& id, bool keep, const std::string& keyDigest,
                    const std::string& sessionName);
// Frees the object; returns who held it, nothing when no one did.
std::optional<Checkout> releaseCheckout(Database& store, const std::string& id);
// The client's failure text for a check-in of id that its holder's check-out stands in the way of.
std::string checkedOutText(const std::string& id, const Checkout& holder);

// Adds the objects of a tab-separated file (the header line obj_id parent_id obj_name data_type,
// then one object a line, parents in any order), all or none; returns how many. Throws StoreError
// with a sentence that names the file and the line.
std::size_t importObjects(Database& store, const std::string& file);

// SQLite's integrity check and the store's own invariants, one sentence per problem found.
std::vector<std::string> storeProblems(Database& store);

// Revokes the session with that key.
enum class Revocation { Revoked, AlreadyRevoked, Unknown };
Revocation revokeSession(Database& store, const std::string& key);

// SHA-256 of a session key: the store keeps nothing else of it.
std::string keyDigest(const std::string& key);
// 256 random bits as 64 hexadecimal digits.
std::string newSessionKey();

}  // namespace tvxstore

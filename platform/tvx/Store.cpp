#include "Store.h"

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <io.h>
// clang-format on
#else
#include <openssl/rand.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "Sha256.h"
#include "Text.h"
#include "Utf8.h"

namespace tvxstore {

namespace {

constexpr const char* kSchemaVersion = "tvx-store 3";
constexpr long kCacheMiB = 2;
constexpr long kMmapMiB = 0;
// Stores of the first schema lack session names; opening one for writing adds them.
constexpr const char* kFirstSchemaVersion = "tvx-store 1";
constexpr const char* kUpgradeFromFirstSchema = R"sql(
ALTER TABLE sessions ADD COLUMN name BLOB NOT NULL DEFAULT '';
ALTER TABLE checkins ADD COLUMN session_name BLOB NOT NULL DEFAULT '';
UPDATE store_meta SET value = 'tvx-store 2' WHERE key = 'schema';
)sql";
// Stores of the second schema keep no table of check-outs; opening one for writing adds it.
constexpr const char* kSecondSchemaVersion = "tvx-store 2";
// Who holds each object that a check-in kept checked out, and since when.
constexpr const char* kCheckouts =
    "checkouts(obj_id BLOB PRIMARY KEY, key_digest BLOB NOT NULL, session_name BLOB NOT NULL, "
    "since TEXT NOT NULL)";
// The check-outs that an older store's check-ins kept: each object whose latest check-in kept it
// is held by that check-in's session, since the first check-in of that session's unbroken run of
// keeping ones. Such a check-in names its session by name alone; when no one session has that
// name, the digest is empty and matches no session. Names are compared as bytes: a session's
// default name and an upgrade's empty ones are stored as text, the client's as blobs.
constexpr const char* kKeptCheckouts = R"sql(
SELECT c.obj_id AS obj_id,
  COALESCE((SELECT CASE WHEN COUNT(*) = 1 THEN MAX(s.key_digest) END FROM sessions s
            WHERE CAST(s.name AS BLOB) = CAST(c.session_name AS BLOB)), x'') AS key_digest,
  c.session_name AS session_name,
  (SELECT COALESCE(strftime('%Y-%m-%dT%H:%M:%SZ', f.checked_in_at), f.checked_in_at) FROM checkins f
   WHERE f.obj_id = c.obj_id AND f.version > COALESCE(
     (SELECT MAX(b.version) FROM checkins b WHERE b.obj_id = c.obj_id AND (b.keep_checked_out = 0
      OR CAST(b.session_name AS BLOB) <> CAST(c.session_name AS BLOB))), 0)
   ORDER BY f.version LIMIT 1) AS since
FROM checkins c
WHERE c.keep_checked_out <> 0 AND c.version = (SELECT MAX(l.version) FROM checkins l WHERE l.obj_id = c.obj_id)
)sql";
constexpr const char* kSchemaNowUpToDate = "UPDATE store_meta SET value = 'tvx-store 3' WHERE key = 'schema'";
// A store of the first schema as a reader sees it: the columns that an upgrade adds, with the
// values it gives them.
constexpr const char* kReadFirstSchema = R"sql(
CREATE TEMP VIEW sessions AS
  SELECT key_digest, created_at, opened, revoked, '' AS name FROM main.sessions;
CREATE TEMP VIEW checkins AS
  SELECT obj_id, version, mode, comment, keep_checked_out, checked_in_at, '' AS session_name
  FROM main.checkins;
)sql";

constexpr const char* kSchema = R"sql(
CREATE TABLE store_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE objects(
  obj_id BLOB NOT NULL UNIQUE,
  parent_id BLOB NOT NULL,
  obj_name BLOB NOT NULL,
  data_type BLOB NOT NULL);
CREATE INDEX objects_by_parent ON objects(parent_id, data_type, obj_name);
CREATE INDEX objects_by_type ON objects(data_type, obj_name);
CREATE INDEX objects_by_name ON objects(obj_name);
CREATE TABLE sessions(
  key_digest BLOB PRIMARY KEY,
  created_at TEXT NOT NULL,
  opened INTEGER NOT NULL DEFAULT 0,
  revoked INTEGER NOT NULL DEFAULT 0,
  name BLOB NOT NULL DEFAULT '');
CREATE TABLE checkins(
  obj_id BLOB NOT NULL,
  version INTEGER NOT NULL,
  mode BLOB NOT NULL,
  comment BLOB NOT NULL,
  keep_checked_out INTEGER NOT NULL,
  checked_in_at TEXT NOT NULL,
  session_name BLOB NOT NULL DEFAULT '',
  PRIMARY KEY(obj_id, version));
)sql";

// Whether this user may write the file or folder, as the system decides when it is opened: its
// owner, group and access lists, not the owner's bit alone. Windows' _waccess reads the read-only
// attribute of a file and finds every folder writable.
bool mayWrite(const std::string& path)
{
#if defined(_WIN32)
    return _waccess(qelext::toWide(path).c_str(), 2) == 0;
#else
    return access(path.c_str(), W_OK) == 0;
#endif
}

bool fileExists(const std::string& path, bool& writable)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(qelext::pathOf(path), error);
    if (error || !std::filesystem::exists(status)) {
        return false;
    }
    // A file that no one may write stays read-only for the superuser too, whom access() lets
    // through: a store made read-only stays so.
    constexpr auto anyWrite = std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                              std::filesystem::perms::others_write;
    writable = mayWrite(path) && (status.permissions() & anyWrite) != std::filesystem::perms::none;
    return true;
}

// The folder that holds the store, as UTF-8: "." for a bare file name.
std::string folderOf(const std::string& path)
{
    const std::filesystem::path folder = qelext::pathOf(path).parent_path();
    return folder.empty() ? std::string(".") : qelext::utf8Of(folder);
}

bool folderWritable(const std::string& path)
{
    std::error_code error;
    // A folder that cannot be seen at all is left to SQLite's own sentence.
    return !std::filesystem::exists(qelext::pathOf(folderOf(path)), error) || mayWrite(folderOf(path));
}

// Where SQLite cannot make the store's -wal and -shm files, nothing can be read either.
StoreError folderRefusal(const std::string& path)
{
    return StoreError(
        "Cannot use the store " + path + ": the store's folder " + folderOf(path) +
        " is not writable for this user, and SQLite keeps its -wal and -shm files beside the "
        "store; make the folder writable for this user, or copy the store to a folder that is.");
}

// Whether the disk that holds the store has next to no room left: a write that fails there
// fails for want of room, whatever error SQLite gives it (growing the -shm file reports an I/O
// error, not a full disk). SQLite writes a page or a 32 KiB -shm region at a time.
bool diskFull(const std::string& path)
{
    constexpr unsigned long long kRoom = 1024ULL * 1024;
#if defined(_WIN32)
    ULARGE_INTEGER available{};
    return GetDiskFreeSpaceExW(qelext::toWide(folderOf(path)).c_str(), &available, nullptr, nullptr) != 0 &&
           available.QuadPart < kRoom;
#else
    struct statvfs disk {};
    return statvfs(folderOf(path).c_str(), &disk) == 0 &&
           static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < kRoom;
#endif
}

// Names that SQLite would not open as a file of that name: a temporary database, an in-memory
// one, or a URI.
void refuseNonFile(const std::string& path)
{
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) {
        throw StoreError("Cannot use " + tvxstore::quoted(path) +
                         " as a store: name a file, such as tvx-store.db.");
    }
}

// Removes what a failed init made: the file and SQLite's companions.
void removeCreated(const std::string& path)
{
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::remove(qelext::pathOf(path + suffix), ignored);
    }
}

// A whole number from the environment, or fallback when it is unset or not one.
long numberSetting(const char* name, long fallback)
{
    const std::optional<std::string> setting = qelext::environmentVariable(name);
    if (setting && !setting->empty() && setting->find_first_not_of("0123456789") == std::string::npos &&
        setting->size() < 10) {
        return std::stol(*setting);
    }
    return fallback;
}

// How long a call waits for another writer before it reports the store busy; TVX_BUSY_TIMEOUT_MS
// overrides it.
std::chrono::milliseconds busyTimeout()
{
    return std::chrono::milliseconds(numberSetting("TVX_BUSY_TIMEOUT_MS", 30000));
}

}  // namespace

Statement::Statement(const Database& db, const std::string& sql) : db_(db)
{
    if (sqlite3_prepare_v3(db.handle(), sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement_, nullptr) != SQLITE_OK) {
        throw db.failure("refused a query");
    }
}

Statement::~Statement()
{
    sqlite3_finalize(statement_);
}

Statement& Statement::bind(int index, std::string_view bytes)
{
    // A zero-length blob still needs a non-null pointer to count as a value rather than NULL.
    const char* data = bytes.empty() ? "" : bytes.data();
    sqlite3_bind_blob(statement_, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindBorrowed(int index, std::string_view bytes)
{
    const char* data = bytes.empty() ? "" : bytes.data();
    sqlite3_bind_blob(statement_, index, data, static_cast<int>(bytes.size()), SQLITE_STATIC);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

bool Statement::step()
{
    const int status = sqlite3_step(statement_);
    if (status == SQLITE_ROW) {
        return true;
    }
    if (status == SQLITE_DONE) {
        return false;
    }
    throw db_.failure("refused a query");
}

std::string Statement::text(int column) const
{
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data == nullptr ? std::string()
                           : std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

void Statement::reset()
{
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

void Statement::rewind()
{
    sqlite3_reset(statement_);
}

Database::Database(const std::string& given, Open mode)
    : busyTimeout_(busyTimeout()), jitter_(std::random_device{}())
{
    refuseNonFile(given);
    // Every message names the store by its full path: a relative one says nothing of the folder.
    path_ = qelext::absolutePath(given);
    const std::string& path = path_;
    bool writable = true;
    const bool exists = fileExists(path, writable);
    if (mode != Open::Create && !exists) {
        throw StoreError(
            "The store " + path +
            " does not exist; point TVX_STORE (or tvx-store's --store) at the store you made, or "
            "create this one with tvx-store --store \"" +
            path + "\" init.");
    }
    if (mode == Open::Create && exists) {
        throw StoreError("The store " + path + " exists already; remove it first to start afresh.");
    }
    std::error_code noFolder;
    if (mode == Open::Create && !std::filesystem::is_directory(qelext::pathOf(folderOf(path)), noFolder)) {
        throw StoreError(
            "Cannot create the store " + path + ": the folder " + folderOf(path) +
            " does not exist; create the folder first, or name a store in a folder that exists.");
    }
    if (!folderWritable(path)) {
        throw folderRefusal(path);
    }
    readOnly_ = !writable;
    reading_ = readOnly_ || mode == Open::Read;
    int flags = reading_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (mode == Open::Create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        if (mode == Open::Create) {
            removeCreated(path);
        }
        throw StoreError("Cannot open the store " + path + ": " + reason + ".");
    }
    sqlite3_extended_result_codes(db_, 1);
    // Short, jittered waits instead of SQLite's growing ones: waiting writers take turns instead
    // of one of them starving while another commits again and again.
    sqlite3_busy_handler(db_, &Database::onBusy, this);
    try {
        if (mode == Open::Create) {
            exec("PRAGMA journal_mode=WAL");
            exec("BEGIN");
            exec(kSchema);
            exec((std::string("CREATE TABLE ") + kCheckouts).c_str());
            prepare("INSERT INTO store_meta(key, value) VALUES ('schema', ?1)")
                .bind(1, kSchemaVersion)
                .step();
            exec("COMMIT");
        } else {
            const std::string version = schemaVersion();
            const bool older = version == kFirstSchemaVersion || version == kSecondSchemaVersion;
            if (older && !reading_) {
                transaction(*this, [&] {
                    // Read again under the write lock: another program that opened the store at
                    // the same time may have brought it up to date meanwhile.
                    const std::string now = schemaVersion();
                    if (now == kFirstSchemaVersion) {
                        exec(kUpgradeFromFirstSchema);
                    }
                    if (now == kFirstSchemaVersion || now == kSecondSchemaVersion) {
                        exec((std::string("CREATE TABLE ") + kCheckouts).c_str());
                        exec((std::string("INSERT INTO checkouts(obj_id, key_digest, session_name, since)") +
                              kKeptCheckouts)
                                 .c_str());
                        exec(kSchemaNowUpToDate);
                    }
                });
            } else if (older) {
                // A reader leaves the file as it is and sees what an upgrade would make of it.
                if (version == kFirstSchemaVersion) {
                    exec(kReadFirstSchema);
                }
                exec((std::string("CREATE TEMP VIEW checkouts AS") + kKeptCheckouts).c_str());
            } else if (version != kSchemaVersion) {
                // A later tvx-store's schema is named as such: the data is there, for that version.
                const std::string prefix = "tvx-store ";
                const std::string number = version.rfind(prefix, 0) == 0 ? version.substr(prefix.size()) : "";
                if (!number.empty() && number.size() < 6 &&
                    number.find_first_not_of("0123456789") == std::string::npos &&
                    std::stoi(number) > std::stoi(std::string(kSchemaVersion).substr(prefix.size()))) {
                    throw StoreError("The store " + path + " was written by a newer tvx-store (schema " +
                                     number + "); use that version or newer.");
                }
                throw StoreError("The store " + path +
                                 " does not hold a TVX store; create one with tvx-store init.");
            }
        }
        // Every acknowledged check-in must survive a crash or a power loss.
        exec("PRAGMA synchronous=FULL");
        // The read path: SQLite's page cache and a memory map of the file, in MiB.
        exec(("PRAGMA cache_size=-" + std::to_string(numberSetting("TVX_CACHE_MB", kCacheMiB) * 1024))
                 .c_str());
        exec(("PRAGMA mmap_size=" +
              std::to_string(static_cast<long long>(numberSetting("TVX_MMAP_MB", kMmapMiB)) * 1024 * 1024))
                 .c_str());
    } catch (...) {
        statements_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
        if (mode == Open::Create) {
            removeCreated(path);
        }
        throw;
    }
}

std::string Database::schemaVersion()
{
    try {
        Statement check(*this, "SELECT value FROM store_meta WHERE key = 'schema'");
        return check.step() ? check.text(0) : std::string();
    } catch (const StoreError&) {
        // No such table: some other database. Busy, damaged or unreadable: its own sentence.
        if ((sqlite3_errcode(db_) & 0xFF) != SQLITE_ERROR) {
            throw;
        }
        return {};
    }
}

void Database::requireWritable() const
{
    if (readOnly_) {
        throw StoreError("The store " + path_ + " is read-only; make the file writable to change it.");
    }
    if (reading_) {
        throw StoreError("The store " + path_ +
                         " was opened for reading only, so nothing can be changed in it; open it for "
                         "writing to change it.");
    }
}

int Database::onBusy(void* self, int attempt)
{
    auto& db = *static_cast<Database*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) {
        db.busySince_ = now;
    }
    if (now - db.busySince_ >= db.busyTimeout_) {
        return 0;
    }
    std::uniform_int_distribution<int> pause(200, 2000);
    std::this_thread::sleep_for(std::chrono::microseconds(pause(db.jitter_)));
    return 1;
}

Database::~Database()
{
    statements_.clear();
    sqlite3_close(db_);
}

void Database::exec(const char* sql)
{
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw failure("refused a change");
    }
}

Statement& Database::prepare(const std::string& sql)
{
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        found = statements_.emplace(sql, std::make_unique<Statement>(*this, sql)).first;
    }
    found->second->reset();
    return *found->second;
}

StoreError Database::failure(const char* what) const
{
    const int code = sqlite3_errcode(db_) & 0xFF;
    const std::string reason = sqlite3_errmsg(db_);
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        return StoreError(
            "The store " + path_ + " is busy: another program has held its lock for longer than " +
            (busyTimeout_.count() % 1000 == 0 ? std::to_string(busyTimeout_.count() / 1000) + " s"
                                              : std::to_string(busyTimeout_.count()) + " ms") +
            "; try again when it has finished.");
    }
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
        return StoreError("The store " + path_ + " is not an SQLite database or is damaged (" + reason +
                          "); restore it from a copy.");
    }
    if (code == SQLITE_READONLY && !folderWritable(path_)) {
        return folderRefusal(path_);
    }
    if (code == SQLITE_READONLY) {
        return StoreError("The store " + path_ + " is read-only (" + reason +
                          "); make the file writable to change it.");
    }
    if (code == SQLITE_FULL || (code == SQLITE_IOERR && diskFull(path_))) {
        return StoreError("The store " + path_ + " " + what + ": the disk is full; free some space.");
    }
    return StoreError("The store " + path_ + " " + what + ": " + reason + ".");
}

std::string defaultStorePath()
{
    const std::optional<std::string> path = qelext::environmentVariable("TVX_STORE");
    return path && !path->empty() ? *path : "tvx-store.db";
}

bool isAttribute(std::string_view name)
{
    for (const char* attribute : kAttributes) {
        if (name == attribute) {
            return true;
        }
    }
    return false;
}

std::string searchSql(const std::vector<std::string>& attributes, const std::vector<Condition>& conditions)
{
    auto checked = [](std::string_view name) {
        if (!isAttribute(name)) {
            throw std::invalid_argument(
                quoted(name) + " is not an attribute; use obj_id, parent_id, obj_name or data_type.");
        }
        return name;
    };
    if (conditions.empty()) {
        throw std::invalid_argument("a search needs at least one condition.");
    }
    std::string sql = "SELECT obj_id";
    for (const std::string& attribute : attributes) {
        sql += ", ";
        sql += checked(attribute);
    }
    sql += " FROM objects WHERE ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (conditions[i].pattern) {
            throw std::invalid_argument("this store matches values exactly, not as patterns.");
        }
        sql += i == 0 ? "" : " AND ";
        sql += checked(conditions[i].attribute);
        sql += " = ?" + std::to_string(i + 1);
    }
    return sql;
}

std::string quoted(std::string_view value)
{
    constexpr std::size_t kShown = 200;
    std::string text = "\"";
    std::size_t at = 0;
    while (at < value.size()) {
        std::uint32_t character = 0;
        const std::size_t length = qelext::utf8CharacterAt(value, at, character);
        if (at + std::max<std::size_t>(length, 1) > kShown) {
            break;
        }
        if (length == 0 || character < 0x20 || (character >= 0x7F && character <= 0x9F)) {
            // C0 and C1 controls (U+009B is a terminal's ESC [) and bytes that are no text.
            text += '?';
        } else if (character == '"') {
            // Doubled, as in SQL and CSV: no other character changes, backslashes included.
            text += "\"\"";
        } else {
            text.append(value.substr(at, length));
        }
        at += std::max<std::size_t>(length, 1);
    }
    return text + (at < value.size() ? "...\"" : "\"");
}

void addObject(Database& store, const Object& object)
{
    store.requireWritable();
    // An empty parent_id marks a top-level object, so an object of empty id is no one's parent.
    if (object.id.empty()) {
        throw StoreError(
            "An object's id is empty, and an empty parent_id marks a top-level object, so no object "
            "could name it as its parent; give it an id.");
    }
    if (object.id == object.parent) {
        throw StoreError(
            "The object " + tvxstore::quoted(object.id) +
            " names itself as its parent; name another, or an empty one for a top-level object.");
    }
    auto& insert =
        store.prepare("INSERT INTO objects(obj_id, parent_id, obj_name, data_type) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, object.id).bind(2, object.parent).bind(3, object.name).bind(4, object.type);
    try {
        insert.step();
    } catch (const StoreError&) {
        if (sqlite3_extended_errcode(store.handle()) == SQLITE_CONSTRAINT_UNIQUE) {
            throw StoreError("There is already an object with the id " + tvxstore::quoted(object.id) + ".");
        }
        throw;
    }
}

std::string addSession(Database& store, const std::string& name)
{
    store.requireWritable();
    std::string key = newSessionKey();
    store
        .prepare(
            "INSERT INTO sessions(key_digest, created_at, name) VALUES (?1, strftime('%Y-%m-%dT%H:%M:%SZ', "
            "'now'), CASE WHEN length(?2) > 0 THEN ?2 ELSE 'session of ' || strftime('%Y-%m-%dT%H:%M:%SZ', "
            "'now') END)")
        .bind(1, keyDigest(key))
        .bind(2, name)
        .step();
    return key;
}

bool objectExists(Database& store, const std::string& id)
{
    auto& exists = store.prepare("SELECT 1 FROM objects WHERE obj_id = ?1");
    const bool known = exists.bind(1, id).step();
    exists.reset();
    return known;
}

std::optional<Checkout> checkoutOf(Database& store, const std::string& id)
{
    auto& query = store.prepare("SELECT key_digest, session_name, since FROM checkouts WHERE obj_id = ?1");
    std::optional<Checkout> holder;
    if (query.bind(1, id).step()) {
        holder = Checkout{query.text(0), query.text(1), query.text(2)};
    }
    query.reset();
    return holder;
}

void recordCheckout(Database& store, const std::string& id, bool keep, const std::string& keyDigest,
                    const std::string& sessionName)
{
    if (!keep) {
        store.prepare("DELETE FROM checkouts WHERE obj_id = ?1").bind(1, id).step();
        return;
    }
    // The holder's own next keeping check-in leaves the time it first kept the object.
    store
        .prepare(
            "INSERT INTO checkouts(obj_id, key_digest, session_name, since) "
            "VALUES (?1, ?2, ?3, strftime('%Y-%m-%dT%H:%M:%SZ', 'now')) ON CONFLICT(obj_id) DO NOTHING")
        .bind(1, id)
        .bind(2, keyDigest)
        .bind(3, sessionName)
        .step();
}

std::optional<Checkout> releaseCheckout(Database& store, const std::string& id)
{
    std::optional<Checkout> holder;
    transaction(store, [&] {
        holder = checkoutOf(store, id);
        if (holder) {
            store.prepare("DELETE FROM checkouts WHERE obj_id = ?1").bind(1, id).step();
        }
    });
    return holder;
}

std::string checkedOutText(const std::string& id, const Checkout& holder)
{
    const std::string release = "release it with tvx-store release " + tvxstore::quoted(id) + ".";
    const std::string held = "Cannot check in: " + tvxstore::quoted(id) + " is checked out to the session " +
                             tvxstore::quoted(holder.sessionName) + " since " + holder.since;
    if (holder.keyDigest.empty()) {
        return held + ", which no one session of the store answers to; " + release;
    }
    return held + "; ask its holder to check it in, or " + release;
}

Revocation revokeSession(Database& store, const std::string& key)
{
    store.requireWritable();
    const std::string digest = keyDigest(key);
    store.prepare("UPDATE sessions SET revoked = 1 WHERE key_digest = ?1 AND revoked = 0")
        .bind(1, digest)
        .step();
    if (sqlite3_changes(store.handle()) != 0) {
        return Revocation::Revoked;
    }
    auto& known = store.prepare("SELECT 1 FROM sessions WHERE key_digest = ?1");
    const bool found = known.bind(1, digest).step();
    known.reset();
    return found ? Revocation::AlreadyRevoked : Revocation::Unknown;
}

#if defined(_WIN32)
namespace {
bool randomBytes(unsigned char* bytes, std::size_t size)
{
    return BCRYPT_SUCCESS(
        BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}
}  // namespace
#else
namespace {
bool randomBytes(unsigned char* bytes, std::size_t size)
{
    return RAND_bytes(bytes, static_cast<int>(size)) == 1;
}
}  // namespace
#endif

std::string keyDigest(const std::string& key)
{
    std::optional<std::string> digest = qelext::sha256(key);
    if (!digest) {
        throw StoreError("Cannot compute a session key digest.");
    }
    return *digest;
}

std::string newSessionKey()
{
    std::array<unsigned char, 32> bytes{};
    if (!randomBytes(bytes.data(), bytes.size())) {
        throw StoreError("Cannot draw random bytes for a session key.");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char byte : bytes) {
        key += kHex[byte >> 4];
        key += kHex[byte & 0x0F];
    }
    return key;
}

}  // namespace tvxstore

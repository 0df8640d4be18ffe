// TVXExtAPI backed by a store file: the client library that a host loads in place of the
// vendor's when there is no data-management server.
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

#include "ClientSide.h"
#include "Store.h"
#include "TVXExtAPI.h"

namespace TVXExtAPI {

const std::string Session::CIVERSION_RUP = "RUP";

namespace {

// What the stand-in knows of a live Session, kept beside it.
struct SessionState {
    // Opened for reading until the session first changes the store: only a session that writes
    // brings a store of an earlier schema up to date.
    std::unique_ptr<tvxstore::Database> store;
    bool attached = false;
    // Revoked while attached: every later call answers with the revocation, as a server does,
    // until the session attaches again.
    bool revoked = false;
    // The attached session, by its key's digest, and its name for the check-ins it records.
    std::string keyDigest;
    std::string name;
    // The store's data version when the session was last seen not revoked: while no other
    // connection has committed since, it cannot have been revoked.
    std::int64_t checkedVersion = -1;
    // The statements of the searches asked so far, by their shape (the attributes asked for and
    // the attributes of the conditions), so that a repeated search builds no query text.
    struct Shape {
        std::vector<std::string> attributes;
        std::vector<std::string> conditions;
        tvxstore::Statement* statement;
    };
    std::vector<Shape> shapes;
};

qelext::client::StatesBeside<SessionState>& states()
{
    return qelext::client::statesOfThisLibrary<SessionState>();
}

constexpr int kStatusOk = 0;
constexpr int kStatusStoreUnavailable = 500;
constexpr int kStatusNotAttached = 401;
constexpr int kStatusUnknownKey = 403;
constexpr int kStatusRevokedKey = 410;
constexpr int kStatusBadRequest = 400;
constexpr int kStatusNotFound = 404;
constexpr int kStatusCheckedOut = 409;
constexpr int kStatusAlreadyOpen = 1000;

Result success()
{
    return qelext::client::makeResult(kStatusOk, "", true);
}
Result failure(int status, const std::string& message)
{
    return qelext::client::makeResult(status, message, false);
}

// The store's data version as of this connection's latest read: it changes whenever another
// connection has committed since. Unlike PRAGMA data_version it starts no transaction of its own,
// so asking costs nothing beyond the read that was made anyway.
std::int64_t dataVersion(tvxstore::Database& store)
{
    unsigned int version = 0;
    sqlite3_file_control(store.handle(), "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}

Result revokedKey()
{
    return failure(kStatusRevokedKey, "The session key was revoked; ask for a new one.");
}

// Whether the session of that key digest is revoked or gone from the store.
bool isRevoked(tvxstore::Database& store, const std::string& keyDigest)
{
    auto& query = store.prepare("SELECT revoked FROM sessions WHERE key_digest = ?1");
    const bool revoked = !query.bind(1, keyDigest).step() || query.integer(0) != 0;
    query.reset();
    return revoked;
}

std::optional<Result> refuseIfRevoked(SessionState& state)
{
    tvxstore::Database& store = *state.store;
    const std::int64_t version = dataVersion(store);
    if (version == state.checkedVersion) {
        return std::nullopt;
    }
    if (isRevoked(store, state.keyDigest)) {
        // A real server refuses every call after a revocation; so does this session.
        state.attached = false;
        state.revoked = true;
        return revokedKey();
    }
    state.checkedVersion = version;
    return std::nullopt;
}

// The store, opened for writing where it is not yet. A read-only file stays as it is: every change
// is refused with its own sentence.
tvxstore::Database& forWriting(SessionState& state)
{
    if (state.store->forReading() && !state.store->readOnly()) {
        auto writer =
            std::make_unique<tvxstore::Database>(state.store->path(), tvxstore::Database::Open::Existing);
        // The statements kept so far belong to the connection that goes.
        state.shapes.clear();
        state.store = std::move(writer);
        state.checkedVersion = -1;
    }
    return *state.store;
}

}  // namespace

Session::Session()
{
    states().add(this);
}

Session::~Session()
{
    states().remove(this);
}

Result Session::attach(const std::string& sessionKey)
{
    SessionState& state = states().of(this);
    try {
        if (!state.store) {
            state.store = std::make_unique<tvxstore::Database>(tvxstore::defaultStorePath(),
                                                               tvxstore::Database::Open::Read);
        }
        const std::string digest = tvxstore::keyDigest(sessionKey);
        // A plain read first: an open session needs no write, so readers never wait for writers,
        // and a read-only store still serves a valid key.
        auto lookup = [&](tvxstore::Database& store, std::optional<Result>& outcome) {
            auto& query = store.prepare("SELECT opened, revoked, name FROM sessions WHERE key_digest = ?1");
            const bool found = query.bind(1, digest).step();
            const bool opened = found && query.integer(0) != 0;
            const bool revoked = found && query.integer(1) != 0;
            state.name = found ? query.text(2) : std::string();
            query.reset();
            if (!found) {
                // A key that is empty, or still ends in the line break of the file it was read from,
                // is told as such: no key of the store is either.
                std::string why = "The session key is not known to the store " + store.path() +
                                  "; make one with tvx-store new-session.";
                if (sessionKey.empty()) {
                    why =
                        "The session key is empty; set sessionKey to a key that tvx-store new-session made.";
                } else if (sessionKey.back() == '\n' || sessionKey.back() == '\r') {
                    why = "The session key ends in a line break, which no key of the store " + store.path() +
                          " does; drop the line break it was read with.";
                }
                outcome = failure(kStatusUnknownKey, why);
            } else if (revoked) {
                outcome = revokedKey();
            } else if (opened) {
                outcome = failure(kStatusAlreadyOpen, "The session is already open.");
            }
            return found && !revoked && !opened;
        };
        std::optional<Result> outcome;
        if (lookup(*state.store, outcome)) {
            if (state.store->readOnly()) {
                // Nothing can be recorded in a read-only store; reading is all it allows anyway.
                outcome = success();
            } else {
                tvxstore::Database& store = forWriting(state);
                tvxstore::transaction(store, [&] {
                    if (lookup(store, outcome)) {
                        store.prepare("UPDATE sessions SET opened = 1 WHERE key_digest = ?1")
                            .bind(1, digest)
                            .step();
                        outcome = success();
                    }
                });
            }
        }
        if (*outcome || outcome->status == kStatusAlreadyOpen) {
            state.attached = true;
            state.revoked = false;
            state.keyDigest = digest;
            state.checkedVersion = dataVersion(*state.store);
        }
        return *outcome;
    } catch (const tvxstore::StoreError& error) {
        state.shapes.clear();
        state.store.reset();
        return failure(kStatusStoreUnavailable, error.what());
    }
}

Result Session::checkIn(const std::string& objectId, bool keepCheckedOut, const std::string& versionMode,
                        const std::string& comment, const AttributeList& attributes)
{
    SessionState& state = states().of(this);
    if (state.revoked) {
        return revokedKey();
    }
    if (!state.attached) {
        return failure(kStatusNotAttached, "Cannot check in: the session is not attached.");
    }
    if (!attributes.empty()) {
        return failure(kStatusBadRequest, "Cannot check in: this store records no extra attributes.");
    }
    try {
        tvxstore::Database& store = forWriting(state);
        bool known = false;
        bool revoked = false;
        std::optional<tvxstore::Checkout> heldByAnother;
        tvxstore::transaction(store, [&] {
            // Inside the write transaction, so that no revocation can slip in between.
            revoked = isRevoked(store, state.keyDigest);
            if (revoked) {
                return;
            }
            auto& exists = store.prepare("SELECT 1 FROM objects WHERE obj_id = ?1");
            known = exists.bind(1, objectId).step();
            exists.reset();
            if (!known) {
                return;
            }
            heldByAnother = tvxstore::checkoutOf(store, objectId);
            if (heldByAnother && heldByAnother->keyDigest == state.keyDigest) {
                heldByAnother.reset();
            }
            if (heldByAnother) {
                return;
            }
            store
                .prepare(
                    "INSERT INTO checkins(obj_id, version, mode, comment, keep_checked_out, checked_in_at, "
                    "session_name) "
                    "SELECT ?1, COALESCE(MAX(version), 0) + 1, ?2, ?3, ?4, "
                    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?5 FROM checkins WHERE obj_id = ?1")
                .bind(1, objectId)
                .bind(2, versionMode)
                .bind(3, comment)
                .bind(4, std::int64_t{keepCheckedOut ? 1 : 0})
                .bind(5, state.name)
                .step();
            tvxstore::recordCheckout(store, objectId, keepCheckedOut, state.keyDigest, state.name);
        });
        if (revoked) {
            state.attached = false;
            state.revoked = true;
            return revokedKey();
        }
        if (!known) {
            return failure(kStatusNotFound,
                           "Cannot check in: there is no object " + tvxstore::quoted(objectId) + ".");
        }
        if (heldByAnother) {
            return failure(kStatusCheckedOut, tvxstore::checkedOutText(objectId, *heldByAnother));
        }
        return success();
    } catch (const tvxstore::StoreError& error) {
        return failure(kStatusStoreUnavailable, error.what());
    }
}

Result Session::search(const std::vector<std::string>& attributes,
                       const std::vector<Restriction>& restrictions, std::vector<SearchResultRow>& rows)
{
    SessionState& state = states().of(this);
    if (state.revoked) {
        return revokedKey();
    }
    if (!state.attached) {
        return failure(kStatusNotAttached, "Cannot search: the session is not attached.");
    }
    tvxstore::Statement* statement = nullptr;
    for (const SessionState::Shape& shape : state.shapes) {
        if (shape.attributes == attributes && shape.conditions.size() == restrictions.size() &&
            std::equal(shape.conditions.begin(), shape.conditions.end(), restrictions.begin(),
                       [](const std::string& attribute, const Restriction& restriction) {
                           return !restriction.pattern && attribute == restriction.attribute;
                       })) {
            statement = shape.statement;
            break;
        }
    }
    try {
        if (statement == nullptr) {
            std::vector<tvxstore::Condition> conditions;
            conditions.reserve(restrictions.size());
            std::vector<std::string> names;
            for (const Restriction& restriction : restrictions) {
                conditions.push_back({restriction.attribute, restriction.pattern});
                names.push_back(restriction.attribute);
            }
            const std::string sql = tvxstore::searchSql(attributes, conditions);
            statement = &state.store->prepare(sql);
            state.shapes.push_back({attributes, std::move(names), statement});
        }
    } catch (const std::invalid_argument& error) {
        return failure(kStatusBadRequest, std::string("Cannot search: ") + error.what());
    } catch (const tvxstore::StoreError& error) {
        return failure(kStatusStoreUnavailable, error.what());
    }
    try {
        auto& query = *statement;
        query.rewind();
        // The caller's values outlive the steps below, and every later use binds its own first.
        for (std::size_t i = 0; i < restrictions.size(); ++i) {
            query.bindBorrowed(static_cast<int>(i + 1), restrictions[i].value);
        }
        const std::size_t before = rows.size();
        while (query.step()) {
            SearchResultRow row;
            row.objectId = query.text(0);
            row.properties.reserve(attributes.size());
            for (std::size_t a = 0; a < attributes.size(); ++a) {
                row.properties.push_back(qelext::client::makeProperty(
                    attributes[a], query.text(static_cast<int>(a + 1)), attributes[a]));
            }
            rows.push_back(std::move(row));
        }
        // Checked after the read, against the version that the read saw: a revocation made before
        // it is caught, and none can slip in between.
        if (std::optional<Result> refused = refuseIfRevoked(state)) {
            rows.resize(before);
            return *refused;
        }
        return success();
    } catch (const tvxstore::StoreError& error) {
        return failure(kStatusStoreUnavailable, error.what());
    }
}

}  // namespace TVXExtAPI

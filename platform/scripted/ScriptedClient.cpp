/*
 * Answers the client library's Session calls from a script that tests fill in beforehand. Each
 * constructor, attach, checkIn or search takes the next queued Outcome for its kind of call from
 * the one shared Script, and deliver turns it into a returned Result or a thrown exception. Calls
 * are recorded before their outcome is taken, so one that throws still shows up. Outcomes must be
 * queued before the call they are meant for, since an empty queue means success.
 */
#include "ScriptedClient.h"

#include <stdexcept>
#include <utility>

#include "ClientSide.h"

namespace TVXExtAPI {

// The library's own text, set by the build (QELEXT_SCRIPTED_VERSION_MODE): no caller may rely on it.
const std::string Session::CIVERSION_RUP = QELEXT_SCRIPTED_VERSION_MODE;

}  // namespace TVXExtAPI

namespace scripted {

Outcome Outcome::ok()
{
    return Outcome{};
}

// The kind stays Return, so a failure reaches the plug-in as a Result that converts to false, not
// as an exception.
Outcome Outcome::fail(int status, const std::string& message)
{
    Outcome outcome;
    outcome.result = qelext::client::makeResult(status, message, false);
    return outcome;
}

// Keeps the default successful result, so only the rows differ from ok().
Outcome Outcome::found(std::vector<TVXExtAPI::SearchResultRow> rows)
{
    Outcome outcome;
    outcome.rows = std::move(rows);
    return outcome;
}

Outcome Outcome::throwsStandard(std::string what, Standard standard)
{
    Outcome outcome;
    outcome.kind = Kind::ThrowStandard;
    outcome.standard = standard;
    outcome.text = std::move(what);
    return outcome;
}

Outcome Outcome::throwsForeign(std::string text)
{
    Outcome outcome;
    outcome.kind = Kind::ThrowForeign;
    outcome.text = std::move(text);
    return outcome;
}

TVXExtAPI::SearchResultRow row(std::string objectId,
                               const std::vector<std::pair<std::string, std::string>>& properties)
{
    TVXExtAPI::SearchResultRow result;
    result.objectId = std::move(objectId);
    for (const auto& [name, value] : properties) {
        // displayName is filled so that a plug-in reading it instead of value would show.
        result.properties.push_back(qelext::client::makeProperty(name, value, "display:" + name));
    }
    return result;
}

// Takes no lock, so no other thread may be using a Session meanwhile. The attached numbers must go
// together with the counter: otherwise a new session 1 would count as attached because an earlier
// session 1 was.
void Script::reset()
{
    clearOutcomes();
    clearCalls();
    std::vector<int>().swap(attached_);
    sessions_ = 0;
    onDestroy = nullptr;
    recording = true;
}

void Script::clearOutcomes()
{
    // Swapping with an empty temporary gives the memory back, where clear() may keep it.
    std::deque<Outcome>().swap(construct_);
    std::deque<Outcome>().swap(attach_);
    std::deque<Outcome>().swap(checkIn_);
    std::deque<Outcome>().swap(search_);
    std::vector<Outcome>().swap(repeatedSearches_);
    nextRepeated_ = 0;
}

void Script::repeatSearches(std::vector<Outcome> outcomes)
{
    repeatedSearches_ = std::move(outcomes);
    nextRepeated_ = 0;
}

// Leaves the attached sessions and the numbering alone, so attachSucceeded still answers for
// earlier sessions and the next Session continues the count.
void Script::clearCalls()
{
    std::vector<RecordedCall>().swap(calls_);
}

bool Script::attachSucceeded(int session) const
{
    for (int attached : attached_) {
        if (attached == session) {
            return true;
        }
    }
    return false;
}

void Script::onConstruct(Outcome outcome)
{
    construct_.push_back(std::move(outcome));
}
void Script::onAttach(Outcome outcome)
{
    attach_.push_back(std::move(outcome));
}
void Script::onCheckIn(Outcome outcome)
{
    checkIn_.push_back(std::move(outcome));
}
void Script::onSearch(Outcome outcome)
{
    search_.push_back(std::move(outcome));
}

std::vector<RecordedCall> Script::callsOf(Call call) const
{
    std::vector<RecordedCall> matching;
    for (const RecordedCall& recorded : calls_) {
        if (recorded.call == call) {
            matching.push_back(recorded);
        }
    }
    return matching;
}

// Picks and removes the outcome under one lock, so two threads never receive the same queued one.
Outcome Script::next(Call call)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Outcome>* queue = nullptr;
    switch (call) {
        case Call::Construct: queue = &construct_; break;
        case Call::Attach: queue = &attach_; break;
        case Call::CheckIn: queue = &checkIn_; break;
        case Call::Search: queue = &search_; break;
        // Destructors have no queue, and ~Session never asks for an outcome.
        case Call::Destruct: return Outcome::ok();
    }
    if (queue->empty()) {
        if (call == Call::Search && !repeatedSearches_.empty()) {
            // Returns a copy, so the list stays whole for the next round: with two outcomes,
            // searches get the first, the second, then the first again. Queued search outcomes are
            // used up before this is reached.
            return repeatedSearches_[nextRepeated_++ % repeatedSearches_.size()];
        }
        return Outcome::ok();
    }
    Outcome outcome = std::move(queue->front());
    queue->pop_front();
    return outcome;
}

Script& script()
{
    // Several threads may make the first call: a host may run two objects on two threads.
    return qelext::lastingInstance<Script>();
}

namespace {

// What the script knows of a live Session: its number.
struct SessionState {
    int number = 0;
};

qelext::client::StatesBeside<SessionState>& states()
{
    return qelext::client::statesOfThisLibrary<SessionState>();
}

// Needs the entry that the constructor added, so it must be called before the destructor removes
// it.
int numberOf(const TVXExtAPI::Session* session)
{
    return states().of(session).number;
}

// Throws what the outcome asks for, or hands back its Result.
TVXExtAPI::Result deliver(const Outcome& outcome)
{
    switch (outcome.kind) {
        case Outcome::Kind::ThrowStandard:
            switch (outcome.standard) {
                case Outcome::Standard::LengthError: throw std::length_error(outcome.text);
                case Outcome::Standard::Derived: throw DerivedError(outcome.text);
                // Leaves the inner switch for the runtime_error thrown below it.
                case Outcome::Standard::RuntimeError: break;
            }
            throw std::runtime_error(outcome.text);
        case Outcome::Kind::ThrowForeign: throw ForeignError{outcome.text};
        case Outcome::Kind::Return: break;
    }
    return outcome.result;
}

}  // namespace

}  // namespace scripted

namespace TVXExtAPI {

using scripted::Call;
using scripted::RecordedCall;
using scripted::script;

Session::Session()
{
    const int number = script().newSessionNumber();
    // Registered before anything can be scripted to throw. A construction that fails still uses up
    // its number, so the Session after a failed first one is number 2.
    scripted::states().add(this).number = number;
    try {
        RecordedCall recorded;
        recorded.call = Call::Construct;
        recorded.session = number;
        script().record(recorded);
        scripted::deliver(script().next(Call::Construct));
    } catch (...) {
        // No destructor runs for an object whose constructor threw.
        scripted::states().remove(this);
        throw;
    }
}

Session::~Session()
{
    if (script().onDestroy) {
        script().onDestroy();
    }
    RecordedCall recorded;
    recorded.call = Call::Destruct;
    // Read before the entry is removed, as the number is found only through it.
    recorded.session = scripted::numberOf(this);
    scripted::states().remove(this);
    script().record(recorded);
}

Result Session::attach(const std::string& sessionKey)
{
    if (script().recording) {
        RecordedCall recorded;
        recorded.call = Call::Attach;
        recorded.session = scripted::numberOf(this);
        recorded.sessionKey = sessionKey;
        script().record(std::move(recorded));
    }
    Result result = scripted::deliver(script().next(Call::Attach));
    // Status 1000 counts as attached even when the Result converts to false: fail(1000, "") marks
    // the session, fail(5, "") does not.
    if (result || result.status == 1000) {
        // Marked before returning, so that an allocation failure here means no attachment.
        script().markAttached(scripted::numberOf(this));
    }
    return result;
}

Result Session::checkIn(const std::string& objectId, bool keepCheckedOut, const std::string& versionMode,
                        const std::string& comment, const AttributeList& attributes)
{
    if (script().recording) {
        RecordedCall recorded;
        recorded.call = Call::CheckIn;
        recorded.session = scripted::numberOf(this);
        recorded.objectId = objectId;
        recorded.keepCheckedOut = keepCheckedOut;
        recorded.versionMode = versionMode;
        // Compares addresses, not texts: a caller's own string with the same characters gives
        // false, which shows whether the library's constant itself was passed.
        recorded.versionModeIsLibraryConstant = &versionMode == &CIVERSION_RUP;
        recorded.comment = comment;
        recorded.attributeCount = attributes.size();
        recorded.attributeList = attributes;
        script().record(std::move(recorded));
    }
    return scripted::deliver(script().next(Call::CheckIn));
}

Result Session::search(const std::vector<std::string>& attributes,
                       const std::vector<Restriction>& restrictions, std::vector<SearchResultRow>& rows)
{
    if (script().recording) {
        RecordedCall recorded;
        recorded.call = Call::Search;
        recorded.session = scripted::numberOf(this);
        recorded.attributes = attributes;
        recorded.restrictions = restrictions;
        recorded.rowsOnEntry = rows.size();
        script().record(std::move(recorded));
    }
    scripted::Outcome outcome = script().next(Call::Search);
    // Comes before the rows are added, so a search that throws leaves the caller's rows untouched.
    Result result = scripted::deliver(outcome);
    // Appends and never clears: with 2 rows on entry and 3 in the outcome, the caller ends with 5
    // and rowsOnEntry is 2. Rows set on a failing outcome are handed over too.
    rows.insert(rows.end(), outcome.rows.begin(), outcome.rows.end());
    return result;
}

}  // namespace TVXExtAPI

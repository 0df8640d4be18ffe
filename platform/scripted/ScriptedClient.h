// Control side of the scripted TVXExtAPI: tests script each call's outcome and read back every
// call the plug-in made, constructor and destructor included, with its arguments.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ClientSide.h"
#include "TVXExtAPI.h"

#if defined(_MSC_VER)
// The exported control classes hold standard-library members; every module shares one runtime.
#pragma warning(push)
#pragma warning(disable : 4251)
#endif

namespace scripted {

// Thrown by the scripted client when a test asks for an exception outside the std::exception
// family.
struct ForeignError {
    std::string text;
};

// A std::exception that is neither a runtime_error nor a logic_error.
struct DerivedError : std::exception {
    explicit DerivedError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

enum class Call { Construct, Destruct, Attach, CheckIn, Search };

struct RecordedCall {
    Call call = Call::Construct;
    int session = 0;  // 1 for the first Session built since reset(), 2 for the second, ...

    std::string sessionKey;  // Attach

    std::string objectId;  // CheckIn
    bool keepCheckedOut = false;
    std::string versionMode;
    bool versionModeIsLibraryConstant = false;
    std::string comment;
    std::size_t attributeCount = 0;
    TVXExtAPI::AttributeList attributeList;

    std::vector<std::string> attributes;  // Search
    std::vector<TVXExtAPI::Restriction> restrictions;
    std::size_t rowsOnEntry = 0;
};

struct TVXEXTAPI_API Outcome {
    enum class Kind { Return, ThrowStandard, ThrowForeign };
    // Which member of the std::exception family a ThrowStandard outcome throws.
    enum class Standard { RuntimeError, LengthError, Derived };

    Kind kind = Kind::Return;
    TVXExtAPI::Result result = qelext::client::makeResult(0, "", true);
    std::vector<TVXExtAPI::SearchResultRow> rows;
    std::string text;  // what() of a thrown exception
    Standard standard = Standard::RuntimeError;

    static Outcome ok();
    static Outcome fail(int status, const std::string& message);
    // A successful search that returns these rows.
    static Outcome found(std::vector<TVXExtAPI::SearchResultRow> rows);
    static Outcome throwsStandard(std::string what, Standard standard = Standard::RuntimeError);
    static Outcome throwsForeign(std::string text);
};

// A row with the given id and (name, value) properties.
TVXEXTAPI_API TVXExtAPI::SearchResultRow row(
    std::string objectId, const std::vector<std::pair<std::string, std::string>>& properties = {});

class TVXEXTAPI_API Script {
public:
    // Forgets every scripted outcome and recorded call, and restarts session numbering. Frees
    // all the memory the script held, so that a test can count what the plug-in leaves behind.
    void reset();
    void clearOutcomes();
    void clearCalls();

    // Queue one outcome for the next call of that kind; an unscripted call succeeds, and an
    // unscripted search finds nothing.
    void onConstruct(Outcome outcome);
    void onAttach(Outcome outcome);
    void onCheckIn(Outcome outcome);
    void onSearch(Outcome outcome);

    // When the search queue is empty, searches answer these outcomes in turn, round and round.
    void repeatSearches(std::vector<Outcome> outcomes);

    // Calls are recorded only while this is true; benchmarks turn it off.
    bool recording = true;

    // Runs inside every Session destructor, before it is recorded.
    std::function<void()> onDestroy;

    const std::vector<RecordedCall>& calls() const { return calls_; }
    // Whether an attach on that session handed the plug-in a true Result or status 1000.
    bool attachSucceeded(int session) const;
    std::vector<RecordedCall> callsOf(Call call) const;

    // Used by the Session implementation; safe from several threads at once, as a host that
    // runs two plug-in objects on two threads calls them.
    Outcome next(Call call);
    void record(RecordedCall call)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    void markAttached(int session)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        attached_.push_back(session);
    }
    int newSessionNumber()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return ++sessions_;
    }

private:
    std::mutex mutex_;
    std::deque<Outcome> construct_;
    std::deque<Outcome> attach_;
    std::deque<Outcome> checkIn_;
    std::deque<Outcome> search_;
    std::vector<Outcome> repeatedSearches_;
    std::size_t nextRepeated_ = 0;
    std::vector<RecordedCall> calls_;
    std::vector<int> attached_;
    int sessions_ = 0;
};

// The one script shared by every Session in the process.
TVXEXTAPI_API Script& script();

}  // namespace scripted

#if defined(_MSC_VER)
#pragma warning(pop)
#endif

/*
 * Walks the lines once, in order, and stops at the first that breaks a rule. Reader checks what
 * all lines share, then sends a host operation's line to readHost and a client call to readCall.
 * Both test which answer fields are present before they look at the maps of operations, threads,
 * objects and sessions that earlier lines filled. A broken rule comes back as text, and empty text
 * means the line was kept. A call can be recorded before its session is found wrong, so a Reader
 * is not to be used after a breach.
 */
#include "TraceModel.h"

#include <map>
#include <utility>

namespace fuzz {

namespace {

// The owner of the sessions constructed outside any operation; objects are numbered from 1.
constexpr int kHost = 0;

// Making lasts from the begin of InitExtAPI to its end, which settles on Made or NotMade. Only a
// Made object can become Deleted, and no state leads back.
enum class ObjectState { Making, Made, NotMade, Deleted };
// A session that Threw keeps its number taken, though no later call may name it.
enum class SessionState { Made, Threw, Ended };

struct Session {
    SessionState state = SessionState::Made;
    int owner = 0;  // the object of the operation that constructed it, or kHost
};

// A whole number field, or nothing when the line lacks it or holds something else there.
std::optional<long long> numberOf(const nlohmann::json& line, const char* field)
{
    // An integer such as 3 passes; 3.0 and "3" count as nothing, like a missing field.
    const auto found = line.find(field);
    if (found == line.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    return found->get<long long>();
}

// A missing field and one that is not a string both give empty text, which matches no known name
// and so ends in the caller's refusal.
std::string textOf(const nlohmann::json& line, const char* field)
{
    const auto found = line.find(field);
    return found != line.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Presence alone counts: a field holding null or false is there too.
bool has(const nlohmann::json& line, const char* field)
{
    return line.find(field) != line.end();
}

class Reader {
public:
    explicit Reader(StructureReading& reading) : reading_(reading) {}

    // The rule the line breaks, or an empty text.
    std::string read(const nlohmann::json& line, std::size_t index)
    {
        if (!line.is_object()) {
            return "every line is a JSON object";
        }
        // Tested before seq, so that a mark without a number is reported as a mark. On a host or
        // call line these two fields break no rule.
        if ((has(line, "damaged") || has(line, "end")) && !has(line, "host") && !has(line, "call")) {
            return "a trace with a recorders' mark has lines missing";
        }
        const std::optional<long long> seq = numberOf(line, "seq");
        // The index counts from 0, so the line at index 4 must carry seq 5.
        if (!seq || *seq != static_cast<long long>(index) + 1) {
            return "seq starts at 1 and rises by one on each line";
        }
        const std::optional<long long> thread = numberOf(line, "thread");
        if (!thread || *thread < 1) {
            return "every event names its thread";
        }
        if (has(line, "host")) {
            return readHost(line, index, static_cast<int>(*thread));
        }
        if (has(line, "call")) {
            return readCall(line, index, static_cast<int>(*thread));
        }
        return "a line after the header is a host operation's begin or end or a client call";
    }

private:
    std::string readHost(const nlohmann::json& line, std::size_t index, int thread)
    {
        const std::string host = textOf(line, "host");
        const std::string phase = textOf(line, "phase");
        const std::optional<long long> object = numberOf(line, "object");
        const std::optional<long long> number = numberOf(line, "operation");
        if (!object || !number) {
            return "a host operation's line names its object and operation";
        }
        if (phase == "begin") {
            if (has(line, "created") || has(line, "record") || has(line, "present") || has(line, "threw")) {
                return "a begin line carries no answer";
            }
            return begin(host, static_cast<int>(*object), static_cast<int>(*number), index, thread);
        }
        if (phase == "end") {
            // The answer is checked first, so an end line of the wrong shape leaves the operation
            // open and the maps unchanged.
            if (std::string rule = answerOfEnd(line, host); !rule.empty()) {
                return rule;
            }
            return end(line, host, static_cast<int>(*object), static_cast<int>(*number), index, thread);
        }
        return "a host operation's line is its begin or its end";
    }

    static std::string answerOfEnd(const nlohmann::json& line, const std::string& host)
    {
        const bool threw = has(line, "threw");
        const bool created = has(line, "created");
        const bool record = has(line, "record");
        const bool present = has(line, "present");
        bool answered = false;
        if (host == "InitExtAPI") {
            // Between two bools, != means exactly one of them: created or threw, not both and not
            // neither. The value of created matters later, in end().
            answered = created != threw && !record && !present;
        } else if (host == "checkInDesign") {
            answered = record != threw && !created && !present;
        } else if (host == "hasLayoutActuals") {
            // The two answers come together or threw stands alone; record without present is
            // refused.
            answered = (record && present && !threw) || (threw && !record && !present);
            answered = answered && !created;
        } else if (host == "delete") {
            answered = !threw && !created && !record && !present;
        } else {
            return "a host operation is InitExtAPI, checkInDesign, hasLayoutActuals or delete";
        }
        return answered ? std::string() : "an end line has its answer or threw, never both";
    }

    std::string begin(const std::string& host, int object, int number, std::size_t index, int thread)
    {
        // Ended operations stay in the map, so a number cannot be used again later in the trace.
        if (operations_.count(number) != 0) {
            return "each operation has exactly one begin line";
        }
        if (busyThreads_.count(thread) != 0) {
            return "a thread runs one operation at a time";
        }
        if (host == "InitExtAPI") {
            // Any earlier state blocks the number, even NotMade or Deleted.
            if (objects_.count(object) != 0) {
                return "an InitExtAPI operation makes a new object";
            }
            objects_[object] = ObjectState::Making;
        } else {
            const auto found = objects_.find(object);
            if (found == objects_.end() || found->second == ObjectState::Making ||
                found->second == ObjectState::NotMade) {
                return "an operation other than InitExtAPI acts on an object that an InitExtAPI made";
            }
            if (found->second == ObjectState::Deleted) {
                return "no operation acts on an object that a delete has ended";
            }
            // An object stays Made until its delete ends, so an operation begun on another thread
            // during the delete is refused here, not by the rule above.
            if (busyObjects_.count(object) != 0) {
                return "two operations on one object never overlap";
            }
        }
        busyThreads_[thread] = number;
        busyObjects_[object] = number;
        threadOfOperation_[number] = thread;
        // The size before the push is the index of the new entry: with two operations stored, the
        // third gets 2. An index stays valid when the vector grows, where a pointer might not.
        operations_[number] = reading_.operations.size();
        reading_.operations.push_back({number, host, object, index, false, 0, {}});
        return {};
    }

    std::string end(const nlohmann::json& line, const std::string& host, int object, int number,
                    std::size_t index, int thread)
    {
        const auto found = operations_.find(number);
        if (found == operations_.end()) {
            return "an end line comes after its operation's begin line";
        }
        ModelOperation& operation = reading_.operations[found->second];
        if (operation.ended) {
            return "each operation has at most one end line";
        }
        // This has to hold before the busy entries are erased, or the line could free a thread or
        // object that another operation holds.
        if (host != operation.host || object != operation.object || thread != threadOf(operation)) {
            return "an end line names the host, object and thread of its begin line";
        }
        operation.ended = true;
        operation.end = index;
        busyThreads_.erase(thread);
        busyObjects_.erase(object);
        if (host == "InitExtAPI") {
            // Just a boolean true makes the object usable. With false, another type or threw in
            // its place, later operations on it are refused.
            const auto created = line.find("created");
            objects_[object] = created != line.end() && created->is_boolean() && created->get<bool>()
                                   ? ObjectState::Made
                                   : ObjectState::NotMade;
        } else if (host == "delete") {
            objects_[object] = ObjectState::Deleted;
        }
        return {};
    }

    // begin() stores the thread along with the operation and nothing removes it, so at() finds an
    // entry for any operation in the reading.
    int threadOf(const ModelOperation& operation) const { return threadOfOperation_.at(operation.number); }

    std::string readCall(const nlohmann::json& line, std::size_t index, int thread)
    {
        const std::string call = textOf(line, "call");
        const std::optional<long long> session = numberOf(line, "session");
        if (!session) {
            return "a client call names its session";
        }
        if (std::string rule = answerOfCall(line, call); !rule.empty()) {
            return rule;
        }
        int owner = kHost;
        const bool outside = has(line, "outside");
        if (outside) {
            if (has(line, "operation")) {
                return "a call carries operation or outside, never both";
            }
            // A thread inside an operation must name it, so outside cannot hide a call made there.
            if (busyThreads_.count(thread) != 0) {
                return "a call marked outside is made on a thread that runs no operation then";
            }
            reading_.outsideCalls.push_back(index);
        } else {
            const std::optional<long long> number = numberOf(line, "operation");
            if (!number) {
                return "a client call names its operation";
            }
            const auto found = operations_.find(static_cast<int>(*number));
            if (found == operations_.end()) {
                return "a client call lies inside an operation that has begun";
            }
            ModelOperation& operation = reading_.operations[found->second];
            if (operation.ended) {
                return "a client call lies inside an operation that has not yet ended";
            }
            if (thread != threadOf(operation)) {
                return "a client call is made on its operation's thread";
            }
            operation.calls.push_back(index);
            owner = operation.object;
        }
        const int number = static_cast<int>(*session);
        if (call == "construct") {
            if (sessions_.count(number) != 0) {
                return "a construct makes a new session";
            }
            // The owner is fixed here for the session's whole life: the operation's object, or
            // kHost for a call marked outside.
            sessions_[number] = {has(line, "threw") ? SessionState::Threw : SessionState::Made, owner};
            return {};
        }
        const auto found = sessions_.find(number);
        if (found == sessions_.end() || found->second.state == SessionState::Threw) {
            return "a call names a session that a construct made";
        }
        if (found->second.state == SessionState::Ended) {
            return "a call names a session that no destruct has ended";
        }
        // If an operation on object 1 constructed session 2, a call on session 2 from an operation
        // on object 2 is refused, and so is one marked outside.
        if (found->second.owner != owner) {
            return "a call names a session that belongs to the object of its operation, or to the host "
                   "when it is marked outside";
        }
        if (call == "destruct") {
            found->second.state = SessionState::Ended;
        }
        return {};
    }

    static std::string answerOfCall(const nlohmann::json& line, const std::string& call)
    {
        const bool threw = has(line, "threw");
        const bool result = has(line, "result");
        const bool outputs = has(line, "outputs");
        bool answered = false;
        if (call == "construct") {
            // A constructor returns no result, so threw may be present or absent here; its
            // presence later decides the session's state.
            answered = !result && !outputs;
        } else if (call == "destruct") {
            answered = !threw && !result && !outputs;
        } else if (call == "attach" || call == "checkIn") {
            answered = result != threw && !outputs;
        } else if (call == "search") {
            // Search also fills outputs, so a normal return needs both fields and a throw allows
            // neither.
            answered = (result && outputs && !threw) || (threw && !result && !outputs);
        } else {
            return "a client call is construct, attach, checkIn, search or destruct";
        }
        return answered ? std::string()
                        : "a call that returned has its result, one that threw has threw instead";
    }

    StructureReading& reading_;
    std::map<int, std::size_t> operations_;  // operation number to its index in reading_.operations
    std::map<int, int> threadOfOperation_;
    // Entries are changed but not removed, which keeps used numbers known.
    std::map<int, ObjectState> objects_;
    // An entry lasts from a begin line to its end line, so a thread missing here is free.
    std::map<int, int> busyThreads_;  // thread to the operation it runs
    std::map<int, int> busyObjects_;  // object to the operation acting on it
    std::map<int, Session> sessions_;
};

}  // namespace

StructureReading readStructure(const std::vector<nlohmann::json>& lines)
{
    StructureReading reading;
    Reader reader(reading);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string rule = reader.read(lines[i], i);
        if (!rule.empty()) {
            // What was read before the breach goes back with it. An operation still open when the
            // lines run out is no breach; its ended stays false.
            reading.breach = Breach{i, std::move(rule)};
            return reading;
        }
    }
    return reading;
}

}  // namespace fuzz

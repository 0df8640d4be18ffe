#include "Replay.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>

#include "ITVXExternalAPIInterface.h"
#include "Lasting.h"
#include "ScriptedClient.h"
#include "TraceFormat.h"

namespace qelext::validate {

namespace {

using nlohmann::json;

constexpr std::size_t kMatchedShown = 5;

// The client call as the recorder writes it, from what the scripted client saw.
json shapeOf(const scripted::RecordedCall& seen)
{
    switch (seen.call) {
        case scripted::Call::Construct: return {{"call", "construct"}, {"session", seen.session}};
        case scripted::Call::Destruct: return {{"call", "destruct"}, {"session", seen.session}};
        case scripted::Call::Attach:
            return {
                {"call", "attach"}, {"session", seen.session}, {"inputs", {{"sessionKey", seen.sessionKey}}}};
        case scripted::Call::CheckIn:
            return {{"call", "checkIn"},
                    {"session", seen.session},
                    {"inputs", qelext::record::checkInInputs(
                                   seen.objectId, seen.keepCheckedOut, seen.versionMode,
                                   seen.versionModeIsLibraryConstant, seen.comment, seen.attributeList)}};
        case scripted::Call::Search:
            return {{"call", "search"},
                    {"session", seen.session},
                    {"inputs",
                     qelext::record::searchInputs(seen.attributes, seen.restrictions, seen.rowsOnEntry)}};
    }
    return json::object();
}

// What of a recorded call the plug-in decides: its function, its session and its inputs.
json decidedBy(const json& line)
{
    json out{{"call", line.at("call")}, {"session", line.value("session", 0)}};
    if (line.contains("inputs")) {
        out["inputs"] = line.at("inputs");
    }
    return out;
}

std::string joined(const std::string& path, const std::string& key)
{
    std::string out = path;
    if (!out.empty()) {
        out += '.';
    }
    out += key;
    return out;
}

// Each field where seen differs from expected, as "path: expected X, seen Y".
void differences(const json& expected, const json& seen, const std::string& path,
                 std::vector<std::string>& out)
{
    if (expected.is_object() && seen.is_object()) {
        for (const auto& [key, value] : expected.items()) {
            const std::string inner = joined(path, key);
            if (seen.contains(key)) {
                differences(value, seen.at(key), inner, out);
            } else {
                out.push_back(inner + ": expected " + value.dump() + ", seen nothing");
            }
        }
        for (const auto& [key, value] : seen.items()) {
            if (!expected.contains(key)) {
                out.push_back(joined(path, key) + ": expected nothing, seen " + value.dump());
            }
        }
        return;
    }
    if (expected.is_array() && seen.is_array() && expected.size() == seen.size()) {
        for (std::size_t i = 0; i < expected.size(); ++i) {
            differences(expected[i], seen[i], path + "[" + std::to_string(i) + "]", out);
        }
        return;
    }
    if (expected != seen) {
        out.push_back(path + ": expected " + expected.dump(-1, ' ', false, json::error_handler_t::replace) +
                      ", seen " + seen.dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

std::vector<std::string> callDifferences(json expected, json seen)
{
    // The library's own constant is whatever text that library gives it.
    if (expected.contains("inputs") && seen.contains("inputs") &&
        expected["inputs"].value("versionModeIsLibraryConstant", false) &&
        seen["inputs"].value("versionModeIsLibraryConstant", false)) {
        expected["inputs"].erase("versionMode");
        seen["inputs"].erase("versionMode");
    }
    std::vector<std::string> out;
    differences(expected, seen, "", out);
    return out;
}

scripted::Outcome outcomeOf(const json& line)
{
    if (line.contains("threw")) {
        const json& threw = line.at("threw");
        if (threw.value("kind", "") == "standard") {
            return scripted::Outcome::throwsStandard(threw.value("what", ""));
        }
        return scripted::Outcome::throwsForeign("the exception of the recorded session");
    }
    scripted::Outcome outcome;
    if (line.contains("result")) {
        outcome.result = qelext::record::resultOf(line.at("result"));
    }
    if (line.contains("outputs")) {
        outcome.rows = qelext::record::rowsOf(line.at("outputs").at("rows"));
    }
    return outcome;
}

// Queues the answers recorded in one operation for the scripted client, in order for each kind of
// call.
void scriptAnswers(const Trace& trace, const Operation& operation)
{
    scripted::Script& script = scripted::script();
    script.clearOutcomes();
    script.clearCalls();
    for (const std::size_t index : operation.calls) {
        const json& line = trace.lines[index];
        const std::string call = line.at("call").get<std::string>();
        if (call == "construct") {
            script.onConstruct(outcomeOf(line));
        } else if (call == "attach") {
            script.onAttach(outcomeOf(line));
        } else if (call == "checkIn") {
            script.onCheckIn(outcomeOf(line));
        } else if (call == "search") {
            script.onSearch(outcomeOf(line));
        }
    }
}

// What an operation's end line holds that the plug-in decides.
json endDecidedBy(const json& end)
{
    json out = json::object();
    for (const char* key : {"record", "present", "threw", "created"}) {
        if (end.contains(key)) {
            out[key] = end.at(key);
        }
    }
    return out;
}

// Drives one host operation as the host did; what the plug-in answered, shaped as its end line.
json drive(const json& begin, const PluginLibrary& plugin,
           std::map<int, dorlan::ITVXExternalAPIInterface*>& objects)
{
    const std::string host = begin.at("host").get<std::string>();
    const int object = begin.value("object", 0);
    json seen = json::object();
    try {
        if (host == "InitExtAPI") {
            dorlan::ITVXExternalAPIInterface* api = nullptr;
            plugin.initExtAPI()(&api);
            if (api != nullptr) {
                objects[object] = api;
            }
            seen["created"] = api != nullptr;
        } else if (host == "delete") {
            const auto found = objects.find(object);
            if (found != objects.end()) {
                dorlan::ITVXExternalAPIInterface* api = found->second;
                objects.erase(found);
                delete api;  // as the host did: the object is the host's to end
            }
        } else {
            const auto found = objects.find(object);
            dorlan::ITVXExternalAPIInterface* api = found != objects.end() ? found->second : nullptr;
            if (api == nullptr) {
                throw std::runtime_error("the trace asks for an object the plug-in did not make");
            }
            const json& inputs = begin.at("inputs");
            api->sessionKey = inputs.value("sessionKey", "");
            api->schematicId = inputs.value("schematicId", "");
            if (host == "hasLayoutActuals") {
                // A plug-in whose slots are out of place may read the out flag as another
                // operation's text: the flag starts zeroed room, which reads as an empty text in
                // every world, so that such a plug-in diverges with a report instead of crashing.
                alignas(std::max_align_t) unsigned char room[64] = {};
                bool& present = *new (room) bool(inputs.value("presentOnEntry", false));
                seen["record"] = qelext::record::toJson(api->hasLayoutActuals(present));
                seen["present"] = present;
            } else if (host == "checkInDesign") {
                seen["record"] = qelext::record::toJson(
                    api->checkInDesign(inputs.value("text", ""), inputs.value("flag", false)));
            } else {
                throw std::runtime_error("the trace names a host operation " + host + " that no host makes");
            }
        }
    } catch (...) {
        qelext::record::addThrown(seen);
    }
    return seen;
}

std::string summaryOf(const json& line)
{
    return "seq " + std::to_string(line.value("seq", 0)) + " " + line.value("call", line.value("host", "?"));
}

// The plug-in's sessions by the recorded ones: bound when the plug-in constructs the session whose
// construct the trace records at that point, so that sessions made on other threads in another
// order match as they were made.
class Sessions {
public:
    // The recorded number that the plug-in's session stands for; for a construct, binds it to the
    // recorded construct's.
    json recordedOf(const scripted::RecordedCall& seen, const json& recorded)
    {
        if (seen.call == scripted::Call::Construct && recorded.value("call", "") == "construct") {
            const int number = recorded.at("session").get<int>();
            if (recordedOf_.count(seen.session) == 0 && bound_.count(number) == 0) {
                recordedOf_[seen.session] = number;
                bound_.insert(number);
            }
        }
        const auto found = recordedOf_.find(seen.session);
        if (found != recordedOf_.end()) {
            return found->second;
        }
        return "a session the trace does not construct here (the plug-in's " + std::to_string(seen.session) +
               ")";
    }

private:
    std::map<int, int> recordedOf_;
    std::set<int> bound_;
};

// Ends the replay with the objects the recorded host never deleted still alive, as it left them;
// they stay reachable for the rest of the process.
void keepAlive(const std::map<int, dorlan::ITVXExternalAPIInterface*>& objects)
{
    static qelext::Lasting<std::vector<dorlan::ITVXExternalAPIInterface*>> kept;
    for (const auto& [number, api] : objects) {
        static_cast<void>(number);
        kept.get().push_back(api);
    }
}

// Where else the trace records a call of that shape: " (the trace records it in operation ...)".
std::string recordedElsewhere(const Trace& trace, const Operation& current, const json& shape)
{
    for (const Operation& operation : trace.operations) {
        if (operation.number == current.number) {
            continue;
        }
        for (const std::size_t index : operation.calls) {
            if (callDifferences(decidedBy(trace.lines[index]), shape).empty()) {
                return ", which the trace records in operation " + std::to_string(operation.number) + " (" +
                       operation.host + ") at seq " + std::to_string(trace.lines[index].at("seq").get<int>());
            }
        }
    }
    return "";
}

class Replayer {
public:
    Replayer(const Trace& trace, const PluginLibrary& plugin) : trace_(trace), plugin_(plugin) {}

    std::optional<Divergence> run()
    {
        scripted::script().reset();
        std::optional<Divergence> divergence;
        for (const Operation& operation : trace_.operations) {
            divergence = step(operation);
            if (divergence) {
                break;
            }
        }
        keepAlive(objects_);
        scripted::script().reset();
        return divergence;
    }

private:
    Divergence at(const json& line, const Operation& operation, std::vector<std::string> fields) const
    {
        std::vector<std::string> matched(
            matched_.size() > kMatchedShown ? matched_.end() - kMatchedShown : matched_.begin(),
            matched_.end());
        return Divergence{line.at("seq").get<std::uint64_t>(),
                          std::to_string(operation.number) + " (" + operation.host + ")", std::move(fields),
                          std::move(matched)};
    }

    // One host operation: its calls against those recorded in it, then its answer.
    std::optional<Divergence> step(const Operation& operation)
    {
        scriptAnswers(trace_, operation);
        const json seen = drive(trace_.lines[operation.begin], plugin_, objects_);
        const std::vector<scripted::RecordedCall> calls = scripted::script().calls();
        const std::size_t recorded = operation.calls.size();
        for (std::size_t k = 0; k < std::max(calls.size(), recorded); ++k) {
            if (k >= recorded) {
                if (!operation.ended) {
                    break;  // the recorded host stopped inside it: what came after is unknown
                }
                json shape = shapeOf(calls[k]);
                shape["session"] = sessions_.recordedOf(calls[k], json::object());
                return at(trace_.lines[operation.end], operation,
                          {"call: expected no more calls in this operation, seen " + shape.dump() +
                           recordedElsewhere(trace_, operation, shape)});
            }
            const json& line = trace_.lines[operation.calls[k]];
            if (k >= calls.size()) {
                return at(line, operation,
                          {"call: expected " + decidedBy(line).dump() +
                           ", seen nothing (the plug-in made no more calls in this operation)"});
            }
            json shape = shapeOf(calls[k]);
            shape["session"] = sessions_.recordedOf(calls[k], line);
            std::vector<std::string> fields = callDifferences(decidedBy(line), shape);
            if (!fields.empty()) {
                return at(line, operation, std::move(fields));
            }
            matched_.push_back(summaryOf(line));
        }
        if (!operation.ended) {
            return std::nullopt;
        }
        const json& end = trace_.lines[operation.end];
        std::vector<std::string> fields;
        differences(endDecidedBy(end), seen, "", fields);
        if (!fields.empty()) {
            return at(end, operation, std::move(fields));
        }
        return std::nullopt;
    }

    const Trace& trace_;
    const PluginLibrary& plugin_;
    std::map<int, dorlan::ITVXExternalAPIInterface*> objects_;
    Sessions sessions_;
    std::vector<std::string> matched_;
};

}  // namespace

std::optional<Divergence> replay(const Trace& trace, const PluginLibrary& plugin)
{
    return Replayer(trace, plugin).run();
}

std::vector<std::string> describe(const Divergence& divergence)
{
    std::vector<std::string> lines;
    lines.push_back("diverged at seq " + std::to_string(divergence.seq) + ", in host operation " +
                    divergence.operation);
    for (const std::string& field : divergence.fields) {
        lines.push_back(field);
    }
    std::string matched = "the last calls that matched: ";
    for (std::size_t i = 0; i < divergence.matched.size(); ++i) {
        matched += (i == 0 ? "" : ", ") + divergence.matched[i];
    }
    lines.push_back(divergence.matched.empty() ? "no call matched before it" : matched);
    return lines;
}

}  // namespace qelext::validate

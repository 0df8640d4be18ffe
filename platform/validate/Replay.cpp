#include "Replay.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include "ITVXExternalAPIInterface.h"
#include "ScriptedClient.h"
#include "TraceFormat.h"
#include "Utf8.h"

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

// Queues the recorded answers for the scripted client, in order for each kind of call.
void scriptAnswers(const std::vector<const json*>& calls)
{
    scripted::Script& script = scripted::script();
    script.reset();
    for (const json* line : calls) {
        const std::string call = line->at("call").get<std::string>();
        if (call == "construct") {
            script.onConstruct(outcomeOf(*line));
        } else if (call == "attach") {
            script.onAttach(outcomeOf(*line));
        } else if (call == "checkIn") {
            script.onCheckIn(outcomeOf(*line));
        } else if (call == "search") {
            script.onSearch(outcomeOf(*line));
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
           std::map<int, std::unique_ptr<dorlan::ITVXExternalAPIInterface>>& objects)
{
    const std::string host = begin.at("host").get<std::string>();
    const int object = begin.value("object", 0);
    json seen = json::object();
    try {
        if (host == "InitExtAPI") {
            dorlan::ITVXExternalAPIInterface* api = nullptr;
            plugin.initExtAPI()(&api);
            objects[object].reset(api);
            seen["created"] = api != nullptr;
        } else if (host == "delete") {
            objects.erase(object);
        } else {
            dorlan::ITVXExternalAPIInterface* api =
                objects.count(object) != 0 ? objects[object].get() : nullptr;
            if (api == nullptr) {
                throw std::runtime_error("the trace asks for an object the plug-in did not make");
            }
            const json& inputs = begin.at("inputs");
            api->sessionKey = inputs.value("sessionKey", "");
            api->schematicId = inputs.value("schematicId", "");
            if (host == "hasLayoutActuals") {
                bool present = inputs.value("presentOnEntry", false);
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

// The last recorded calls before the one at index end, which all matched, oldest first.
std::vector<std::string> lastCallsBefore(const std::vector<const json*>& calls, std::size_t end)
{
    std::vector<std::string> matched;
    for (std::size_t m = end > kMatchedShown ? end - kMatchedShown : 0; m < end && m < calls.size(); ++m) {
        matched.push_back(summaryOf(*calls[m]));
    }
    return matched;
}

}  // namespace

Trace readTrace(const std::string& path)
{
    std::ifstream in(qelext::pathOf(path), std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot read the trace " + path + "; check that it exists and is readable.");
    }
    Trace trace;
    std::string text;
    std::size_t number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        json line = json::parse(text, nullptr, false);
        if (line.is_discarded() || !line.is_object()) {
            throw std::runtime_error(
                "Line " + std::to_string(number) + " of the trace " + path +
                " is not a JSON object (the file may be cut short); record the session again.");
        }
        if (number == 1) {
            const std::string version = line.value("version", "");
            if (line.value("format", "") != qelext::record::kFormat || version.empty()) {
                throw std::runtime_error("The file " + path +
                                         " is not a qelext trace; pass a trace that the "
                                         "recorders wrote.");
            }
            if (std::stoi(version) > qelext::record::kMajor) {
                std::string message = "The trace " + path;
                message += " is of format " + version + ", newer than this qelext-validate reads (";
                message +=
                    std::to_string(qelext::record::kMajor) + ".x); replay it with a newer qelext-validate.";
                throw std::runtime_error(message);
            }
            trace.header = std::move(line);
            continue;
        }
        if (line.contains("damaged") || line.contains("end")) {
            throw std::runtime_error("The trace " + path + " is incomplete (" +
                                     line.value("damaged", line.value("end", "")) +
                                     "); record the session again.");
        }
        if (!line.contains("call") && !line.contains("host")) {
            throw std::runtime_error(
                "Line " + std::to_string(number) + " of the trace " + path +
                " is neither a client call nor a host operation; record the session again.");
        }
        trace.lines.push_back(std::move(line));
    }
    if (number == 0) {
        throw std::runtime_error("The trace " + path + " is empty; record the session again.");
    }
    return trace;
}

std::optional<Divergence> replay(const Trace& trace, const PluginLibrary& plugin)
{
    std::vector<const json*> calls;
    std::map<int, std::string> operations;  // number -> host operation
    std::map<int, const json*> ends;        // number -> the line where it ended
    for (const json& line : trace.lines) {
        if (line.contains("call")) {
            calls.push_back(&line);
        } else if (line.value("phase", "") == "begin") {
            operations[line.value("operation", 0)] = line.value("host", "");
        } else if (line.value("phase", "") == "end") {
            ends[line.value("operation", 0)] = &line;
        }
    }
    const auto operationOf = [&](const json& line) {
        const int number = line.value("operation", 0);
        return number == 0 ? std::string("none") : std::to_string(number) + " (" + operations[number] + ")";
    };
    scriptAnswers(calls);

    // The host's side, in order, until an operation answers otherwise than recorded.
    std::optional<Divergence> operationDivergence;
    std::size_t callsBeforeItsEnd = 0;  // the calls the plug-in had made when that operation ended
    int divergingOperation = 0;
    {
        std::map<int, std::unique_ptr<dorlan::ITVXExternalAPIInterface>> objects;
        for (std::size_t i = 0; i < trace.lines.size() && !operationDivergence; ++i) {
            const json& begin = trace.lines[i];
            if (!begin.contains("host") || begin.value("phase", "") != "begin") {
                continue;
            }
            const auto end = ends.find(begin.value("operation", 0));
            const json seen = drive(begin, plugin, objects);
            if (end == ends.end()) {
                break;  // the recorded host ended there; so does the replay
            }
            std::vector<std::string> fields;
            differences(endDecidedBy(*end->second), seen, "", fields);
            if (!fields.empty()) {
                operationDivergence =
                    Divergence{end->second->value("seq", 0U), operationOf(begin), fields, {}};
                callsBeforeItsEnd = scripted::script().calls().size();
                divergingOperation = begin.value("operation", 0);
            }
        }
        // What the host still held at its end dies here, after the last operation.
    }

    // The plug-in's side: every client call equal to the recorded one, none missing, none extra.
    const std::vector<scripted::RecordedCall>& seen = scripted::script().calls();
    std::optional<Divergence> callDivergence;
    std::size_t divergingCall = 0;
    for (std::size_t k = 0; k < std::max(seen.size(), calls.size()) && !callDivergence; ++k) {
        Divergence divergence;
        if (k >= calls.size()) {
            divergence.seq = 0;
            divergence.operation = calls.empty() ? "none" : operationOf(*calls.back());
            divergence.fields = {"call: expected nothing (the trace holds no more calls), seen " +
                                 shapeOf(seen[k]).dump()};
        } else if (k >= seen.size()) {
            divergence.seq = calls[k]->value("seq", 0U);
            divergence.operation = operationOf(*calls[k]);
            divergence.fields = {"call: expected " + decidedBy(*calls[k]).dump() +
                                 ", seen nothing (the plug-in left this recorded call unused)"};
        } else {
            divergence.fields = callDifferences(decidedBy(*calls[k]), shapeOf(seen[k]));
            divergence.seq = calls[k]->value("seq", 0U);
            divergence.operation = operationOf(*calls[k]);
        }
        if (!divergence.fields.empty()) {
            divergence.matched = lastCallsBefore(calls, k);
            callDivergence = std::move(divergence);
            divergingCall = k;
        }
    }
    scripted::script().reset();

    // The first in the order things happened: a call the plug-in made before the operation ended
    // came first, and so did a call of that operation that it left out.
    const bool callFirst =
        callDivergence && (divergingCall < callsBeforeItsEnd ||
                           (divergingCall == callsBeforeItsEnd && divergingCall < calls.size() &&
                            calls[divergingCall]->value("operation", 0) == divergingOperation));
    if (operationDivergence && !callFirst) {
        operationDivergence->matched = lastCallsBefore(
            calls, std::min(callsBeforeItsEnd, callDivergence ? divergingCall : calls.size()));
        return operationDivergence;
    }
    return callDivergence;
}

std::vector<std::string> describe(const Divergence& divergence)
{
    std::vector<std::string> lines;
    lines.push_back((divergence.seq == 0 ? std::string("diverged after the trace's last line")
                                         : "diverged at seq " + std::to_string(divergence.seq)) +
                    ", in host operation " + divergence.operation);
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

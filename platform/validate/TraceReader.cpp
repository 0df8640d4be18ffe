/*
 * Turns the text of a recorded session into a Trace that can be replayed, or throws a TraceError
 * that names the offending line and the remedy. readTrace loads the bytes and parseTrace takes
 * them line by line: a scan of the raw text bounds nesting and name length, then comes the JSON
 * parse, then Schema judges the line by its kind. The header must come first, because its version
 * decides whether later lines are read leniently. When the lines are in, Structure walks them in
 * order and links operations, objects, threads and sessions, filling the operations and call lists
 * that replay follows.
 */
#include "TraceReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>

#if defined(_MSC_VER)
// Microsoft's std::begin and std::end carry an exception specification that clang-cl instantiates
// while nlohmann/json asks whether the adapter's array and object are containers, before their
// iterators are complete. These declarations, found first and never called, answer that they are
// not.
namespace valijson::adapters {
class NlohmannJsonArray;
class NlohmannJsonObject;
void begin(NlohmannJsonArray&);
void end(NlohmannJsonArray&);
void begin(const NlohmannJsonArray&);
void end(const NlohmannJsonArray&);
void begin(NlohmannJsonObject&);
void end(NlohmannJsonObject&);
void begin(const NlohmannJsonObject&);
void end(const NlohmannJsonObject&);
}  // namespace valijson::adapters
#endif
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

#include "TraceFormat.h"
#include "TraceLimit.h"
#include "Utf8.h"

// The published schema, docs/qelext-trace.schema.json, compiled in at build time.
extern const char kTraceSchemaText[];

namespace qelext::validate {

namespace {

using nlohmann::json;

// The constant is in MiB and the shift makes it bytes. The message in readTrace spells the same
// bound out as 1 GiB, so a change here needs one there.
constexpr std::uint64_t kMaxTraceBytes = qelext::record::kMostTraceMiB << 20;
// Begins with a semicolon because it is appended to a clause that has no full stop yet.
constexpr const char* kRemedy = "; record the session again or restore the file.";

// No line of a trace nests its values deeper than a few levels; a deeper one is damage, refused
// before anything reads its values, which every reader here (the schema's, the comparison, the
// printing) does by recursion.
constexpr std::size_t kMaxDepth = 32;
// Nor does a field name run long; the schema checks some by a regular expression, which recurses
// over the name's length.
constexpr std::size_t kMaxNameBytes = 256;

// How deep the arrays and objects of one line of JSON nest, counted outside its strings, and how
// long its longest field name is; the count stops once either passes its bound.
struct Shape {
    // The deepest nesting met so far. The scan stops on passing kMaxDepth, so beyond that it says
    // that the bound was passed, not the line's true depth.
    std::size_t depth = 0;
    std::size_t longestName = 0;
};

// Scans the raw text with a loop instead of recursion and needs no valid JSON, so it can run
// before the parser on any damaged line. For {"a":[1]} it gives depth 2 and a longest name of 1.
Shape shapeOf(const std::string& content)
{
    Shape shape;
    std::size_t depth = 0;
    bool inString = false;
    std::size_t stringStart = 0;
    for (std::size_t i = 0;
         i < content.size() && shape.depth <= kMaxDepth && shape.longestName <= kMaxNameBytes; ++i) {
        const char c = content[i];
        if (inString) {
            // Skips the character after a backslash, so that an escaped quote does not end the
            // string and turn its remaining brackets into nesting.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                // A string is a field name when a colon follows it, blanks aside; other strings
                // may be as long as they like. For "seq": at the start of the text, the quotes
                // stand at 0 and 4, which gives 4 - 0 - 1 = 3 bytes.
                const std::size_t next = content.find_first_not_of(" \t", i + 1);
                if (next != std::string::npos && content[next] == ':') {
                    shape.longestName = std::max(shape.longestName, i - stringStart - 1);
                }
            }
        } else if (c == '"') {
            inString = true;
            stringStart = i;
        } else if (c == '[' || c == '{') {
            // The increment changes the running depth, and the maximum keeps the peak after the
            // brackets close again.
            shape.depth = std::max(shape.depth, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return shape;
}

// A value as an error message quotes it: at most 60 bytes of its JSON and three dots when more was
// cut. The replace handler keeps dump from throwing on bytes that are not UTF-8, which would hide
// the message being built.
std::string shown(const json& value)
{
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    constexpr std::size_t kShown = 60;
    if (text.size() > kShown) {
        text.resize(kShown);
        text += "...";
    }
    return text;
}

// The schema's line kinds, each compiled once: as written, and without its bar on fields it does
// not name, for traces of a newer minor version.
class Schema {
public:
    Schema() : document_(json::parse(kTraceSchemaText)) {}

    // Whether line is a line of that kind.
    bool accepts(const std::string& kind, const json& line, bool lenient)
    {
        // An empty field name asks compiled for the schema of the whole line.
        return validates(compiled(kind, "", lenient), line);
    }

    // What is wrong with a line that the kind refuses, as the end of a sentence about it.
    std::string fault(const std::string& kind, const json& line, bool lenient)
    {
        // Meant for a line that accepts has refused: it looks for the first cause it can put into
        // words, from missing fields to fields at odds, then unknown and ill-valued ones. It
        // expects a kind that the schema defines, since at() throws on another.
        const json& definition = definitions().at(kind);
        const json& properties = definition.at("properties");
        for (const json& required : definition.value("required", json::array())) {
            const std::string field = required.get<std::string>();
            if (!line.contains(field)) {
                return "lacks its field \"" + field + "\" (" + expected(properties.at(field)) + ")";
            }
        }
        // Fields of which a line carries exactly one, such as a call's "operation" or "outside".
        std::vector<std::string> either;
        // Reads one field name from each alternative, the first of its "required" list, so an
        // alternative that needs several fields is told by its first.
        for (const json& alternative : definition.value("oneOf", json::array())) {
            either.push_back(alternative.at("required").at(0).get<std::string>());
        }
        if (!either.empty()) {
            std::vector<std::string> held;
            for (const std::string& field : either) {
                if (line.contains(field)) {
                    held.push_back(field);
                }
            }
            if (held.empty()) {
                return "lacks its field \"" + either.front() + "\" (" +
                       expected(properties.at(either.front())) + ")";
            }
            if (held.size() > 1) {
                return "has both \"" + held[0] + "\" and \"" + held[1] + "\", of which a line of " +
                       definition.value("description", kind) + " carries one";
            }
        }
        // A json object iterates in the order of its keys, so with several bad fields the one
        // reported is first by name, not first in the file.
        for (const auto& [field, value] : line.items()) {
            if (!properties.contains(field)) {
                if (!lenient) {
                    // The name as the file spells it, escaped: it may hold anything.
                    return "has a field " + shown(json(field)) + " that format " + version() +
                           " does not know on a line of " + definition.value("description", kind);
                }
                continue;
            }
            // Each value is judged alone against its own part of the schema, which is how the
            // message can name the field; judging the whole line gives a plain yes or no.
            if (!validates(compiled(kind, field, lenient), value)) {
                return "has \"" + field + "\": " + shown(value) + " where the format expects " +
                       expected(properties.at(field));
            }
        }
        // Reached when each test above passes and yet the line as a whole was refused, as by a
        // rule that ties several fields together.
        return "is not a well-formed line of " + definition.value("description", kind);
    }

    // Drops, from a line of a kind that a trace of a later minor version holds, every field this
    // reader does not know, wherever it stands (in a call's inputs, an end line's record, ...), so
    // that no comparison sees it; the fields it knows are left as they are.
    void dropUnknown(const std::string& kind, json& line) const { dropUnknown(definitions().at(kind), line); }

    // The version this reader knows, not the one the trace claims.
    std::string version() const
    {
        return std::to_string(qelext::record::kMajor) + "." + std::to_string(qelext::record::kMinor);
    }

private:
    // The definitions as written, with their bars on unknown fields. dropUnknown depends on those
    // bars, so the lenient form is made on a copy in compiled.
    const json& definitions() const { return document_.at("definitions"); }

    // A field's meaning as its schema describes it.
    std::string expected(const json& node) const
    {
        // The description comes before the reference, so a field that has both is explained in its
        // own words rather than in those of the shared definition.
        if (node.contains("description")) {
            return node.at("description").get<std::string>();
        }
        if (node.contains("$ref")) {
            const std::string target = node.at("$ref").get<std::string>();
            // Takes what follows the last slash: "#/definitions/record" gives "record". Without a
            // slash, rfind gives npos, and adding 1 wraps to 0, which takes the whole text.
            const std::string name = target.substr(target.rfind('/') + 1);
            return expected(definitions().at(name));
        }
        if (node.contains("const")) {
            return node.at("const").dump();
        }
        return "a value of type " + node.value("type", std::string("any"));
    }

    // Walks the schema and the value side by side, through references, properties and array items.
    // Other schema keywords, such as allOf, are not followed, so fields described only there count
    // as unknown in a closed object.
    void dropUnknown(const json& node, json& value) const
    {
        if (node.contains("$ref")) {
            const std::string target = node.at("$ref").get<std::string>();
            dropUnknown(definitions().at(target.substr(target.rfind('/') + 1)), value);
            return;
        }
        // Only an object that the schema closes loses fields. Without additionalProperties, JSON
        // Schema leaves an object open, hence the default of true; an open object is left whole,
        // including what is nested in it.
        if (value.is_object() && node.value("additionalProperties", json(true)) == false) {
            const json properties = node.value("properties", json::object());
            const json patterns = node.value("patternProperties", json::object());
            for (auto field = value.begin(); field != value.end();) {
                if (properties.contains(field.key())) {
                    dropUnknown(properties.at(field.key()), field.value());
                    // The iterator moves on in each branch by itself: erase already returns the
                    // next field, so an increment in the loop's head would skip one.
                    ++field;
                } else if (matchesAny(patterns, field.key())) {
                    ++field;
                } else {
                    field = value.erase(field);
                }
            }
        } else if (value.is_array() && node.contains("items")) {
            for (json& element : value) {
                dropUnknown(node.at("items"), element);
            }
        }
    }

    static bool matchesAny(const json& patterns, const std::string& key)
    {
        for (const auto& [pattern, schema] : patterns.items()) {
            static_cast<void>(schema);
            // A search rather than a full match, as JSON Schema has it: a pattern without anchors
            // may match anywhere in the name.
            if (std::regex_search(key, std::regex(pattern))) {
                return true;
            }
        }
        return false;
    }

    // Removes each "additionalProperties": false below node and leaves a value that is itself a
    // schema, which still restricts what may be added.
    static void dropClosure(json& node)
    {
        if (node.is_object()) {
            // Erased before the loop over the fields starts, since erasing during it would
            // invalidate the iterator.
            if (node.contains("additionalProperties") && node.at("additionalProperties") == false) {
                node.erase("additionalProperties");
            }
            for (auto& [key, value] : node.items()) {
                static_cast<void>(key);
                dropClosure(value);
            }
        } else if (node.is_array()) {
            for (json& value : node) {
                dropClosure(value);
            }
        }
    }

    // The schema of a kind's line, or with field not empty, of that field of it.
    valijson::Schema& compiled(const std::string& kind, const std::string& field, bool lenient)
    {
        // The key sets apart the whole line, one field and the lenient form: "header/" is the
        // strict header and "header//lenient" the lenient one.
        const std::string key = kind + "/" + field + (lenient ? "/lenient" : "");
        auto found = cache_.find(key);
        if (found != cache_.end()) {
            return *found->second;
        }
        // A copy, because dropClosure changes it in place while document_ must keep its closed
        // objects.
        json defs = definitions();
        if (lenient) {
            dropClosure(defs);
        }
        // A single field's schema is taken from defs after the bars were dropped, so a lenient
        // check of one field is as lenient as that of its whole line.
        json part = field.empty() ? json{{"$ref", "#/definitions/" + kind}}
                                  : defs.at(kind).at("properties").at(field);
        // References of the form "#/definitions/..." start at the root of the document, so the
        // definitions go along even for a single field. The part stands inside allOf because draft
        // 7 ignores keywords placed beside a $ref.
        const json document{{"allOf", json::array({part})}, {"definitions", std::move(defs)}};
        auto entry = std::make_unique<valijson::Schema>();
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        const valijson::adapters::NlohmannJsonAdapter adapter(document);
        parser.populateSchema(adapter, *entry);
        // The map holds pointers, so the reference returned stays valid while later kinds are
        // added.
        return *cache_.emplace(key, std::move(entry)).first->second;
    }

    bool validates(const valijson::Schema& schema, const json& value)
    {
        const valijson::adapters::NlohmannJsonAdapter target(value);
        // The null argument is where valijson would collect its errors. They are not wanted: fault
        // words the cause itself.
        return validator_.validate(schema, target, nullptr);
    }

    // The schema as parsed, not changed after construction; compiled forms are built from copies
    // of it.
    json document_;
    // Filled on first use, so a trace pays for the kinds it holds and not for each line.
    std::map<std::string, std::unique_ptr<valijson::Schema>> cache_;
    valijson::Validator validator_;
};

// The kind of a line of the body, by the fields that name it; empty for none.
std::string kindOf(const json& line)
{
    // These names must agree with the schema's definitions: a call's kind is its own name, and a
    // host line's kind is name and phase, such as "checkInDesign-begin". A name listed here
    // without a definition would make the lookup in fault throw.
    static const std::set<std::string> kCalls{"construct", "attach", "checkIn", "search", "destruct"};
    static const std::set<std::string> kHosts{"InitExtAPI", "checkInDesign", "hasLayoutActuals", "delete"};
    if (line.contains("call")) {
        const json& call = line.at("call");
        // The line has not met the schema yet, so each type is tested before it is read; get would
        // throw a json error on a number here instead of giving the empty kind.
        return call.is_string() && kCalls.count(call.get<std::string>()) != 0 ? call.get<std::string>() : "";
    }
    if (line.contains("host")) {
        const json& host = line.at("host");
        const json phase = line.value("phase", json());
        if (host.is_string() && kHosts.count(host.get<std::string>()) != 0 && phase.is_string() &&
            (phase == "begin" || phase == "end")) {
            return host.get<std::string>() + "-" + phase.get<std::string>();
        }
    }
    return "";
}

// The session's structure, checked line by line as the host and the plug-in made them.
class Structure {
public:
    // Keeps references to both, so they must outlive it. numbers runs parallel to trace.lines:
    // numbers[i] is the place in the file of lines[i].
    Structure(Trace& trace, const std::vector<std::size_t>& numbers) : trace_(trace), numbers_(numbers) {}

    // One pass in trace order, with each line judged by the state that the lines before it left.
    // The fields read with at() are there because the schema has already accepted the line. To be
    // called once, as it adds to the trace's lists.
    void check()
    {
        for (std::size_t i = 0; i < trace_.lines.size(); ++i) {
            // Set before any check, because refuse takes the line it names from here.
            index_ = i;
            const json& line = trace_.lines[i];
            const auto seq = line.at("seq").get<std::uint64_t>();
            if (seq != i + 1) {
                refuse("has seq " + std::to_string(seq) + " where " + std::to_string(i + 1) +
                       " belongs (seq starts at 1 on the line after the header and rises by one)");
            }
            if (line.contains("call")) {
                call(line);
            } else if (line.at("phase") == "begin") {
                begin(line);
            } else {
                end(line);
            }
        }
        for (const auto& [number, object] : objects_) {
            // An object whose delete began but did not end is in Deleting and is left out: the
            // host did ask for its end.
            if (object.state == ObjectState::Alive) {
                trace_.objectsNeverDeleted.push_back(number);
            }
        }
    }

private:
    // An object goes from Creating to Alive or NotCreated when its InitExtAPI ends, and from Alive
    // through Deleting to Deleted with its delete. Entries stay in the table after that, so a late
    // use can be told from a number that was never made.
    enum class ObjectState { Creating, Alive, Deleting, Deleted, NotCreated };
    struct Object {
        ObjectState state = ObjectState::Creating;
        std::size_t line = 0;  // where it was made, or ended
        int open = 0;          // the operation on it that has not ended
    };
    // Failed stands for a construct that threw: the number is taken, but no call may use it.
    enum class SessionState { Alive, Destroyed, Failed };
    struct Session {
        SessionState state = SessionState::Alive;
        int object = 0;
        // The construct's line, and after a destruct the line of that, which the messages cite.
        std::size_t line = 0;
    };

    // Reports the line being checked, so it has a meaning only while check runs.
    [[noreturn]] void refuse(const std::string& what) const
    {
        throw TraceError("Line " + std::to_string(numbers_[index_]) + " of " + trace_.name + " " + what +
                         kRemedy);
    }

    std::string lineNumber(std::size_t index) const { return "line " + std::to_string(numbers_[index]); }

    // For numbers that have begun: at() throws on another. Gives, for example, "2
    // (hasLayoutActuals)".
    std::string named(int number) const
    {
        return std::to_string(number) + " (" + trace_.operations[operationIndex_.at(number)].host + ")";
    }

    // The reference points into a vector that begin extends, so it must not be held across the
    // start of another operation.
    Operation& operation(int number) { return trace_.operations[operationIndex_.at(number)]; }

    // All refusals come before the tables and the trace change, so what they hold describes
    // accepted lines alone.
    void begin(const json& line)
    {
        const int number = line.at("operation").get<int>();
        const int thread = line.at("thread").get<int>();
        const int object = line.at("object").get<int>();
        const std::string host = line.at("host").get<std::string>();
        if (operationIndex_.count(number) != 0) {
            refuse("begins operation " + std::to_string(number) + " (" + host + "), which " +
                   lineNumber(operation(number).begin) + " already began");
        }
        // Zero means that the thread is free, since end writes 0 instead of removing the entry.
        // One thread runs one operation at a time, so a second begin means that an end line is
        // missing.
        if (const auto open = openOnThread_.find(thread); open != openOnThread_.end() && open->second != 0) {
            refuse("begins operation " + std::to_string(number) + " (" + host + ") on thread " +
                   std::to_string(thread) + " while operation " + named(open->second) +
                   " on that thread has not ended");
        }
        const auto known = objects_.find(object);
        if (host == "InitExtAPI") {
            // Any earlier entry counts, even a deleted object: numbers are not used twice in a
            // trace, so each stands for one lifetime.
            if (known != objects_.end()) {
                refuse("makes object " + std::to_string(object) + ", which " +
                       lineNumber(known->second.line) + " already made");
            }
            // The open InitExtAPI bars other operations on the object until its own end line tells
            // whether there is an object.
            objects_[object] = Object{ObjectState::Creating, index_, number};
        } else {
            if (known == objects_.end()) {
                refuse("begins operation " + std::to_string(number) + " (" + host + ") on object " +
                       std::to_string(object) + ", which no InitExtAPI made");
            }
            Object& target = known->second;
            // Tested before the state, which also covers Creating and Deleting: an object in
            // either state has an operation open.
            if (target.open != 0) {
                refuse("begins operation " + std::to_string(number) + " (" + host + ") on object " +
                       std::to_string(object) + " while operation " + named(target.open) +
                       " on it has not ended (a host makes one call at a time on one object)");
            }
            if (target.state == ObjectState::Deleted) {
                refuse("begins operation " + std::to_string(number) + " (" + host + ") on object " +
                       std::to_string(object) + ", which the host deleted at " + lineNumber(target.line));
            }
            if (target.state == ObjectState::NotCreated) {
                refuse("begins operation " + std::to_string(number) + " (" + host + ") on object " +
                       std::to_string(object) + ", which its InitExtAPI at " + lineNumber(target.line) +
                       " did not make");
            }
            target.open = number;
            if (host == "delete") {
                target.state = ObjectState::Deleting;
            }
        }
        openOnThread_[thread] = number;
        Operation added;
        added.number = number;
        added.host = host;
        added.object = object;
        added.begin = index_;
        // The size before the push is the index that the new operation is about to get; the two
        // lines must keep this order.
        operationIndex_[number] = trace_.operations.size();
        trace_.operations.push_back(std::move(added));
    }

    void end(const json& line)
    {
        const int number = line.at("operation").get<int>();
        const std::string host = line.at("host").get<std::string>();
        if (operationIndex_.count(number) == 0) {
            refuse("ends operation " + std::to_string(number) + " (" + host +
                   "), which no line before it began");
        }
        Operation& ended = operation(number);
        if (ended.ended) {
            refuse("ends operation " + named(number) + ", which " + lineNumber(ended.end) + " already ended");
        }
        const json& begun = trace_.lines[ended.begin];
        // The begin line is the authority: an end that differs in host, object or thread belongs
        // to some other operation, and closing this one with it would free the wrong thread and
        // object.
        if (host != ended.host || line.at("object") != begun.at("object") ||
            line.at("thread") != begun.at("thread")) {
            refuse("ends operation " + std::to_string(number) + " as " + host + " on object " +
                   line.at("object").dump() + " and thread " + line.at("thread").dump() + ", which " +
                   lineNumber(ended.begin) + " began as " + ended.host + " on object " +
                   begun.at("object").dump() + " and thread " + begun.at("thread").dump());
        }
        const bool threw = line.contains("threw");
        const bool answered = host == "InitExtAPI" ? line.contains("created") : line.contains("record");
        // Equal flags mean both or neither, and exactly one is wanted. A delete has no answer to
        // give, so it may end with or without an exception.
        if (host != "delete" && threw == answered) {
            refuse(std::string("ends operation ") + named(number) + " with " +
                   (threw ? "both an answer and a thrown exception"
                          : "neither an answer nor a thrown exception"));
        }
        if (host == "hasLayoutActuals" && answered && !line.contains("present")) {
            refuse("ends operation " + named(number) + " with a record but without present");
        }
        if (host == "hasLayoutActuals" && threw && line.contains("present")) {
            refuse("ends operation " + named(number) + " with both present and a thrown exception");
        }
        Object& object = objects_.at(ended.object);
        object.open = 0;
        if (host == "InitExtAPI") {
            // An InitExtAPI that threw has no "created" field, so the default of false makes it
            // NotCreated, the same as one that gave back no object.
            object.state = line.value("created", false) ? ObjectState::Alive : ObjectState::NotCreated;
            object.line = index_;
        } else if (host == "delete") {
            // Holds even if the delete threw: the host may not use the object again.
            object.state = ObjectState::Deleted;
            object.line = index_;
        }
        openOnThread_[line.at("thread").get<int>()] = 0;
        ended.ended = true;
        ended.end = index_;
    }

    // Settles first whether the call stands inside an operation, then whose session it uses, then
    // whether its answer is complete. The call is filed in the trace after all of that has passed.
    void call(const json& line)
    {
        const std::string name = line.at("call").get<std::string>();
        const int session = line.at("session").get<int>();
        const bool outside = line.contains("outside");
        const std::string what =
            "is a client call (" + name + ") " + (outside ? "made outside any host operation " : "");
        Operation* inside = nullptr;
        if (outside) {
            const int thread = line.at("thread").get<int>();
            // A call on a thread that is running an operation would belong to that operation, so
            // one marked as outside contradicts the begin line before it.
            if (const auto open = openOnThread_.find(thread);
                open != openOnThread_.end() && open->second != 0) {
                refuse(what + "on thread " + std::to_string(thread) + ", which runs operation " +
                       named(open->second) + " then");
            }
        } else {
            const int number = line.at("operation").get<int>();
            if (operationIndex_.count(number) == 0) {
                refuse(what + "in operation " + std::to_string(number) + ", which no line before it began");
            }
            // The pointer holds for the rest of this method, since nothing here adds an operation.
            inside = &operation(number);
            if (inside->ended) {
                refuse(what + "in operation " + named(number) + ", which " + lineNumber(inside->end) +
                       " already ended");
            }
            const json& begun = trace_.lines[inside->begin];
            // Ties a call to the thread of its operation, so calls of operations that overlap on
            // different threads cannot be filed under the wrong one.
            if (line.at("thread") != begun.at("thread")) {
                refuse(what + "on thread " + line.at("thread").dump() + " in operation " + named(number) +
                       ", which runs on thread " + begun.at("thread").dump());
            }
        }
        // Whose the call is: an object of the plug-in's, or the host's own (kHost).
        const int owner = inside != nullptr ? inside->object : kHost;
        const auto known = sessions_.find(session);
        if (name == "construct") {
            // A session number is taken for good, also after its destruct or after a construct
            // that threw.
            if (known != sessions_.end()) {
                refuse(what + "that constructs session " + std::to_string(session) + ", which " +
                       lineNumber(known->second.line) + " already constructed");
            }
            // Kept even when the construct threw, so that a later call on it is refused with the
            // line of the failure rather than as an unknown session.
            sessions_[session] =
                Session{line.contains("threw") ? SessionState::Failed : SessionState::Alive, owner, index_};
        } else {
            if (known == sessions_.end()) {
                refuse(what + "on session " + std::to_string(session) + ", which no construct made");
            }
            const Session& target = known->second;
            if (target.state == SessionState::Destroyed) {
                refuse(what + "on session " + std::to_string(session) + ", which " + lineNumber(target.line) +
                       " destroyed");
            }
            if (target.state == SessionState::Failed) {
                refuse(what + "on session " + std::to_string(session) + ", whose construct at " +
                       lineNumber(target.line) + " threw");
            }
            // A session belongs to the object in whose operation it was constructed, not to that
            // operation. One made during the InitExtAPI of object 1 may serve a later
            // checkInDesign on object 1, but not one on object 2.
            if (target.object != owner) {
                const std::string whose = target.object == kHost
                                              ? "the host's own (made outside any operation)"
                                              : "of object " + std::to_string(target.object);
                refuse(what + "on session " + std::to_string(session) + ", " + whose +
                       (inside != nullptr ? " in operation " + named(inside->number) + " on object " +
                                                std::to_string(inside->object)
                                          : std::string()));
            }
            if (name == "destruct") {
                // The new value is built before the assignment, so reading target.object is sound
                // although target refers to the entry being replaced.
                sessions_[session] = Session{SessionState::Destroyed, target.object, index_};
            } else {
                const bool threw = line.contains("threw");
                // Equal flags again mean both or neither. A destruct is not asked for a result and
                // does not come this way.
                if (threw == line.contains("result")) {
                    refuse(what + (threw ? "with both a result and a thrown exception"
                                         : "with neither a result nor a thrown exception"));
                }
                if (name == "search" && !threw && !line.contains("outputs")) {
                    refuse(what + "with a result but without the rows it found (\"outputs\")");
                }
                if (name != "search" && line.contains("outputs")) {
                    refuse(what + "with rows (\"outputs\"), which only a search finds");
                }
                if (threw && line.contains("outputs")) {
                    refuse(
                        what +
                        "with rows (\"outputs\") and a thrown exception, where a call that threw found none");
                }
            }
        }
        if (inside != nullptr) {
            // Line indexes are added in trace order, and replay matches the plug-in's calls
            // against them one by one in that order.
            inside->calls.push_back(index_);
        } else {
            // Kept apart because the host made these calls: replay drives the operations and does
            // not expect the plug-in to repeat them.
            trace_.outsideCalls.push_back(index_);
        }
    }

    // The owner of the sessions that the host made for itself; objects are numbered from 1.
    static constexpr int kHost = 0;

    Trace& trace_;
    // For messages: the checks themselves work with indexes into the trace's lines.
    const std::vector<std::size_t>& numbers_;
    std::size_t index_ = 0;
    // From an operation's number to its position in the trace's operations, since the numbers need
    // not follow the order in which operations begin.
    std::map<int, std::size_t> operationIndex_;
    // The number of the operation that each thread is running, or 0 for none.
    std::map<int, int> openOnThread_;
    // Ordered by number, which makes the list of objects never deleted come out ascending.
    std::map<int, Object> objects_;
    std::map<int, Session> sessions_;
};

// MAJOR.MINOR, two whole numbers of digits alone.
bool readVersion(const std::string& text, std::uint64_t& major, std::uint64_t& minor)
{
    // Splits at the first dot and compares parts as numbers: "1.10" is major 1, minor 10, and so
    // later than "1.9". "1.0.1" fails because its second part still holds a dot. On failure major
    // may already be set, so the outputs count only when the result is true.
    const std::size_t dot = text.find('.');
    const auto whole = [](const std::string& digits, std::uint64_t& value) {
        // At most 18 digits, which a 64-bit number holds: a longer run is damage, and the schema's
        // pattern, which a regular expression checks by recursion, never sees it.
        if (digits.empty() || digits.size() > 18 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        value = 0;
        for (const char digit : digits) {
            value = value * 10 + static_cast<std::uint64_t>(digit - '0');
        }
        return true;
    };
    return dot != std::string::npos && whole(text.substr(0, dot), major) &&
           whole(text.substr(dot + 1), minor);
}

// Goes from the coarsest question to the finest: is it a trace at all, is the version readable, is
// it too new, do the fields fit. The version has to come before the schema because it sets
// lenient, which parseTrace then uses for the rest of the lines.
void checkHeader(const json& header, const std::string& name, Schema& schema, bool& lenient)
{
    // The object test must stand first, since value() throws on any other type.
    if (!header.is_object() || header.value("format", json()) != qelext::record::kFormat) {
        throw TraceError("The file " + name +
                         " is not a qelext trace; pass a trace that the recorders wrote.");
    }
    const json version = header.value("version", json());
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    if (!version.is_string() || !readVersion(version.get<std::string>(), major, minor) || major == 0) {
        throw TraceError("Line 1 of " + name + " has \"version\": " + shown(version) +
                         " where the format expects MAJOR.MINOR, such as \"1.0\"" + kRemedy);
    }
    if (major > static_cast<std::uint64_t>(qelext::record::kMajor)) {
        throw TraceError("The trace " + name + " is of format " + version.get<std::string>() +
                         ", newer than this qelext-validate reads (" +
                         std::to_string(qelext::record::kMajor) +
                         ".x); replay it with a newer qelext-validate.");
    }
    // Lenient for the same major with a later minor. Were this reader at 1.1, a 1.3 trace would be
    // read leniently and a 1.0 trace strictly.
    lenient = major == static_cast<std::uint64_t>(qelext::record::kMajor) &&
              minor > static_cast<std::uint64_t>(qelext::record::kMinor);
    if (!schema.accepts("header", header, lenient)) {
        throw TraceError("Line 1 of " + name + " " + schema.fault("header", header, lenient) + kRemedy);
    }
}

// A number written with a zero fraction or an exponent ("1.0", "1e0") is the whole number it
// equals, as JSON Schema counts it: every reader of the published schema takes it so.
void wholeNumbersAsIntegers(json& line)
{
    // A stack of pointers takes the place of recursion. The pointers stay valid because numbers
    // are replaced in place and no array or object changes its size. A discarded parse result is
    // neither number nor container, so it passes through unchanged.
    std::vector<json*> pending{&line};
    while (!pending.empty()) {
        json* value = pending.back();
        pending.pop_back();
        if (value->is_number_float()) {
            // The bounds of 9.2e18 lie just inside the 64-bit limit of about 9.223e18, so the cast
            // cannot overflow. 1e0 becomes 1, while 1.5 stays and is left to the schema.
            const double number = value->get<double>();
            // Within the 64 bits a json integer holds; a larger one stays as written and is refused.
            if (std::isfinite(number) && std::floor(number) == number && number >= -9.2e18 &&
                number <= 9.2e18) {
                *value = static_cast<std::int64_t>(number);
            }
        } else if (value->is_structured()) {
            for (json& inner : *value) {
                pending.push_back(&inner);
            }
        }
    }
}

}  // namespace

// Reads a whole trace from memory; name is used in messages alone. The tests on each line run from
// the cheapest to the most detailed, and the later ones rely on the earlier: kindOf and the schema
// need an object, and Structure needs lines that the schema accepted.
Trace parseTrace(const std::string& text, const std::string& name)
{
    Schema schema;
    Trace trace;
    trace.name = name;
    std::vector<std::size_t> numbers;  // each body line's number in the file
    bool lenient = false;
    // Skips a UTF-8 byte order mark, which some editors put before the text and which is not part
    // of the header.
    std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::size_t number = 0;
    std::size_t blankLine = 0;  // the first of the blank lines seen last
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        // True only for text after the final newline. A file that ends in a newline leaves the
        // loop before this, so its last line still counts as finished.
        const bool last = newline == std::string::npos;
        std::string content = text.substr(start, last ? std::string::npos : newline - start);
        start = last ? text.size() : newline + 1;
        ++number;
        // Accepts CR LF line ends as well, since the text arrives with its bytes untranslated.
        if (!content.empty() && content.back() == '\r') {
            content.pop_back();
        }
        if (content.find_first_not_of(" \t") == std::string::npos) {
            if (blankLine == 0) {
                blankLine = number;  // no damage if nothing but blank lines follows
            }
            continue;
        }
        if (blankLine != 0) {
            throw TraceError("Line " + std::to_string(blankLine) + " of " + name +
                             " is blank, inside the trace where a line belongs" + kRemedy);
        }
        const Shape shape = shapeOf(content);
        if (shape.depth > kMaxDepth) {
            throw TraceError("Line " + std::to_string(number) + " of " + name +
                             " nests its values more than " + std::to_string(kMaxDepth) +
                             " deep, which no line of a trace does" + kRemedy);
        }
        if (shape.longestName > kMaxNameBytes) {
            throw TraceError("Line " + std::to_string(number) + " of " + name +
                             " has a field name of more than " + std::to_string(kMaxNameBytes) +
                             " bytes, which no line of a trace has" + kRemedy);
        }
        // The false turns exceptions off: text that does not parse gives a discarded value, tested
        // below.
        json line = json::parse(content, nullptr, false);
        wholeNumbersAsIntegers(line);
        if (line.is_discarded() || !line.is_object()) {
            // Damage is forgiven in one place, an unfinished last line after the header. The lines
            // before it stay usable, while a last line that parses as an object is kept even
            // without its newline.
            if (last && number > 1) {
                trace.cutShort = true;  // a recorder stopped while writing it
                trace.cutLine = number;
                break;
            }
            // A broken first line gives no sign of being a trace, so the message speaks of the
            // file and not of a line.
            if (number == 1) {
                throw TraceError("The file " + name +
                                 " is not a qelext trace; pass a trace that the recorders wrote.");
            }
            throw TraceError("Line " + std::to_string(number) + " of " + name + " is not a JSON object" +
                             kRemedy);
        }
        if (number == 1) {
            checkHeader(line, name, schema, lenient);
            trace.header = std::move(line);
            continue;
        }
        // Tested before the kind, because such a line names neither call nor host operation and
        // would get a message that hides its reason. If both fields are present, "damaged" is the
        // one quoted.
        if (line.contains("damaged") || line.contains("end")) {
            const json said = line.value("damaged", line.value("end", json()));
            throw TraceError("The trace " + name + " is incomplete (line " + std::to_string(number) + ": " +
                             (said.is_string() ? said.get<std::string>() : shown(said)) +
                             "); record the session again.");
        }
        if (line.contains("call") && line.contains("operation") && line.at("operation") == 0) {
            throw TraceError(
                "Line " + std::to_string(number) + " of " + name + " is a client call (" +
                (line.at("call").is_string() ? line.at("call").get<std::string>() : shown(line.at("call"))) +
                ") made outside any host operation, which recorders before format 1.1 wrote as "
                "operation 0 and no replay can place; record the session again with recorders "
                "of format 1.1 or later.");
        }
        const std::string kind = kindOf(line);
        if (kind.empty()) {
            std::string what = "is neither a client call nor a host operation";
            if (line.contains("call")) {
                what = "names the client call " + shown(line.at("call")) +
                       ", which is none of construct, attach, checkIn, search and destruct";
            } else if (line.contains("host")) {
                what = "names the host operation " + shown(line.at("host")) + " with phase " +
                       shown(line.value("phase", json())) +
                       " where the format expects InitExtAPI, checkInDesign, hasLayoutActuals or delete, "
                       "begin or end";
            }
            std::string sentence = "Line " + std::to_string(number) + " of " + name + " ";
            sentence += what;
            throw TraceError(sentence + kRemedy);
        }
        if (!schema.accepts(kind, line, lenient)) {
            throw TraceError("Line " + std::to_string(number) + " of " + name + " " +
                             schema.fault(kind, line, lenient) + kRemedy);
        }
        // After acceptance and before storing, so Structure and the comparison in replay work on
        // fields this reader knows.
        if (lenient) {
            schema.dropUnknown(kind, line);
        }
        trace.lines.push_back(std::move(line));
        numbers.push_back(number);
    }
    // True when the text held nothing but blank lines or nothing at all, since the first other
    // line either becomes the header or throws.
    if (trace.header.is_null()) {
        throw TraceError("The trace " + name + " is empty; record the session again.");
    }
    // Runs for a trace that was cut short too: its complete lines must still agree with one
    // another.
    Structure(trace, numbers).check();
    if (trace.operations.empty() && !trace.outsideCalls.empty()) {
        const std::string recordedBy = trace.header.contains("plugin")
                                           ? "the host's own"
                                           : "recorded by the recording client alone, which cannot tell the "
                                             "plug-in's calls from the host's";
        throw TraceError("The trace " + name + " holds no host operation to replay, only " +
                         std::to_string(trace.outsideCalls.size()) + " client call" +
                         (trace.outsideCalls.size() == 1 ? "" : "s") + " made outside any (" + recordedBy +
                         "); record the session again with the recording plug-in in the host's place.");
    }
    if (trace.operations.empty()) {
        throw TraceError("The trace " + name +
                         " holds no host operation, only its header; record the session again.");
    }
    return trace;
}

// path is opened, while name is what messages show. Throws if the file cannot be opened, fails
// while being read or is too large, and otherwise leaves the judgement to parseTrace.
Trace readTrace(const std::string& path, const std::string& name)
{
    // Binary mode keeps Windows from translating line ends or stopping at a control character;
    // parseTrace deals with CR itself.
    std::ifstream in(qelext::pathOf(path), std::ios::binary);
    if (!in) {
        throw TraceError("Cannot read the trace " + name + "; check that it exists and is readable.");
    }
    std::string text;
    char buffer[65536];
    // The last read usually fills only part of the buffer and so fails, yet its bytes count, hence
    // the gcount test. A file of 70000 bytes arrives as 65536 and then 4464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked after each block, so an oversized file is refused when at most one buffer beyond
        // the bound has been taken in.
        if (text.size() > kMaxTraceBytes) {
            throw TraceError("The file " + name +
                             " is larger than any trace the recorders write (1 GiB); pass a trace.");
        }
    }
    // A read error ends the loop just as the end of the file does; this tells them apart, so half
    // a file is not parsed as a trace cut short.
    if (in.bad()) {
        throw TraceError("Cannot read the trace " + name + "; check that it is a file and readable.");
    }
    return parseTrace(text, name);
}

// Both tests are needed: recording may stop between two lines and leave an operation open, or stop
// inside a line when each operation so far had ended.
bool wholeSession(const Trace& trace)
{
    return !trace.cutShort && std::all_of(trace.operations.begin(), trace.operations.end(),
                                          [](const Operation& operation) { return operation.ended; });
}

// Lists them in the order they began, and gives an empty text when each has ended.
std::string unendedOperations(const Trace& trace)
{
    std::vector<std::string> names;
    for (const Operation& operation : trace.operations) {
        if (!operation.ended) {
            names.push_back(std::to_string(operation.number) + " (" + operation.host + ")");
        }
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Nothing before the first name, "and" before the last, commas between the others: "1
        // (InitExtAPI), 2 (checkInDesign) and 3 (delete)".
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return out;
}

}  // namespace qelext::validate

// The recorders' line writer against the document writer it stands in for: every line of the kept
// traces and of the trace fuzzer's corpus, and texts of every kind of byte, written both ways with
// and without keys to hide, give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "LineWriter.h"
#include "TraceFormat.h"

#if !defined(_WIN32)
// Allocations made by this process, counted for the test that a warm writer makes none. (On
// Windows a program's operator new does not replace the one that the C++ runtime's DLL calls,
// and the Microsoft world's runtime of these tests defines it with its start-up.)
std::atomic<std::size_t> allocations{0};

// Each request adds one to the count, so a test can read the count before and after some work and
// take the difference. A request for no bytes still asks malloc for one: malloc(0) may answer
// null, which would be taken here for a lack of memory, while operator new must give a pointer or
// throw.
void* operator new(std::size_t size)
{
    ++allocations;
    if (void* made = std::malloc(size == 0 ? 1 : size)) {
        return made;
    }
    throw std::bad_alloc();
}

// The replaced operator new takes its memory from malloc, so it has to go back through free. A
// null pointer is fine, as free does nothing with it.
void operator delete(void* made) noexcept
{
    std::free(made);
}

// The form that compilers call when they know the object's size. free has no use for the size, so
// this does the same as the form above.
void operator delete(void* made, std::size_t) noexcept
{
    std::free(made);
}

#endif

namespace {

using nlohmann::json;
using qelext::record::HiddenKey;
using qelext::record::HiddenKeys;
using qelext::record::LineWriter;

// Writes the text as a JSON string and cuts off the quote at each end, so that what is left can be
// compared with the writer's bare escapes: a"b is written as "a\"b" and comes back as a\"b.
std::string escapedByTheLibrary(const std::string& text)
{
    const std::string quoted = qelext::record::lineText(json(text));
    return quoted.substr(1, quoted.size() - 2);
}

std::string escapedByTheWriter(const std::string& text)
{
    std::string out;
    qelext::record::writeEscaped(out, text);
    return out;
}

struct TextCase {
    const char* name;
    // A std::string and not a pointer, because one row begins with a zero byte and gives its
    // length of 4 itself; read as a C string it would be empty.
    std::string text;
};

// What the writer escapes or replaces, alone, at a text's end and between plain bytes.
const TextCase kTexts[] = {
    {"Plain", "recorded by record-host"},
    {"QuoteAndBackslash", "a \"quoted\" C:\\path"},
    {"ShortEscapes", "\b\f\n\r\t"},
    {"OtherControls", std::string("\x00\x01\x1f\x0b", 4)},
    {"Delete", "\x7f"},
    {"TwoThreeFourBytes", "é € 😀"},
    {"LoneContinuation", "a\x80z"},
    {"InvalidLeads", "\xc0\xc1\xf5\xff"},
    {"Overlong", "\xe0\x80\xaf"},
    {"Surrogate", "\xed\xa0\x80"},
    {"AboveTheLast", "\xf4\x90\x80\x80"},
    {"CutAtTheEnd", "ab\xe2\x82"},
    {"CutBeforeAscii", "\xf0\x9f\x98z"},
    {"CutBeforeQuote", "\xe2\"x"},
    {"CutBeforeAnother", "\xe2\xe2\x82\xac"},
};

class Escapes : public ::testing::TestWithParam<TextCase> {};

TEST_P(Escapes, AsTheLibraryWritesThem)
{
    EXPECT_EQ(escapedByTheWriter(GetParam().text), escapedByTheLibrary(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Texts, Escapes, ::testing::ValuesIn(kTexts),
                         [](const ::testing::TestParamInfo<TextCase>& row) {
                             // GoogleTest puts this name into the test's full name, so it has to
                             // be unique within the table and made of letters, digits or
                             // underscores.
                             return std::string(row.param.name);
                         });

// Being a plain TEST, this one runs once in a suite called Escapes, apart from the table's tests,
// whose suite is called Texts/Escapes.
TEST(Escapes, OfBytesOfEveryKindMixed)
{
    // Short texts of bytes drawn from a fixed sequence, leaning to the ones that start or
    // continue a sequence of UTF-8.
    static constexpr unsigned char kBytes[] = {'a',  '"',  '\\', 0x01, 0x7f, 0x80, 0xbf, 0xc2, 0xdf, 0xe0,
                                               0xa0, 0xed, 0x9f, 0xf0, 0x90, 0xf4, 0x8f, 0xf5, 0xff, '\n'};
    // The seed is fixed, so a text that fails does so again in the next run. The state is unsigned
    // and 32 bits wide, so the products below wrap around in a defined way.
    std::uint32_t state = 12345;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        state = state * 1103515245 + 12345;
        // The upper half of the state is used because the low bits of such a generator repeat
        // after a few steps. Sizes run from 0 to 8, so the empty text is among them, as are
        // sequences cut off by the text's end.
        const std::size_t size = (state >> 16) % 9;
        for (std::size_t at = 0; at < size; ++at) {
            state = state * 1103515245 + 12345;
            text += static_cast<char>(kBytes[(state >> 16) % sizeof(kBytes)]);
        }
        // The message is dumped as ASCII with invalid bytes replaced, since the library's default
        // is to throw on invalid UTF-8, which many of these texts hold.
        ASSERT_EQ(escapedByTheWriter(text), escapedByTheLibrary(text))
            << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
    }
}

// The fields that put adds to a line as it numbers it.
void withoutNumbers(json& line)
{
    // Erasing a name that an object lacks does nothing, but erasing by name from an array or a
    // plain value throws, so lines of other kinds are left alone. With these fields still in
    // place, writeAsACall would refuse the line for its unknown members.
    if (line.is_object()) {
        for (const char* name : {"operation", "outside", "thread", "seq", "session"}) {
            line.erase(name);
        }
    }
}

// True when the object's names are exactly the given ones: equal sizes and every name found leave
// no room for another member. This needs the given names to differ from each other. An object with
// only "kind" fails against {"kind", "what"} by its size, and one with "kind" and "text" fails on
// "what".
bool hasOnly(const json& object, std::initializer_list<const char*> names)
{
    if (!object.is_object() || object.size() != names.size()) {
        return false;
    }
    for (const char* name : names) {
        if (!object.contains(name)) {
            return false;
        }
    }
    return true;
}

// A client call's line written from its values, as the recording client writes it; false for a
// line that no client call gives, before anything is written.
bool writeAsACall(LineWriter& writer, const json& line)
{
    // The order of the tests matters: on a const document, operator[] with a name that is not
    // there is undefined, so contains comes first.
    if (!line.is_object() || !line.contains("call") || !line["call"].is_string()) {
        return false;
    }
    // A member that the code below does not write would be lost, and the comparison would then
    // blame the writer for it. Such a line is refused instead.
    for (auto member = line.begin(); member != line.end(); ++member) {
        if (member.key() != "call" && member.key() != "inputs" && member.key() != "outputs" &&
            member.key() != "result" && member.key() != "threw") {
            return false;
        }
    }
    const std::string call = line["call"];
    // Every call but construct and destruct must have ended in exactly one way, so a line with
    // both "result" and "threw", or with neither, is refused. Those two may have neither; a result
    // on them is refused further down.
    if (line.contains("result") == line.contains("threw") && (call != "construct" && call != "destruct")) {
        return false;
    }
    // Members of the wrong type or missing ones make get and at throw, and the handler at the end
    // turns that into false. All reading of the document's values is done before the writer's
    // first call, so such a line leaves the writer untouched.
    try {
        std::string sessionKey;
        std::string objectId, versionMode, comment;
        bool keep = false, constant = false;
        TVXExtAPI::AttributeList attributeList;
        std::vector<std::string> attributes;
        std::vector<TVXExtAPI::Restriction> restrictions;
        std::size_t rowsOnEntry = 0;
        if (line.contains("inputs")) {
            const json& inputs = line["inputs"];
            if (call == "attach" && hasOnly(inputs, {"sessionKey"})) {
                sessionKey = inputs.at("sessionKey").get<std::string>();
            } else if (call == "checkIn" &&
                       hasOnly(inputs, {"attributes", "comment", "keepCheckedOut", "objectId", "versionMode",
                                        "versionModeIsLibraryConstant"})) {
                for (const json& pair : inputs.at("attributes")) {
                    // Each attribute is an array of a name and a value. A longer one would lose
                    // its rest when written back, so it is refused.
                    if (!pair.is_array() || pair.size() != 2) {
                        return false;
                    }
                    attributeList.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
                }
                objectId = inputs.at("objectId").get<std::string>();
                versionMode = inputs.at("versionMode").get<std::string>();
                comment = inputs.at("comment").get<std::string>();
                keep = inputs.at("keepCheckedOut").get<bool>();
                constant = inputs.at("versionModeIsLibraryConstant").get<bool>();
            } else if (call == "search" && hasOnly(inputs, {"attributes", "restrictions", "rowsOnEntry"}) &&
                       inputs["rowsOnEntry"].is_number_unsigned()) {
                attributes = inputs.at("attributes").get<std::vector<std::string>>();
                for (const json& restriction : inputs.at("restrictions")) {
                    if (!hasOnly(restriction, {"attribute", "pattern", "value"})) {
                        return false;
                    }
                    restrictions.emplace_back(restriction.at("attribute").get<std::string>(),
                                              restriction.at("value").get<std::string>(),
                                              restriction.at("pattern").get<bool>());
                }
                // The branch is only entered for an unsigned number because get converts without
                // complaint: -1 would turn into a huge count and 2.5 into 2, and the line written
                // would differ from the one read.
                rowsOnEntry = inputs["rowsOnEntry"].get<std::size_t>();
            } else {
                // Inputs of any other call, or with a member too many or too few, cannot be
                // written from the values held here.
                return false;
            }
        } else if (call == "attach" || call == "checkIn" || call == "search") {
            // These three calls are written with their inputs, so a line without them did not come
            // from such a call.
            return false;
        }
        std::vector<TVXExtAPI::SearchResultRow> rows;
        if (line.contains("outputs")) {
            // Only a search that returned has outputs; one that threw has none. The test a little
            // further down asks for the reverse, that a search with a result has its outputs.
            if (call != "search" || !hasOnly(line["outputs"], {"rows"}) || !line.contains("result")) {
                return false;
            }
            for (const json& row : line["outputs"]["rows"]) {
                // rowsOf keeps only what a row's type has room for, so the shape of every row and
                // property is checked before the conversion.
                if (!hasOnly(row, {"objectId", "properties"})) {
                    return false;
                }
                for (const json& property : row.at("properties")) {
                    if (!hasOnly(property, {"name", "value"})) {
                        return false;
                    }
                }
            }
            rows = qelext::record::rowsOf(line["outputs"]["rows"]);
        } else if (call == "search" && line.contains("result")) {
            return false;
        }
        std::optional<TVXExtAPI::Result> result;
        if (line.contains("result")) {
            if (!hasOnly(line["result"], {"message", "status", "succeeded"}) ||
                !line["result"]["status"].is_number_integer()) {
                return false;
            }
            result = qelext::record::resultOf(line["result"]);
        }
        // Set for a standard exception, even one whose text is empty, and left unset for a foreign
        // one. That is why it is an optional and not a string tested for being empty.
        std::optional<std::string> what;
        if (line.contains("threw")) {
            const json& threw = line["threw"];
            if (hasOnly(threw, {"kind", "what"}) && threw["kind"] == "standard") {
                // A "what" that is no string makes get throw, and the line is refused like the
                // others. A pair of "kind" and "what" with another kind falls to the next branch,
                // which refuses it for its second member.
                what = threw["what"].get<std::string>();
            } else if (!hasOnly(threw, {"kind"}) || threw["kind"] != "foreign") {
                return false;
            }
        }
        if ((call == "construct" || call == "destruct") && (line.contains("inputs") || result)) {
            return false;
        }
        // The names must be written in alphabetical order (call, inputs, outputs, then result or
        // threw), because the library's json keeps an object's members sorted and the expected
        // line is written from there. Moving one of these blocks would make the comparison fail.
        writer.openObject();
        writer.name("call");
        writer.ours(call);
        if (line.contains("inputs")) {
            writer.name("inputs");
            if (call == "attach") {
                writer.openObject();
                writer.name("sessionKey");
                writer.ours(sessionKey);
                writer.closeObject();
            } else if (call == "checkIn") {
                qelext::record::writeCheckInInputs(writer, objectId, keep, versionMode, constant, comment,
                                                   attributeList);
            } else {
                qelext::record::writeSearchInputs(writer, attributes, restrictions, rowsOnEntry);
            }
        }
        if (line.contains("outputs")) {
            writer.name("outputs");
            qelext::record::writeRowOutputs(writer, rows, 0);
        }
        if (result) {
            writer.name("result");
            qelext::record::writeResult(writer, *result);
        }
        if (line.contains("threw")) {
            writer.name("threw");
            // writeThrown is given only the writer and takes the exception from the one being
            // handled, so it has to be called inside a catch. An exception of the line's kind is
            // therefore thrown here: a runtime_error with the recorded text, or an int, which is
            // no std::exception and so counts as foreign.
            try {
                if (what) {
                    throw std::runtime_error(*what);
                }
                throw 42;
            } catch (...) {
                qelext::record::writeThrown(writer);
            }
        }
        writer.closeObject();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// Keys to hide: texts that the kept traces hold, one with a backslash, one of the system's own
// texts (left as it is), and one that no line holds.
HiddenKeys keysToHide()
{
    HiddenKeys keys;
    const char* texts[] = {"recorded by record-host", "The session is already open.", "key\\with-a-backslash",
                           "Cannot start TVX session", "a-plain-session-key-0042"};
    std::size_t number = 0;
    for (const char* text : texts) {
        // The number is raised before it is used, so placeholders count from 1 in the order of the
        // list.
        keys.add(HiddenKey(text, qelext::record::keyPlaceholder(++number)));
    }
    return keys;
}

// Tallies of what a run really compared, so that a test can fail when its files held nothing of
// use. Lines counts those that parsed and were shallow enough, calls those also written by
// writeAsACall, and hidden those that hiding the keys changed.
struct Counts {
    std::size_t lines = 0;
    std::size_t calls = 0;
    std::size_t hidden = 0;
};

// How deep the text's arrays and objects nest: some kept and fuzzed lines nest deeper than a copy
// of their document can go, and than any line the recorders write.
std::size_t depthOf(const std::string& text)
{
    // The text is scanned and not parsed, since it may be no JSON at all and parsing is what the
    // caller wants to avoid for deep lines. Brackets inside strings do not count: {"a":["]"]}
    // gives 2.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inText = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char ch = text[at];
        if (inText) {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. ch is still the backslash on the next line, so the scan stays inside the
            // string.
            at += ch == '\\' ? 1 : 0;
            inText = ch != '"';
        } else if (ch == '"') {
            inText = true;
        } else if (ch == '[' || ch == '{') {
            // The depth above zero asked for below keeps a stray closing bracket from wrapping the
            // unsigned count round to a huge value.
            deepest = std::max(deepest, ++depth);
        } else if ((ch == ']' || ch == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Writes the line both ways and compares them; what the recorders wrote and what the fuzzer made.
void compareBothWays(const std::string& text, const HiddenKeys& keys, const std::string& where,
                     Counts& counts)
{
    // This comes before the parse, so that a line nested too deep never becomes a document that
    // has to be copied.
    if (depthOf(text) > 32) {
        return;
    }
    // With exceptions turned off, a line that is no JSON gives a discarded value and is passed
    // over.
    json line = json::parse(text, nullptr, false);
    if (line.is_discarded()) {
        return;
    }
    withoutNumbers(line);
    // hideKeys changes the document in place, so it works on a copy. The writer gets the line with
    // its keys still in it and has to hide them itself as it writes.
    json document = line;
    const bool cleared = qelext::record::hideKeys(document, keys);
    const std::string expected = qelext::record::lineText(document);
    ++counts.lines;
    if (document != line) {
        ++counts.hidden;
    }
    std::string written;
    {
        LineWriter writer(written, &keys);
        qelext::record::writeLine(writer, line);
        ASSERT_EQ(written, expected) << where;
        ASSERT_EQ(writer.cleared(), cleared) << where;
    }
    // A second writer starts on a text that still holds the first one's line. Nothing clears it
    // here, so the comparison also shows that a new writer begins the text afresh.
    LineWriter writer(written, &keys);
    if (writeAsACall(writer, line)) {
        ++counts.calls;
        ASSERT_EQ(written, expected) << where << " as a call";
        ASSERT_EQ(writer.cleared(), cleared) << where << " as a call";
    }
}

// The files that a list names, one a line.
std::vector<std::string> filesListedIn(const char* list)
{
    // A list that cannot be opened gives no files, the same as an empty one; the tests guard
    // against both by asserting that the result is not empty.
    std::vector<std::string> files;
    std::ifstream in(list, std::ios::binary);
    for (std::string file; std::getline(in, file);) {
        if (!file.empty()) {
            files.push_back(file);
        }
    }
    return files;
}

// The parameter says whether there are keys to hide; each test of this suite runs once with them
// and once without.
class Corpora : public ::testing::TestWithParam<bool> {};

TEST_P(Corpora, EveryKeptLineIsWrittenAsTheDocumentWriterWritesIt)
{
    const HiddenKeys keys = GetParam() ? keysToHide() : HiddenKeys();
    Counts counts;
    const std::vector<std::string> traces = filesListedIn(QELEXT_LINE_WRITER_TRACES);
    ASSERT_FALSE(traces.empty());
    for (const std::string& trace : traces) {
        std::ifstream in(trace, std::ios::binary);
        std::size_t number = 0;
        for (std::string text; std::getline(in, text);) {
            compareBothWays(text, keys, trace + ":" + std::to_string(++number), counts);
            // An ASSERT in compareBothWays only leaves that function. Without this check the loop
            // would go on and report the same fault for line after line.
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    // Every kind of client call's line is among them, and with keys some lines are hidden.
    EXPECT_GT(counts.calls, 100U);
    // Checks both directions: with keys at least one line must have changed, and without them not
    // a single one.
    EXPECT_EQ(counts.hidden > 0, GetParam());
}

TEST_P(Corpora, EveryLineOfTheTraceFuzzersCorpusToo)
{
    const HiddenKeys keys = GetParam() ? keysToHide() : HiddenKeys();
    Counts counts;
    const std::vector<std::string> files = filesListedIn(QELEXT_LINE_WRITER_FUZZED);
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::size_t number = 0;
        for (std::string text; std::getline(in, text);) {
            compareBothWays(text, keys, file + ":" + std::to_string(++number), counts);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    // Only the number of compared lines is asked for here. Made-up lines need not form a client
    // call or hold one of the keys, so the other two tallies prove nothing.
    EXPECT_GT(counts.lines, 100U);
}

INSTANTIATE_TEST_SUITE_P(Keys, Corpora, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "HidingKeys" : "WithoutKeys");
                         });

// A client call's values with the key in one field, as the recording client has them.
struct CallValues {
    // The defaults make up a whole search that returned. Every list starts with one element,
    // because the table of fields writes to element 0 without looking at the size.
    std::string call = "search";
    TVXExtAPI::Result result =
        qelext::record::resultOf(json{{"status", 3}, {"message", "m"}, {"succeeded", false}});
    std::string objectId = "SCH-1";
    std::string versionMode = "RUP";
    bool constant = false;
    std::string comment = "c";
    TVXExtAPI::AttributeList attributeList{{"n", "v"}};
    std::vector<std::string> attributes{"obj_id"};
    std::vector<TVXExtAPI::Restriction> restrictions{{"obj_id", "SCH-1", false}};
    std::vector<TVXExtAPI::SearchResultRow> rows = qelext::record::rowsOf(
        json::parse(R"([{"objectId":"CON-1","properties":[{"name":"n","value":"v"}]}])"));
    std::string what;  // what the call threw, when not empty
};

struct FieldCase {
    const char* name;
    // A plain function pointer is enough, as the table's lambdas capture nothing.
    void (*place)(CallValues& values, const std::string& text);
    bool hidden;  // false for a field the recorders write as it stands
};

// The old way: the document of the line, its keys hidden, written by the library.
std::string asADocument(const CallValues& values, const HiddenKeys& keys)
{
    // The members may be added in any order, as the library sorts them by name when it stores
    // them.
    json line{{"call", values.call}};
    if (values.call == "checkIn") {
        line["inputs"] = qelext::record::checkInInputs(values.objectId, false, values.versionMode,
                                                       values.constant, values.comment, values.attributeList);
    } else {
        // A search gets its outputs here even when it is to throw, which writeAsACall would refuse
        // in a recorded line. asWritten does the same, so the two texts can still be compared.
        line["inputs"] = qelext::record::searchInputs(values.attributes, values.restrictions, 0);
        line["outputs"] = {{"rows", qelext::record::toJson(values.rows)}};
    }
    if (values.what.empty()) {
        line["result"] = qelext::record::toJson(values.result);
    } else {
        try {
            throw std::runtime_error(values.what);
        } catch (...) {
            qelext::record::addThrown(line);
        }
    }
    // The keys are hidden once the line is complete, over all its texts at once, while asWritten
    // leaves the hiding to the writer, field by field.
    qelext::record::hideKeys(line, keys);
    return qelext::record::lineText(line);
}

// Writes the same values straight into a text, without a document in between. The order of the
// names is fixed by hand and has to stay alphabetical, or the result would differ from asADocument
// in order alone.
std::string asWritten(const CallValues& values, const HiddenKeys& keys)
{
    std::string text;
    LineWriter writer(text, &keys);
    writer.openObject();
    writer.name("call");
    writer.ours(values.call);
    writer.name("inputs");
    if (values.call == "checkIn") {
        qelext::record::writeCheckInInputs(writer, values.objectId, false, values.versionMode,
                                           values.constant, values.comment, values.attributeList);
    } else {
        qelext::record::writeSearchInputs(writer, values.attributes, values.restrictions, 0);
        writer.name("outputs");
        qelext::record::writeRowOutputs(writer, values.rows, 0);
    }
    if (values.what.empty()) {
        writer.name("result");
        qelext::record::writeResult(writer, values.result);
    } else {
        writer.name("threw");
        try {
            throw std::runtime_error(values.what);
        } catch (...) {
            qelext::record::writeThrown(writer);
        }
    }
    writer.closeObject();
    return text;
}

// Each row puts the text into one field and leaves the others at their defaults. Rows for a field
// of checkIn also change the call, since a search would never write that field and the test would
// see no key at all. The row for a thrown text needs no more than the text, because a text that is
// not empty replaces the result.
const FieldCase kFields[] = {
    {"ResultMessage", [](CallValues& v, const std::string& t) { v.result.message = t; }, true},
    {"Thrown", [](CallValues& v, const std::string& t) { v.what = t; }, true},
    {"CheckInObject", [](CallValues& v, const std::string& t) { v.call = "checkIn", v.objectId = t; }, true},
    {"Comment", [](CallValues& v, const std::string& t) { v.call = "checkIn", v.comment = t; }, true},
    {"VersionMode", [](CallValues& v, const std::string& t) { v.call = "checkIn", v.versionMode = t; }, true},
    {"TheLibrarysVersionMode",
     [](CallValues& v, const std::string& t) { v.call = "checkIn", v.versionMode = t, v.constant = true; },
     false},
    {"AttributeName",
     [](CallValues& v, const std::string& t) { v.call = "checkIn", v.attributeList[0].first = t; }, true},
    {"AttributeValue",
     [](CallValues& v, const std::string& t) { v.call = "checkIn", v.attributeList[0].second = t; }, true},
    {"SearchedAttribute", [](CallValues& v, const std::string& t) { v.attributes[0] = t; }, true},
    {"RestrictionAttribute", [](CallValues& v, const std::string& t) { v.restrictions[0].attribute = t; },
     true},
    {"RestrictionValue", [](CallValues& v, const std::string& t) { v.restrictions[0].value = t; }, true},
    {"RowObject", [](CallValues& v, const std::string& t) { v.rows[0].objectId = t; }, true},
    {"PropertyName", [](CallValues& v, const std::string& t) { v.rows[0].properties[0].name = t; }, true},
    {"PropertyValue", [](CallValues& v, const std::string& t) { v.rows[0].properties[0].value = t; }, true},
};

class KeyInEveryField : public ::testing::TestWithParam<FieldCase> {};

// In each text of a call's line, the key in the forms the search knows: as it stands, escaped,
// after an invalid byte, in another case.
TEST_P(KeyInEveryField, IsHiddenAsTheDocumentWriterHidesIt)
{
    const std::string key = "a-plain-session-key-0042";
    HiddenKeys keys;
    keys.add(HiddenKey(key, qelext::record::keyPlaceholder(1)));
    const std::string texts[] = {"said " + key + ".", "\t" + key + "\"\n", "\xff" + key + "\xc3",
                                 "A-PLAIN-SESSION-KEY-0042", key + key};
    for (const std::string& text : texts) {
        // Made anew for every text, as place may have changed the call or a flag along with the
        // field.
        CallValues values;
        GetParam().place(values, text);
        const std::string written = asWritten(values, keys);
        EXPECT_EQ(written, asADocument(values, keys)) << text;
        // Where the recorders' own text stands, nothing is hidden; elsewhere the key is.
        EXPECT_EQ(written.find("<session-key-1>") != std::string::npos, GetParam().hidden) << written;
        // This is asked of the row that expects no placeholder too: its line must hold neither the
        // placeholder nor the key.
        EXPECT_FALSE(qelext::record::showsKey(written, key)) << written;
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, KeyInEveryField, ::testing::ValuesIn(kFields),
                         [](const ::testing::TestParamInfo<FieldCase>& row) {
                             return std::string(row.param.name);
                         });

#if !defined(_WIN32)
// A search's line with a key to hide and none in it, written a second time into the same text.
TEST(LineWriter, AWarmWriterAllocatesNothing)
{
    CallValues values;
    HiddenKeys keys;
    keys.add(HiddenKey("a-plain-session-key-0042", qelext::record::keyPlaceholder(1)));
    // Declared outside the loop so that the room gained in the first round is still there in the
    // second.
    std::string text;
    std::size_t made[2] = {};
    for (std::size_t& count : made) {
        // Read after the values and keys are made, so that only the writer and the fields it
        // writes are counted, its construction included.
        const std::size_t before = allocations.load();
        LineWriter writer(text, &keys);
        writer.openObject();
        writer.name("inputs");
        qelext::record::writeSearchInputs(writer, values.attributes, values.restrictions, 0);
        writer.name("outputs");
        qelext::record::writeRowOutputs(writer, values.rows, 0);
        writer.name("result");
        qelext::record::writeResult(writer, values.result);
        writer.closeObject();
        // Taken before the expectations below, whose own allocations would otherwise be counted.
        count = allocations.load() - before;
    }
    EXPECT_GT(made[0], 0U);  // the first line makes the text's room: the count sees allocations
    EXPECT_EQ(made[1], 0U);
}
#endif

TEST(LineWriter, ALongerLineAfterAShortOneIsWholeAndAShortOneAfterALongOneHoldsNoneOfIt)
{
    std::string text;
    {
        LineWriter writer(text, nullptr);
        // The first line is 310 characters long and the second 15, so a writer that overwrote the
        // text without cutting it back would leave 295 characters of the first behind.
        writer.value(json{{"end", std::string(std::size_t{300}, 'x')}}, false);
    }
    LineWriter writer(text, nullptr);
    writer.value(json{{"end", "short"}}, false);
    // The writer is still alive here, so the text has to be complete as soon as the value is
    // written and not only when the writer goes away.
    EXPECT_EQ(text, "{\"end\":\"short\"}");
}

}  // namespace

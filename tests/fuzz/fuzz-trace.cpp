// The trace reader that --replay runs, with its structure checks: any text is refused with one
// sentence or accepted; an accepted trace written out again through the recorders' own line
// writer reads back equal, keeps every structure rule of a second reading of them (TraceModel.h)
// and has the operations that reading finds. Each accepted trace is then varied a few ways that
// keep every line well formed (a number changed, a line moved, dropped or repeated, a call moved
// outside any operation or into one, an operation moved onto another object, an answer dropped, a
// thrown exception added beside it or in its place, a host or a call renamed, an InitExtAPI's
// making of its object turned), so that the structure rules are what decides: the reader accepts
// a variant exactly when the model does. Its last line cut short anywhere, as by a host that died
// while it was written, an accepted trace still reads up to that line and never as a whole session:
// the cut line may have begun an operation. The same variants, some of them cut, are three in four
// of the mutations libFuzzer makes of an accepted trace (LLVMFuzzerCustomMutator).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Oracle.h"
#include "TraceFormat.h"
#include "TraceModel.h"
#include "TraceReader.h"

namespace {

// The lines of the variants of one input, all told, so that each input stays quick: a short trace
// gets many variants (up to 16), a long one a single one.
constexpr std::size_t kLinesVaried = 128;
constexpr std::size_t kMostVariants = 16;

// splitmix64: the variants of an input follow from its bytes alone, so a failure repeats.
class Choices {
public:
    explicit Choices(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
    // A whole number from 0 to count - 1; count is at least 1.
    std::size_t below(std::size_t count) { return static_cast<std::size_t>(next() % count); }

private:
    std::uint64_t state_;
};

std::string textOf(const nlohmann::json& header, const std::vector<nlohmann::json>& lines)
{
    std::string text = qelext::record::lineText(header) + "\n";
    for (const nlohmann::json& line : lines) {
        text += qelext::record::lineText(line) + "\n";
    }
    return text;
}

std::string lineName(std::size_t index)
{
    return "line " + std::to_string(index + 2);  // the header is line 1
}

// The numbers that name things, which a variant changes to one of the values already in use or
// one past the largest, so that it names something else that exists or something new.
const char* const kNumbers[] = {"seq", "thread", "object", "operation", "session"};

// What an end line or a call answered.
const char* const kAnswers[] = {"created", "record", "present", "result", "outputs", "threw"};

// One change to a trace of at least one line.
void vary(nlohmann::json& header, std::vector<nlohmann::json>& lines, Choices& choose)
{
    const std::size_t count = lines.size();
    const std::size_t i = choose.below(count);
    bool renumber = choose.below(8) != 0;
    // The answers of ends (case 9) twice as often as each other change: byte mutations almost never
    // keep such a change well formed, and each end has several answers to break.
    const std::size_t kind = choose.below(13);
    switch (kind == 12 ? 9 : kind) {
        case 0: {
            std::vector<const char*> present;
            for (const char* field : kNumbers) {
                if (lines[i].contains(field)) {
                    present.push_back(field);
                }
            }
            if (present.empty()) {
                return;
            }
            const char* field = present[choose.below(present.size())];
            long long largest = 1;
            for (const nlohmann::json& line : lines) {
                if (line.contains(field) && line[field].is_number_integer()) {
                    largest = std::max(largest, line[field].get<long long>());
                }
            }
            const auto value =
                static_cast<long long>(1 + choose.below(static_cast<std::size_t>(largest) + 1));
            // Now and then the change is made to every line of the same operation (or of the same
            // session), so that a begin and its end, or all calls on a session, still agree.
            const char* whole = std::string(field) == "session" ? "session" : "operation";
            if (std::string(field) != "seq" && lines[i].contains(whole) && choose.below(2) == 0) {
                const nlohmann::json same = lines[i][whole];
                for (nlohmann::json& line : lines) {
                    if (line.contains(whole) && line[whole] == same && line.contains(field)) {
                        line[field] = value;
                    }
                }
            } else if (std::string(field) == "thread" && choose.below(2) == 0) {
                // A line and every later one of its thread moved to another, so that the thread's
                // next operations, which would find it still busy, do not hide the change.
                const nlohmann::json same = lines[i][field];
                for (std::size_t k = i; k < count; ++k) {
                    if (lines[k].contains(field) && lines[k][field] == same) {
                        lines[k][field] = value;
                    }
                }
            } else {
                lines[i][field] = value;
            }
            renumber = false;
            break;
        }
        case 1: {  // a line and its neighbour, or any other, swapped
            const std::size_t j = choose.below(2) == 0 ? std::min(i + 1, count - 1) : choose.below(count);
            std::swap(lines[i], lines[j]);
            break;
        }
        case 2: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i)); break;
        case 5:  // a call made in an operation marked outside any, or the other way round
            if (!lines[i].contains("call")) {
                return;
            }
            if (lines[i].contains("outside")) {
                lines[i].erase("outside");
                lines[i]["operation"] = static_cast<long long>(1 + choose.below(count));
            } else {
                lines[i].erase("operation");
                lines[i]["outside"] = true;
                if (header.value("version", "") == "1.0") {
                    header["version"] = "1.1";  // the first with outside
                }
            }
            renumber = false;
            break;
        case 6: {  // an answer dropped, a thrown exception added beside it, or an end's answer made one
            std::vector<const char*> present;
            for (const char* field : kAnswers) {
                if (lines[i].contains(field)) {
                    present.push_back(field);
                }
            }
            if (present.empty() || choose.below(3) == 0) {
                lines[i]["threw"] = {{"kind", "foreign"}};
            } else {
                lines[i].erase(present[choose.below(present.size())]);
                if (lines[i].contains("host") && choose.below(2) == 0) {
                    lines[i]["threw"] = {{"kind", "foreign"}};
                }
            }
            renumber = false;
            break;
        }
        case 7: {  // an operation, begin and end, moved onto another object that some line names
            if (!lines[i].contains("object")) {
                return;
            }
            const nlohmann::json& other = lines[choose.below(count)];
            if (!other.contains("object")) {
                return;
            }
            const nlohmann::json operation = lines[i]["operation"];
            const nlohmann::json object = other["object"];
            for (nlohmann::json& line : lines) {
                if (line.contains("object") && line["operation"] == operation) {
                    line["object"] = object;
                }
            }
            renumber = false;
            break;
        }
        case 8:  // a host or a call named as another line names it, or what an InitExtAPI made turned
            if (lines[i].contains("created") && lines[i]["created"].is_boolean() && choose.below(2) == 0) {
                lines[i]["created"] = !lines[i]["created"].get<bool>();
            } else {
                // Only between lines of one shape (two ends, or two begins or calls without inputs),
                // since the inputs a line has follow from its name.
                const char* field = lines[i].contains("host") ? "host" : "call";
                const nlohmann::json& other = lines[choose.below(count)];
                if (!lines[i].contains(field) || !other.contains(field) || lines[i].contains("inputs") ||
                    other.contains("inputs") || lines[i].value("phase", "") != other.value("phase", "")) {
                    return;
                }
                lines[i][field] = other[field];
            }
            renumber = false;
            break;
        case 9: {  // an end's answer made to fit another operation, or half of it taken away
            // Of the ends with a record, which are few among the lines, any one.
            std::vector<std::size_t> answered;
            for (std::size_t k = 0; k < count; ++k) {
                if (lines[k].value("phase", "") == "end" && lines[k].contains("record")) {
                    answered.push_back(k);
                }
            }
            if (answered.empty()) {
                return;
            }
            nlohmann::json& end = lines[answered[choose.below(answered.size())]];
            const std::string host = end.value("host", "");
            const std::size_t how = choose.below(3);
            if (how == 0 && host == "checkInDesign") {
                end["host"] = "hasLayoutActuals";
                end["present"] = false;
            } else if (how == 0 && host == "hasLayoutActuals") {
                end["host"] = "checkInDesign";
                end.erase("present");
            } else if (how == 1) {
                end.erase(host == "hasLayoutActuals" ? "present" : "record");
            } else {
                end.erase("record");
                end["threw"] = {{"kind", "foreign"}};
                if (host == "hasLayoutActuals") {
                    end["present"] = false;
                }
            }
            renumber = false;
            break;
        }
        case 10: {  // a session's destruct put before an earlier call on it in the same operation (or
                    // outside)
            std::vector<std::size_t> destructs;
            for (std::size_t k = 0; k < count; ++k) {
                if (lines[k].value("call", "") == "destruct") {
                    destructs.push_back(k);
                }
            }
            if (destructs.empty()) {
                return;
            }
            const std::size_t d = destructs[choose.below(destructs.size())];
            for (std::size_t j = d; j-- > 0;) {
                if (lines[j].contains("call") && lines[j]["call"] != "construct" &&
                    lines[j].value("session", -1) == lines[d].value("session", -2) &&
                    lines[j].value("thread", -1) == lines[d].value("thread", -2) &&
                    lines[j].value("operation", 0LL) == lines[d].value("operation", 0LL)) {
                    std::swap(lines[d]["seq"], lines[j]["seq"]);
                    std::swap(lines[d], lines[j]);
                    break;
                }
            }
            renumber = false;
            break;
        }
        case 11: {  // a call put on another session that some call names
            std::vector<std::size_t> calls;
            std::vector<nlohmann::json> sessions;
            for (std::size_t k = 0; k < count; ++k) {
                if (lines[k].contains("session")) {
                    calls.push_back(k);
                    if (std::find(sessions.begin(), sessions.end(), lines[k]["session"]) == sessions.end()) {
                        sessions.push_back(lines[k]["session"]);
                    }
                }
            }
            if (sessions.size() < 2) {
                return;
            }
            nlohmann::json& call = lines[calls[choose.below(calls.size())]];
            const nlohmann::json other = sessions[choose.below(sessions.size())];
            if (other == call["session"]) {
                return;
            }
            call["session"] = other;
            renumber = false;
            break;
        }
        case 3: {  // a line repeated, as often as not right after itself
            const nlohmann::json copy = lines[i];
            const std::size_t at = choose.below(2) == 0 ? i + 1 : choose.below(count + 1);
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), copy);
            break;
        }
        default: {
            nlohmann::json moved = std::move(lines[i]);
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(choose.below(count)), std::move(moved));
            break;
        }
    }
    if (renumber) {
        for (std::size_t n = 0; n < lines.size(); ++n) {
            lines[n]["seq"] = static_cast<long long>(n + 1);
        }
    }
}

// The text with its last line cut short somewhere inside, without its line end.
std::string cutShort(const std::string& text, Choices& choose)
{
    const std::size_t lastStart = text.rfind('\n', text.size() - 2) + 1;  // npos + 1 is 0
    const std::size_t length = text.size() - 1 - lastStart;
    return text.substr(0, lastStart + 1 + choose.below(length - 1));
}

// An accepted trace of lines (header and body, as the recorders write them) with its last line cut
// short: read up to that line, which is noted, and never a whole session; or refused for having
// no host operation left, with a sentence.
void expectCutReadsUpToTheCut(const nlohmann::json& header, const std::vector<nlohmann::json>& lines,
                              Choices& choose)
{
    const std::vector<nlohmann::json> before(lines.begin(), lines.end() - 1);
    qelext::validate::Trace cut;
    try {
        cut = qelext::validate::parseTrace(cutShort(textOf(header, lines), choose), "fuzzed.jsonl");
    } catch (const qelext::validate::TraceError& error) {
        fuzz::expectSentence(error.what());
        fuzz::expect(
            fuzz::readStructure(before).operations.empty(),
            std::string("an accepted trace with its last line cut short is refused: ") + error.what());
        return;
    }
    fuzz::expect(cut.cutShort && cut.cutLine == lines.size() + 1,
                 "a last line cut short is noted with its number");
    fuzz::expect(cut.lines == before, "a trace with its last line cut short reads every line before it");
    fuzz::expect(!qelext::validate::wholeSession(cut),
                 "a trace with its last line cut short is never the whole session (that line may have "
                 "begun an operation)");
}

// An accepted trace keeps every rule, and the reader finds the operations the rules define.
void expectKeepsTheRules(const qelext::validate::Trace& trace, const char* what)
{
    const fuzz::StructureReading reading = fuzz::readStructure(trace.lines);
    if (reading.breach) {
        fuzz::broken(std::string(what) + " is accepted, yet its " + lineName(reading.breach->line) +
                     " breaks the rule: " + reading.breach->rule);
    }
    fuzz::expect(trace.operations.size() == reading.operations.size(),
                 std::string(what) + ": the reader finds as many operations as the rules define");
    for (std::size_t k = 0; k < reading.operations.size(); ++k) {
        const qelext::validate::Operation& found = trace.operations[k];
        const fuzz::ModelOperation& expected = reading.operations[k];
        fuzz::expect(found.number == expected.number && found.host == expected.host &&
                         found.object == expected.object && found.begin == expected.begin &&
                         found.ended == expected.ended && (!found.ended || found.end == expected.end) &&
                         found.calls == expected.calls,
                     std::string(what) + ": the reader's operation " + std::to_string(expected.number) +
                         " (begun on " + lineName(expected.begin) +
                         ") has the begin, end and calls the rules give it");
    }
    fuzz::expect(trace.outsideCalls == reading.outsideCalls,
                 std::string(what) + ": the reader finds the calls marked outside that the rules do");
}

}  // namespace

// libFuzzer's own byte mutations, which reach the reader's refusals of text, lines and values.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

// Of an accepted trace, three mutations in four are a variant of it, so that the inputs kept for
// their coverage are accepted traces too, and the structure rules are tried over variants of
// variants rather than over the few traces that byte mutations leave acceptable.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    Choices choose(seed);
    if (choose.below(4) == 0) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    qelext::validate::Trace trace;
    try {
        trace = qelext::validate::parseTrace(std::string(reinterpret_cast<const char*>(data), size),
                                             "fuzzed.jsonl");
    } catch (const qelext::validate::TraceError&) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    if (trace.lines.empty()) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    // A change that finds no line to fit (a trace without a destruct, say) leaves the trace as it
    // was; another is tried, so that an execution is not spent on the same input.
    nlohmann::json header = trace.header;
    std::vector<nlohmann::json> lines = trace.lines;
    for (int attempt = 0; attempt < 4 && header == trace.header && lines == trace.lines; ++attempt) {
        vary(header, lines, choose);
    }
    std::string text = textOf(header, lines);
    // Now and then cut short, as by a host that died while its last line was written.
    if (!lines.empty() && choose.below(8) == 0) {
        text = cutShort(text, choose);
    }
    if (text.size() > maxSize) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    std::copy(text.begin(), text.end(), data);
    return text.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    qelext::validate::Trace trace;
    try {
        trace = qelext::validate::parseTrace(text, "fuzzed.jsonl");
    } catch (const qelext::validate::TraceError& error) {
        fuzz::expectSentence(error.what());
        return 0;
    }
    std::string again = qelext::record::lineText(trace.header) + "\n";
    for (const nlohmann::json& line : trace.lines) {
        again += qelext::record::lineText(line) + "\n";
    }
    qelext::validate::Trace reread;
    try {
        reread = qelext::validate::parseTrace(again, "fuzzed.jsonl");
    } catch (const qelext::validate::TraceError& error) {
        fuzz::broken(std::string("an accepted trace, written out again, is refused: ") + error.what());
    }
    fuzz::expect(reread.header == trace.header, "the header reads back equal");
    fuzz::expect(reread.lines == trace.lines, "every line reads back equal");
    fuzz::expect(reread.operations.size() == trace.operations.size(), "the operations read back alike");
    expectKeepsTheRules(trace, "a trace");

    if (trace.lines.empty()) {
        return 0;
    }
    Choices choose(std::hash<std::string>{}(text));
    expectCutReadsUpToTheCut(trace.header, trace.lines, choose);
    const std::size_t variants = std::clamp<std::size_t>(kLinesVaried / trace.lines.size(), 1, kMostVariants);
    for (std::size_t v = 0; v < variants; ++v) {
        nlohmann::json header = trace.header;
        std::vector<nlohmann::json> lines = trace.lines;
        for (std::size_t changes = 1 + choose.below(2); changes > 0 && !lines.empty(); --changes) {
            vary(header, lines, choose);
        }
        qelext::validate::Trace variant;
        try {
            variant = qelext::validate::parseTrace(textOf(header, lines), "fuzzed.jsonl");
        } catch (const qelext::validate::TraceError& error) {
            fuzz::expectSentence(error.what());
            // A trace with no host operation is refused for having nothing to replay.
            const fuzz::StructureReading reading = fuzz::readStructure(lines);
            fuzz::expect(reading.breach.has_value() || reading.operations.empty(),
                         std::string("a variant of an accepted trace that keeps every structure rule is "
                                     "refused: ") +
                             error.what());
            continue;
        }
        expectKeepsTheRules(variant, "a variant of an accepted trace");
    }
    return 0;
}

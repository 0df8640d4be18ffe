/*
 * Builds the fixed table of cases, runs one case at a time, and supplies the checks, text
 * rendering and scripted answers that the cases share. runCase gives a case a Context. Differences
 * found by the checks, and exceptions that leave the case, go through fail into that Context's
 * list, which becomes the result. The script is shared by the whole process, so it is reset on
 * both sides of a run, and cases must not overlap. Record checks compare the outcome fields first
 * and the table of texts and dynamic type after, so a wrong outcome is what gets reported.
 */
#include <exception>
#include <typeinfo>

#include "CaseSupport.h"

namespace qelext::conformance {

const std::map<std::uint32_t, std::string>& standardTexts()
{
    static const std::map<std::uint32_t, std::string> texts{
        {1, "Unknown type error"},
        {2, "Cannot start TVX session"},
        {3, "Cannot check in design to TVX"},
        {4, "Cannot find file in TVX"},
        {5, "Cannot copy file from TVX"},
        {6, "There is no layout actuals in TVX"},
        {7, "Cannot find project in TVX"},
        {8, "Cannot find schematic in TVX"},
    };
    return texts;
}

const std::vector<Case>& cases()
{
    // Built on the first call and kept until the program ends, so references to its cases stay
    // valid. The calls below fix the order of the groups.
    static const std::vector<Case> table = [] {
        std::vector<Case> all;
        addEntryCases(all);
        addContractCases(all);
        addAttachCases(all);
        addCheckInCases(all);
        addLookupCases(all);
        addLayoutCases(all);
        addExceptionCases(all);
        addTextCases(all);
        addRecordCases(all);
        addRandomCases(all);
        return all;
    }();
    return table;
}

std::vector<std::string> runCase(const Case& which, const PluginLibrary& plugin, std::uint64_t seed,
                                 std::function<void(const std::string&)> onDifference)
{
    script().reset();
    // Lives outside the try block, so differences recorded before an exception are still returned,
    // with the exception's own line after them.
    Context c{plugin, seed, {}, std::move(onDifference)};
    try {
        which.run(c);
    } catch (const scripted::ForeignError& error) {
        fail(c, "an exception outside the std::exception family escaped: " + describe(error.text));
    } catch (const std::exception& error) {
        fail(c, std::string("an exception escaped: ") + describe(error.what()));
    } catch (...) {
        fail(c, "an exception of an unknown type escaped");
    }
    script().reset();
    // The move is spelled out because a member of a local object is not moved implicitly on
    // return.
    return std::move(c.failures);
}

namespace {

// What every record that reaches the host shares: the table of standard texts, and the host's own
// class rather than a subclass of the plug-in's.
Verdict carriesStandardTexts(const dorlan::ITVXExternalAPIResult& record)
{
    // Whole maps are compared, so a missing, extra or altered entry fails alike.
    if (record.errorTexts != standardTexts()) {
        return {false,
                "the table of texts is " + describe(record.errorTexts) + ", not the eight standard texts"};
    }
    // Compares the names as text, because plug-in and host may each hold their own type_info
    // object for one class.
    if (std::string(typeid(record).name()) != typeid(dorlan::ITVXExternalAPIResult).name()) {
        return {false, std::string("the record's dynamic type is ") + typeid(record).name()};
    }
    return {};
}

std::string describeRecord(const dorlan::ITVXExternalAPIResult& record)
{
    return std::string(record.success ? "success" : "failure") + " " + std::to_string(record.errorCode) +
           " " + describe(record.errorMessage);
}

}  // namespace

Verdict succeeded(const dorlan::ITVXExternalAPIResult& record)
{
    if (!record.success || record.errorCode != 0 || !record.errorMessage.empty()) {
        return {false, "expected success 0 \"\", seen " + describeRecord(record)};
    }
    return carriesStandardTexts(record);
}

Verdict failedWith(const dorlan::ITVXExternalAPIResult& record, std::int32_t code, const std::string& message)
{
    if (record.success || record.errorCode != code || record.errorMessage != message) {
        return {false, "expected failure " + std::to_string(code) + " " + describe(message) + ", seen " +
                           describeRecord(record)};
    }
    return carriesStandardTexts(record);
}

std::string describe(const std::string& text)
{
    // Counts bytes of the input, not of the output, where an escaped byte takes up to four
    // characters. A text of 61 bytes shows 60, then "... (61 bytes)".
    constexpr std::size_t kShown = 60;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        // Unsigned, since a plain char may be negative from 0x80 up and would then index kHex out
        // of range.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            // High half first: a line feed, 0x0A, gives digits 0 and A, shown as \x0A.
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    out += '"';
    if (text.size() > kShown) {
        out += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

std::string describe(const char* text)
{
    // The explicit std::string selects the other overload; passing the pointer on would call this
    // function again without end. The pointer must not be null.
    return describe(std::string(text));
}

std::string describe(bool value)
{
    return value ? "true" : "false";
}

std::string describe(Call call)
{
    switch (call) {
        case Call::Construct: return "construct";
        case Call::Destruct: return "destruct";
        case Call::Attach: return "attach";
        case Call::CheckIn: return "checkIn";
        case Call::Search: return "search";
    }
    // Reached only by a value that matches none of the enumerators above.
    return "call " + std::to_string(static_cast<int>(call));
}

std::string describe(const std::tuple<std::string, std::string, bool>& condition)
{
    return "(" + describe(std::get<0>(condition)) + " = " + describe(std::get<1>(condition)) +
           (std::get<2>(condition) ? " as a pattern)" : ")");
}

std::string describe(const std::map<std::uint32_t, std::string>& table)
{
    std::string out = "{";
    for (const auto& [code, text] : table) {
        // A size of 1 means only the opening brace is written, so the first entry gets no comma.
        out += (out.size() == 1 ? "" : ", ") + std::to_string(code) + ": " + describe(text);
    }
    return out + "}";
}

Host::Host(Context& c) : api(c.plugin.create())
{
    api->sessionKey = kSessionKey;
    api->schematicId = kSchematic;
}

dorlan::ITVXExternalAPIResult Host::checkIn(const std::string& text, bool flag)
{
    return api->checkInDesign(text, flag);
}

Host::LayoutAnswer Host::layoutActuals()
{
    bool present = true;
    dorlan::ITVXExternalAPIResult record = api->hasLayoutActuals(present);
    return {record, present};
}

std::vector<Call> callsSinceConstruction()
{
    std::vector<Call> kinds;
    for (const scripted::RecordedCall& recorded : script().calls()) {
        // Destructions stay in the list, so a case that expects exact calls must count them.
        if (recorded.call != Call::Construct) {
            kinds.push_back(recorded.call);
        }
    }
    return kinds;
}

void scriptLookup(const std::string& container, const std::string& project)
{
    // The container id links the two answers: by default SCH-1 has parent CON-1, and CON-1 has
    // parent PRJ-1.
    script().onSearch(Outcome::found({row(kSchematic, {{"parent_id", container}})}));
    script().onSearch(Outcome::found({row(container, {{"parent_id", project}})}));
}

Rows one(const std::string& id, const std::string& parent)
{
    return {row(id, {{"parent_id", parent}})};
}

Rows twice(const Rows& rows)
{
    Rows doubled = rows;
    // Copies from rows rather than doubled, as a vector may not insert a range of its own
    // elements. Rows a, b become a, b, a, b.
    doubled.insert(doubled.end(), rows.begin(), rows.end());
    return doubled;
}

}  // namespace qelext::conformance

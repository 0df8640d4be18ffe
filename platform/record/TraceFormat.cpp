#include "TraceFormat.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "ClientSide.h"
#include "Library.h"
#include "Lines.h"
#include "TextFile.h"

namespace qelext::record {

std::string lineText(const nlohmann::json& line)
{
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isAbsolute(const std::string& path)
{
    return !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

TraceSetting traceSettingIn(std::istream& settings, const std::string& iniPath, const std::string& folder)
{
    TraceSetting setting;
    // A settings file has no business being large.
    constexpr std::size_t kMaxSettingsBytes = std::size_t{64} * 1024;
    std::string text;
    try {
        text = qelext::readText(settings, iniPath, kMaxSettingsBytes);
    } catch (const std::runtime_error& error) {
        std::string problem = error.what();
        problem.pop_back();  // its full stop gives way to what the host does meanwhile
        setting.problems.push_back(problem + "; the host runs without recording until then.");
        return setting;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || qelext::trimmed(line.substr(0, equals)) != "trace") {
            continue;
        }
        const std::string value = qelext::trimmed(line.substr(equals + 1));
        if (value.empty()) {
            break;
        }
        setting.path = isAbsolute(value) ? value : qelext::inFolder(folder, value);
        return setting;
    }
    setting.problems.push_back(iniPath +
                               " has no line \"trace = FILE\" that names a file; add one, and the host "
                               "runs without recording until then.");
    return setting;
}

std::string keyPlaceholder(std::size_t number)
{
    return "<session-key-" + std::to_string(number) + ">";
}

nlohmann::json toJson(const TVXExtAPI::Result& result)
{
    return {{"status", result.status}, {"message", result.message}, {"succeeded", static_cast<bool>(result)}};
}

nlohmann::json toJson(const std::vector<TVXExtAPI::Restriction>& restrictions)
{
    nlohmann::json out = nlohmann::json::array();
    for (const TVXExtAPI::Restriction& restriction : restrictions) {
        out.push_back({{"attribute", restriction.attribute},
                       {"value", restriction.value},
                       {"pattern", restriction.pattern}});
    }
    return out;
}

nlohmann::json toJson(const std::vector<TVXExtAPI::SearchResultRow>& rows)
{
    nlohmann::json out = nlohmann::json::array();
    for (const TVXExtAPI::SearchResultRow& row : rows) {
        nlohmann::json properties = nlohmann::json::array();
        for (const TVXExtAPI::Property& property : row.properties) {
            // A property's further members are the library's own, which no caller reads.
            properties.push_back({{"name", property.name}, {"value", property.value}});
        }
        out.push_back({{"objectId", row.objectId}, {"properties", properties}});
    }
    return out;
}

nlohmann::json toJson(const TVXExtAPI::AttributeList& attributes)
{
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [name, value] : attributes) {
        out.push_back({name, value});
    }
    return out;
}

nlohmann::json toJson(const dorlan::ITVXExternalAPIResult& record)
{
    nlohmann::json texts = nlohmann::json::object();
    for (const auto& [code, text] : record.errorTexts) {
        texts[std::to_string(code)] = text;
    }
    return {{"success", record.success},
            {"errorCode", record.errorCode},
            {"errorMessage", record.errorMessage},
            {"errorTexts", texts}};
}

nlohmann::json checkInInputs(const std::string& objectId, bool keepCheckedOut, const std::string& versionMode,
                             bool versionModeIsLibraryConstant, const std::string& comment,
                             const TVXExtAPI::AttributeList& attributes)
{
    return {{"objectId", objectId},       {"keepCheckedOut", keepCheckedOut},
            {"versionMode", versionMode}, {"versionModeIsLibraryConstant", versionModeIsLibraryConstant},
            {"comment", comment},         {"attributes", toJson(attributes)}};
}

nlohmann::json searchInputs(const std::vector<std::string>& attributes,
                            const std::vector<TVXExtAPI::Restriction>& restrictions, std::size_t rowsOnEntry)
{
    return {{"attributes", attributes}, {"restrictions", toJson(restrictions)}, {"rowsOnEntry", rowsOnEntry}};
}

void addThrown(nlohmann::json& line)
{
    try {
        throw;
    } catch (const std::exception& error) {
        line["threw"] = {{"kind", "standard"}, {"what", error.what()}};
    } catch (...) {
        line["threw"] = {{"kind", "foreign"}};
    }
}

TVXExtAPI::Result resultOf(const nlohmann::json& json)
{
    return qelext::client::makeResult(json.at("status").get<int>(), json.at("message").get<std::string>(),
                                      json.at("succeeded").get<bool>());
}

std::vector<TVXExtAPI::SearchResultRow> rowsOf(const nlohmann::json& json)
{
    std::vector<TVXExtAPI::SearchResultRow> rows;
    for (const nlohmann::json& row : json) {
        TVXExtAPI::SearchResultRow out;
        out.objectId = row.at("objectId").get<std::string>();
        for (const nlohmann::json& property : row.at("properties")) {
            // A trace holds no display name: no caller reads one.
            out.properties.push_back(qelext::client::makeProperty(
                property.at("name").get<std::string>(), property.at("value").get<std::string>(), ""));
        }
        rows.push_back(std::move(out));
    }
    return rows;
}

namespace {

char folded(char ch)
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

std::string lowered(std::string text)
{
    for (char& ch : text) {
        ch = folded(ch);
    }
    return text;
}

std::string hexOf(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        out += {kDigits[byte >> 4], kDigits[byte & 15]};
    }
    return out;
}

std::string base64Of(const std::string& bytes, const char* alphabet)
{
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char ch : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(ch);
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += alphabet[(bits >> held) & 63];
        }
    }
    if (held > 0) {
        out += alphabet[(bits << (6 - held)) & 63];
    }
    return out;  // without its padding, which a text may hold or leave off
}

constexpr const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Texts of this system that can reach a line by way of the plug-in: its standard error texts, the
// project lookup's own messages, the attribute names its searches send (the values they send are
// shorter than any key searched for). Such a text holds no key, even where a key happens to be a
// part of it, and the replay compares it as the plug-in says it.
bool isOwnText(const std::string& text)
{
    static constexpr std::string_view kOwn[] = {
        "Unknown type error",
        "Cannot start TVX session",
        "Cannot check in design to TVX",
        "Cannot find file in TVX",
        "Cannot copy file from TVX",
        "There is no layout actuals in TVX",
        "Cannot find project in TVX",
        "Cannot find schematic in TVX",
        "Cannot find schematic container in TVX",
        "There is more than one schematic container associated to current schematic",
        "There is no schematic container associated to current schematic",
        "There is more than one project associated to current schematic container",
        "There is no project associated to current schematic container",
        "There is no project associated to current schematic",
        "obj_id",
        "parent_id",
        "obj_name",
        "data_type",
    };
    return std::find(std::begin(kOwn), std::end(kOwn), text) != std::end(kOwn);
}

// Calls visit with each text of the line that came from outside: from the host, the plug-in or
// the client library. The line's names, the names of the calls and operations, the kind of an
// exception, the key's placeholder, the table of standard texts and the library's own version
// mode are the recorders' or the plug-in's, and so are texts that isOwnText knows.
template <typename Json, typename Visit>
void visitOutside(Json& node, Visit& visit)
{
    if (node.is_string()) {
        if (!isOwnText(node.template get_ref<const std::string&>())) {
            visit(node);
        }
    } else if (node.is_array() || node.is_object()) {
        for (auto& item : node) {
            visitOutside(item, visit);
        }
    }
}

template <typename Json, typename Visit>
void visitOutsideOfLine(Json& line, Visit&& visit)
{
    if (!line.is_object()) {
        visitOutside(line, visit);
        return;
    }
    const auto inputs = line.find("inputs");
    const bool libraryConstant = inputs != line.end() && inputs->is_object() &&
                                 inputs->contains("versionModeIsLibraryConstant") &&
                                 inputs->at("versionModeIsLibraryConstant") == true;
    for (auto member = line.begin(); member != line.end(); ++member) {
        const std::string& name = member.key();
        if (name == "call" || name == "host" || name == "phase") {
            continue;
        }
        const char* ours = name == "inputs"   ? "sessionKey"
                           : name == "record" ? "errorTexts"
                           : name == "threw"  ? "kind"
                                              : nullptr;
        if (ours == nullptr || !member->is_object()) {
            visitOutside(*member, visit);
            continue;
        }
        for (auto field = member->begin(); field != member->end(); ++field) {
            if (field.key() != ours &&
                !(libraryConstant && name == "inputs" && field.key() == "versionMode")) {
                visitOutside(*field, visit);
            }
        }
    }
}

// A byte of a text as a decoding reads it, with the span of the text it came from.
struct Unit {
    unsigned char byte;
    std::size_t begin;
    std::size_t end;
    bool plusOrSpace;  // a '+' in a URL: itself, or a space in form encoding
};

int hexValue(unsigned char ch)
{
    return ch >= '0' && ch <= '9'   ? ch - '0'
           : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
           : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                    : -1;
}

// A part of a text read as it stands, without the copy that a decoding makes.
struct Plain {
    std::string_view text;
    std::size_t offset;

    std::size_t size() const { return text.size(); }
    Unit operator[](std::size_t at) const
    {
        return {static_cast<unsigned char>(text[at]), offset + at, offset + at + 1, false};
    }
};

std::vector<Unit> unitsOf(const Plain& plain)
{
    std::vector<Unit> units;
    units.reserve(plain.size());
    for (std::size_t at = 0; at < plain.size(); ++at) {
        units.push_back(plain[at]);
    }
    return units;
}

// The units as a URL's decoding reads them: %XX in either case of hex, and + as itself or a space.
std::vector<Unit> percentDecoded(const std::vector<Unit>& in)
{
    std::vector<Unit> out;
    for (std::size_t at = 0; at < in.size(); ++at) {
        if (in[at].byte == '%' && at + 2 < in.size() && hexValue(in[at + 1].byte) >= 0 &&
            hexValue(in[at + 2].byte) >= 0) {
            const int byte = hexValue(in[at + 1].byte) * 16 + hexValue(in[at + 2].byte);
            out.push_back({static_cast<unsigned char>(byte), in[at].begin, in[at + 2].end, false});
            at += 2;
        } else {
            out.push_back(in[at]);
            out.back().plusOrSpace = in[at].byte == '+';
        }
    }
    return out;
}

// The code unit of a \uXXXX escape at the units' position, or -1.
long unicodeEscapeAt(const std::vector<Unit>& in, std::size_t at)
{
    if (at + 5 >= in.size() || in[at].byte != '\\' || in[at + 1].byte != 'u') {
        return -1;
    }
    long value = 0;
    for (std::size_t digit = at + 2; digit < at + 6; ++digit) {
        const int nibble = hexValue(in[digit].byte);
        if (nibble < 0) {
            return -1;
        }
        value = value * 16 + nibble;
    }
    return value;
}

// The units as a JSON text's reader reads them: \/, \", \\, \b, \f, \n, \r, \t and \uXXXX
// (surrogate pairs joined, as UTF-8); a lone surrogate or an unknown escape stays as it stands.
std::vector<Unit> jsonUnescaped(const std::vector<Unit>& in)
{
    static constexpr std::string_view kEscaped = "\"\\/bfnrt";
    static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
    std::vector<Unit> out;
    for (std::size_t at = 0; at < in.size(); ++at) {
        if (in[at].byte != '\\' || at + 1 == in.size()) {
            out.push_back(in[at]);
            continue;
        }
        const std::size_t simple = kEscaped.find(static_cast<char>(in[at + 1].byte));
        if (simple != std::string_view::npos) {
            out.push_back({static_cast<unsigned char>(kMeant[simple]), in[at].begin, in[at + 1].end, false});
            ++at;
            continue;
        }
        long point = unicodeEscapeAt(in, at);
        std::size_t length = 6;
        if (point >= 0xD800 && point <= 0xDBFF) {
            const long low = unicodeEscapeAt(in, at + 6);
            point = low >= 0xDC00 && low <= 0xDFFF ? 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00) : -1;
            length = 12;
        } else if (point >= 0xDC00 && point <= 0xDFFF) {
            point = -1;
        }
        if (point < 0) {
            out.push_back(in[at]);
            continue;
        }
        const auto value = static_cast<std::uint32_t>(point);
        unsigned char bytes[4];
        std::size_t count = 0;
        if (value < 0x80) {
            bytes[count++] = static_cast<unsigned char>(value);
        } else if (value < 0x800) {
            bytes[count++] = static_cast<unsigned char>(0xC0 | (value >> 6));
            bytes[count++] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            bytes[count++] = static_cast<unsigned char>(0xE0 | (value >> 12));
            bytes[count++] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
            bytes[count++] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        } else {
            bytes[count++] = static_cast<unsigned char>(0xF0 | (value >> 18));
            bytes[count++] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
            bytes[count++] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
            bytes[count++] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        }
        const std::size_t end = in[at + length - 1].end;
        for (std::size_t byte = 0; byte < count; ++byte) {
            out.push_back({bytes[byte], in[at].begin, end, false});
        }
        at += length - 1;
    }
    return out;
}

struct Match {
    std::size_t begin;
    std::size_t end;
    const HiddenKey* key;
};

bool unitIs(const Unit& unit, char wanted, bool anyCase)
{
    const char byte = static_cast<char>(unit.byte);
    return (anyCase ? folded(byte) == wanted : byte == wanted) ||
           (unit.plusOrSpace && (wanted == '+' || wanted == ' '));
}

// Each place where the units read as the needle, and, for base64, the padding after it.
void findIn(const std::vector<Unit>& units, const std::string& needle, bool anyCase, std::size_t padding,
            const HiddenKey* key, std::vector<Match>& matches)
{
    if (needle.empty() || units.size() < needle.size()) {
        return;
    }
    for (std::size_t at = 0; at + needle.size() <= units.size(); ++at) {
        std::size_t length = 0;
        while (length < needle.size() && unitIs(units[at + length], needle[length], anyCase)) {
            ++length;
        }
        if (length < needle.size()) {
            continue;
        }
        for (std::size_t pad = 0;
             pad < padding && at + length < units.size() && units[at + length].byte == '='; ++pad) {
            ++length;
        }
        matches.push_back({units[at].begin, units[at + length - 1].end, key});
        at += length - 1;
    }
}

// The same for a text as it stands, which most texts are read as only.
void findIn(const Plain& plain, const std::string& needle, bool anyCase, std::size_t padding,
            const HiddenKey* key, std::vector<Match>& matches)
{
    const std::string_view text = plain.text;
    for (std::size_t at = 0; !needle.empty() && at + needle.size() <= text.size();) {
        const auto from = text.begin() + static_cast<std::ptrdiff_t>(at);
        const auto found = anyCase ? std::search(from, text.end(), needle.begin(), needle.end(),
                                                 [](char a, char b) { return folded(a) == b; })
                                   : std::search(from, text.end(), needle.begin(), needle.end());
        if (found == text.end()) {
            return;
        }
        const auto begin = static_cast<std::size_t>(found - text.begin());
        std::size_t end = begin + needle.size();
        for (std::size_t pad = 0; pad < padding && end < text.size() && text[end] == '='; ++pad) {
            ++end;
        }
        matches.push_back({plain.offset + begin, plain.offset + end, key});
        at = end;
    }
}

template <typename Reading>
void findKeysIn(const Reading& units, const std::vector<const HiddenKey*>& keys, std::vector<Match>& matches)
{
    for (const HiddenKey* key : keys) {
        for (const std::string& needle : key->anyCase()) {
            findIn(units, needle, true, 0, key, matches);
        }
        for (const std::string& needle : key->exactCase()) {
            findIn(units, needle, false, (3 - key->key().size() % 3) % 3, key, matches);
        }
    }
}

// The length of the placeholder that starts at the text's position, or 0.
std::size_t placeholderAt(std::string_view text, std::size_t at)
{
    static constexpr std::string_view kStart = "<session-key-";
    if (text.compare(at, kStart.size(), kStart) != 0) {
        return 0;
    }
    std::size_t end = at + kStart.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    return end > at + kStart.size() && end < text.size() && text[end] == '>' ? end + 1 - at : 0;
}

bool holdsByte(const std::vector<Unit>& units, unsigned char byte)
{
    return std::any_of(units.begin(), units.end(), [byte](const Unit& unit) { return unit.byte == byte; });
}

// Where the text holds a key in one of its forms, in order, overlapping ones joined. Placeholders
// already in the text are the trace's own, and no match reaches into one. A text is read through
// up to jsonLayers JSON decodings, each with and without a URL's decoding after it.
std::vector<Match> matchesIn(std::string_view text, const std::vector<const HiddenKey*>& keys,
                             int jsonLayers = 1)
{
    // A lone + reads otherwise than as itself only as a space, for a key that holds one.
    const bool spaced = std::any_of(keys.begin(), keys.end(), [](const HiddenKey* key) {
        return key->key().find(' ') != std::string::npos;
    });
    std::vector<Match> matches;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t to = from;
        std::size_t skip = 0;
        for (; to < text.size(); ++to) {
            if (text[to] == '<' && (skip = placeholderAt(text, to)) > 0) {
                break;
            }
        }
        const Plain plain{text.substr(from, to - from), from};
        findKeysIn(plain, keys, matches);
        // The decodings, only where the part holds what they decode.
        std::vector<std::vector<Unit>> readings;
        if (plain.text.find('\\') != std::string_view::npos) {
            readings.push_back(jsonUnescaped(unitsOf(plain)));
            for (int layer = 1; layer < jsonLayers && holdsByte(readings.back(), '\\'); ++layer) {
                readings.push_back(jsonUnescaped(readings.back()));
            }
        }
        if (plain.text.find('%') != std::string_view::npos ||
            (spaced && plain.text.find('+') != std::string_view::npos)) {
            const std::size_t unescaped = readings.size();
            readings.push_back(percentDecoded(unitsOf(plain)));
            for (std::size_t reading = 0; reading < unescaped; ++reading) {
                readings.push_back(percentDecoded(readings[reading]));  // a URL in a JSON text
            }
        }
        for (const std::vector<Unit>& units : readings) {
            findKeysIn(units, keys, matches);
        }
        from = to + skip;
    }
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        return a.begin < b.begin || (a.begin == b.begin && a.end > b.end);
    });
    std::vector<Match> joined;
    for (const Match& match : matches) {
        if (!joined.empty() && match.begin < joined.back().end) {
            joined.back().end = std::max(joined.back().end, match.end);
        } else {
            joined.push_back(match);
        }
    }
    return joined;
}

// The text with each key's placeholder where one of the matches stood. What is left between two
// placeholders is searched again, so that no form of a key survives the removal of another. Each
// round turns text that is no placeholder into one, so the rounds come to an end; the bound only
// guards against a placeholder of another shape.
std::string withPlaceholders(std::string text, std::vector<Match> matches,
                             const std::vector<const HiddenKey*>& keys)
{
    for (std::size_t round = 0, rounds = text.size(); !matches.empty() && round <= rounds; ++round) {
        std::string out;
        std::size_t kept = 0;
        for (const Match& match : matches) {
            out.append(text, kept, match.begin - kept);
            out += match.key->placeholder();
            kept = match.end;
        }
        out.append(text, kept, std::string::npos);
        text = std::move(out);
        matches = matchesIn(text, keys);
    }
    return text;
}

std::vector<const HiddenKey*> searched(const std::vector<HiddenKey>& keys)
{
    std::vector<const HiddenKey*> out;
    for (const HiddenKey& hidden : keys) {
        if (!hidden.anyCase().empty()) {
            out.push_back(&hidden);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> keyForms(const std::string& key)
{
    const auto inner = [](const std::string& quoted) { return quoted.substr(1, quoted.size() - 2); };
    const auto written = [&inner](const std::string& text) {
        return inner(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    };
    const nlohmann::json text(key);
    std::vector<std::string> forms{key, written(key),
                                   inner(text.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)),
                                   hexOf(key)};
    std::string upper = forms.back();
    for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'f') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    forms.push_back(std::move(upper));
    // As a URL carries it, every byte but the unreserved ones as %XX, in either case of hex.
    std::string percent;
    std::string percentLower;
    for (const char ch : key) {
        const bool unreserved = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                                (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_' || ch == '~';
        const std::string hex = unreserved ? std::string(1, ch) : "%" + hexOf(std::string(1, ch));
        percentLower += hex;
        for (const char digit : hex) {
            percent +=
                digit >= 'a' && digit <= 'f' && !unreserved ? static_cast<char>(digit - 'a' + 'A') : digit;
        }
    }
    // As a JSON encoder that escapes the slash writes it, shown as the trace's writer shows that.
    std::string slashes;
    for (const char ch : key) {
        slashes += ch == '/' ? std::string("\\/") : std::string(1, ch);
    }
    for (std::string form :
         {percent, percentLower, written(slashes), base64Of(key, kBase64), base64Of(key, kBase64Url)}) {
        if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) {
            forms.push_back(std::move(form));
        }
    }
    return forms;
}

HiddenKey::HiddenKey(std::string key, std::string placeholder)
    : key_(std::move(key)), placeholder_(std::move(placeholder))
{
    if (key_.size() < kShortestHiddenKey) {
        return;
    }
    anyCase_.push_back(lowered(key_));
    anyCase_.push_back(hexOf(key_));
    // As a text that already had the key's invalid bytes replaced holds it.
    const std::string replaced =
        nlohmann::json::parse(
            nlohmann::json(key_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
            .get<std::string>();
    if (replaced != key_) {
        anyCase_.push_back(lowered(replaced));
    }
    // Base64 tells the letter cases apart: in another case it is no encoding of this key.
    exactCase_.push_back(base64Of(key_, kBase64));
    const std::string url = base64Of(key_, kBase64Url);
    if (url != exactCase_.front()) {
        exactCase_.push_back(url);
    }
}

void hideKeys(nlohmann::json& line, const std::vector<HiddenKey>& keys)
{
    const std::vector<const HiddenKey*> hidden = searched(keys);
    if (hidden.empty()) {
        return;
    }
    // Most lines hold no key: their texts are searched, not rebuilt.
    visitOutsideOfLine(line, [&hidden](nlohmann::json& node) {
        const std::string& text = node.get_ref<const std::string&>();
        std::vector<Match> matches = matchesIn(text, hidden);
        if (!matches.empty()) {
            node = withPlaceholders(text, std::move(matches), hidden);
        }
    });
}

bool showsKey(const std::string& written, const HiddenKey& hidden)
{
    if (hidden.anyCase().empty()) {
        return false;
    }
    const std::vector<const HiddenKey*> keys{&hidden};
    // Each text of the line stands in the written line with the writer's escapes: read with one JSON
    // decoding more, the whole line holds every form that any of its texts holds. A line that holds
    // none, as most do, is not parsed.
    if (matchesIn(written, keys, 2).empty()) {
        return false;
    }
    const nlohmann::json line = nlohmann::json::parse(written, nullptr, false);
    if (line.is_discarded()) {
        return !matchesIn(written, keys).empty();
    }
    bool shows = false;
    visitOutsideOfLine(line, [&](const nlohmann::json& node) {
        shows = shows || !matchesIn(node.get_ref<const std::string&>(), keys).empty();
    });
    return shows;
}

bool showsKey(const std::string& written, const std::string& key)
{
    return showsKey(written, HiddenKey(key, ""));
}

}  // namespace qelext::record

#include "TraceFormat.h"

#include "LineWriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "ClientSide.h"
#include "Library.h"
#include "Lines.h"
#include "Text.h"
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

// The bytes as base64 holds them inside a longer text's encoding, when `before` bytes of the text
// precede them in their group of three: only the characters that these bytes alone decide, since
// the first and the last may share their bits with the text's other bytes.
std::string base64Within(const std::string& bytes, std::size_t before, const char* alphabet)
{
    const std::string encoded = base64Of(std::string(before, '\0') + bytes, alphabet);
    const std::size_t first = (8 * before + 5) / 6;
    const std::size_t last = 8 * (before + bytes.size()) / 6;
    return last > first ? encoded.substr(first, last - first) : std::string();
}

constexpr const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Texts of this system that can reach a line by way of the plug-in: its standard error texts, the
// project lookup's own messages, the attribute names its searches send (the values they send are
// shorter than any key searched for). Such a text holds no key, even where a key happens to be a
// part of it, and the replay compares it as the plug-in says it.
bool isOwnText(std::string_view text)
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
    // Most texts begin as none of them does, and are told apart by their first byte.
    if (text.empty() || std::string_view("UCTopd").find(text.front()) == std::string_view::npos) {
        return false;
    }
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
    const OwnTexts own(line);
    for (auto member = line.begin(); member != line.end(); ++member) {
        const std::string& name = member.key();
        if (OwnTexts::isOwnMember(name)) {
            continue;
        }
        if (!OwnTexts::holdsOwnFields(name) || !member->is_object()) {
            visitOutside(*member, visit);
            continue;
        }
        for (auto field = member->begin(); field != member->end(); ++field) {
            if (!own.isOwnField(name, field.key())) {
                visitOutside(*field, visit);
            }
        }
    }
}

int hexValue(unsigned char ch)
{
    return ch >= '0' && ch <= '9'   ? ch - '0'
           : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
           : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                    : -1;
}

// How the automata read a byte: the forms found in any letter case are read in lower case, and
// every form reads a space and a '+' alike, since a URL's form encoding gives a space as '+'.
unsigned char readAnyCase(unsigned char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a')
           : byte == ' '              ? '+'
                                      : byte;
}

unsigned char readExactly(unsigned char byte)
{
    return byte == ' ' ? '+' : byte;
}

std::string readAs(const std::string& form, unsigned char (*read)(unsigned char))
{
    std::string out = form;
    for (char& ch : out) {
        ch = static_cast<char>(read(static_cast<unsigned char>(ch)));
    }
    return out;
}

}  // namespace

// An Aho–Corasick automaton over the forms of some keys. Each state knows the longest form that
// ends where it stands, and the most base64 padding that any form ending there may be followed by:
// the spans that the search hides are joined where they overlap, so a shorter form ending at the
// same place adds nothing. Built once; never changed after, and so read by any thread.
class HiddenKeys::Automaton {
public:
    void add(const std::string& form, std::uint32_t entry, std::uint8_t padding)
    {
        std::int32_t node = 0;
        for (const char ch : form) {
            const auto byte = static_cast<unsigned char>(ch);
            std::int32_t child = firstChild_[static_cast<std::size_t>(node)];
            while (child >= 0 && byte_[static_cast<std::size_t>(child)] != byte) {
                child = nextSibling_[static_cast<std::size_t>(child)];
            }
            if (child < 0) {
                child = static_cast<std::int32_t>(byte_.size());
                byte_.push_back(byte);
                firstChild_.push_back(-1);
                nextSibling_.push_back(firstChild_[static_cast<std::size_t>(node)]);
                firstChild_[static_cast<std::size_t>(node)] = child;
                length_.push_back(0);
                entry_.push_back(0);
                padding_.push_back(0);
            }
            node = child;
        }
        const auto at = static_cast<std::size_t>(node);
        if (length_[at] == 0) {  // a form that two keys share stands for the first of them
            length_[at] = static_cast<std::uint32_t>(form.size());
            entry_[at] = entry;
        }
        padding_[at] = std::max(padding_[at], padding);
        longest_ = std::max(longest_, form.size());
    }

    // Lays the children out for the search and works out each state's fallback and what ends there.
    void finish()
    {
        const std::size_t count = byte_.size();
        edgeStart_.assign(count + 1, 0);
        edgeByte_.clear();
        edgeTo_.clear();
        std::vector<std::pair<unsigned char, std::int32_t>> children;
        for (std::size_t node = 0; node < count; ++node) {
            edgeStart_[node] = static_cast<std::uint32_t>(edgeTo_.size());
            children.clear();
            for (std::int32_t child = firstChild_[node]; child >= 0;
                 child = nextSibling_[static_cast<std::size_t>(child)]) {
                children.emplace_back(byte_[static_cast<std::size_t>(child)], child);
            }
            std::sort(children.begin(), children.end());
            for (const auto& [byte, child] : children) {
                edgeByte_.push_back(byte);
                edgeTo_.push_back(child);
            }
        }
        edgeStart_[count] = static_cast<std::uint32_t>(edgeTo_.size());
        root_.fill(0);
        for (std::uint32_t edge = edgeStart_[0]; edge < edgeStart_[1]; ++edge) {
            root_[edgeByte_[edge]] = edgeTo_[edge];
        }
        fail_.assign(count, 0);
        std::vector<std::int32_t> queue;
        queue.reserve(count);
        queue.push_back(0);
        for (std::size_t next = 0; next < queue.size(); ++next) {
            const auto node = static_cast<std::size_t>(queue[next]);
            for (std::uint32_t edge = edgeStart_[node]; edge < edgeStart_[node + 1]; ++edge) {
                const auto child = static_cast<std::size_t>(edgeTo_[edge]);
                const std::int32_t fallback = node == 0 ? 0 : step(fail_[node], edgeByte_[edge]);
                fail_[child] = fallback;
                const auto back = static_cast<std::size_t>(fallback);
                if (length_[child] == 0) {
                    length_[child] = length_[back];
                    entry_[child] = entry_[back];
                }
                padding_[child] = std::max(padding_[child], padding_[back]);
                queue.push_back(edgeTo_[edge]);
            }
        }
        firstChild_ = {};
        nextSibling_ = {};
        byte_ = {};
    }

    std::int32_t step(std::int32_t state, unsigned char byte) const
    {
        for (;;) {
            if (state == 0) {
                return root_[byte];
            }
            const auto at = static_cast<std::size_t>(state);
            const unsigned char* bytes = edgeByte_.data();
            const unsigned char* end = bytes + edgeStart_[at + 1];
            const unsigned char* found = std::lower_bound(bytes + edgeStart_[at], end, byte);
            if (found != end && *found == byte) {
                return edgeTo_[static_cast<std::size_t>(found - bytes)];
            }
            state = fail_[at];
        }
    }

    // The longest form that ends at the state, 0 for none, and the key it is of.
    std::uint32_t length(std::int32_t state) const { return length_[static_cast<std::size_t>(state)]; }
    std::uint32_t entry(std::int32_t state) const { return entry_[static_cast<std::size_t>(state)]; }
    std::uint8_t padding(std::int32_t state) const { return padding_[static_cast<std::size_t>(state)]; }
    std::size_t longest() const { return longest_; }
    // Whether some form begins with the byte.
    bool starts(unsigned char byte) const { return root_[byte] != 0; }

private:
    // While it is built: the trie's children as lists.
    std::vector<std::int32_t> firstChild_{-1};
    std::vector<std::int32_t> nextSibling_{-1};
    std::vector<unsigned char> byte_{0};
    // For the search: each state's children sorted by byte, the root's as a table.
    std::vector<std::uint32_t> edgeStart_;
    std::vector<unsigned char> edgeByte_;
    std::vector<std::int32_t> edgeTo_;
    std::array<std::int32_t, 256> root_{};
    std::vector<std::int32_t> fail_;
    std::vector<std::uint32_t> length_{0};
    std::vector<std::uint32_t> entry_{0};
    std::vector<std::uint8_t> padding_{0};
    std::size_t longest_ = 0;
};

// Some of the keys, in the order they were added, with the automata of their forms: one for the
// forms found in any letter case, one for base64's.
struct HiddenKeys::Level {
    struct Entry {
        HiddenKey key;
        std::size_t number;  // in the order of all keys
    };

    explicit Level(std::vector<std::shared_ptr<const Entry>> keys) : entries(std::move(keys))
    {
        for (std::size_t at = 0; at < entries.size(); ++at) {
            const HiddenKey& key = entries[at]->key;
            const auto entry = static_cast<std::uint32_t>(at);
            for (const std::string& form : key.anyCase()) {
                anyCase.add(readAs(form, readAnyCase), entry, 0);
            }
            const auto padding = static_cast<std::uint8_t>((3 - key.key().size() % 3) % 3);
            for (const std::string& form : key.exactCase()) {
                exact.add(readAs(form, readExactly), entry, padding);
            }
            for (const std::string& form : key.withinBase64()) {
                exact.add(readAs(form, readExactly), entry, 0);
            }
        }
        anyCase.finish();
        exact.finish();
    }

    std::vector<std::shared_ptr<const Entry>> entries;
    Automaton anyCase;
    Automaton exact;
};

HiddenKeys::HiddenKeys() = default;

HiddenKeys::HiddenKeys(const std::vector<HiddenKey>& keys)
{
    for (const HiddenKey& key : keys) {
        add(key);
    }
}

// The keys lie in levels of falling size: a new key makes a level of one, and two levels of the
// same size are built again as one. A key is so built again about log2 of the count of keys times
// in all, and a text is read by as many pairs of automata as the count has bits set.
void HiddenKeys::add(const HiddenKey& key)
{
    if (key.anyCase().empty()) {
        return;  // too short to search for
    }
    auto entry = std::make_shared<const Level::Entry>(Level::Entry{key, count_++});
    std::vector<std::shared_ptr<const Level::Entry>> entries{std::move(entry)};
    while (!levels_.empty() && levels_.back()->entries.size() <= entries.size()) {
        std::vector<std::shared_ptr<const Level::Entry>> joined = levels_.back()->entries;
        joined.insert(joined.end(), entries.begin(), entries.end());
        entries = std::move(joined);
        levels_.pop_back();
    }
    levels_.push_back(std::make_shared<const Level>(std::move(entries)));
    escaped_ = escaped_ || key.key().find('\\') != std::string::npos;
    starts_.fill(false);
    for (const std::shared_ptr<const Level>& level : levels_) {
        longest_ = std::max({longest_, level->anyCase.longest(), level->exact.longest()});
        for (unsigned byte = 0; byte < starts_.size(); ++byte) {
            const auto read = static_cast<unsigned char>(byte);
            starts_[byte] = starts_[byte] || level->anyCase.starts(readAnyCase(read)) ||
                            level->exact.starts(readExactly(read));
        }
    }
}

namespace {

// A byte of a text as a decoding reads it, with the span of the text it came from.
struct Unit {
    unsigned char byte;
    std::size_t begin;
    std::size_t end;
};

// A span of the text where a key's form stands, and the placeholder that it gives way to.
struct Found {
    std::size_t begin;
    std::size_t end;
    std::size_t number;  // of the key, for a stable choice among keys
    const std::string* placeholder;
};

// Sorted spans of a text, none overlapping another.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Where no form of a key is taken to stand: wholly inside the placeholders that hiding put into
// the text, or inside a placeholder the text held, short of the whole of it (a key such as
// "session-key" is no key there, but a key that is a placeholder of another session's is).
struct Protected {
    Spans placeholders;
    Spans ours;

    bool covers(std::size_t begin, std::size_t end) const
    {
        const auto around = [begin, end](const Spans& spans) -> const std::pair<std::size_t, std::size_t>* {
            const auto after =
                std::upper_bound(spans.begin(), spans.end(), std::make_pair(begin, ~std::size_t{0}));
            if (after == spans.begin() || std::prev(after)->second < end) {
                return nullptr;
            }
            return &*std::prev(after);
        };
        if (around(ours) != nullptr) {
            return true;
        }
        const auto* placeholder = around(placeholders);
        return placeholder != nullptr && (placeholder->first != begin || placeholder->second != end);
    }
};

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

Spans placeholdersIn(std::string_view text)
{
    Spans spans;
    for (std::size_t at = text.find("<session-key-"); at != std::string_view::npos;
         at = text.find("<session-key-", at + 1)) {
        if (const std::size_t length = placeholderAt(text, at)) {
            spans.emplace_back(at, at + length);
        }
    }
    return spans;
}

// Adds a found span to spans found in order of their ends, joining it with those it overlaps; the
// joined span stands for the key found first in it, the longer form where two begin together.
void join(std::vector<Found>& found, Found next)
{
    while (!found.empty() && next.begin < found.back().end) {
        const Found& last = found.back();
        const bool lastFirst = last.begin < next.begin ||
                               (last.begin == next.begin &&
                                (last.end > next.end || (last.end == next.end && last.number < next.number)));
        if (lastFirst) {
            next.number = last.number;
            next.placeholder = last.placeholder;
        }
        next.begin = std::min(next.begin, last.begin);
        next.end = std::max(next.end, last.end);
        found.pop_back();
    }
    found.push_back(next);
}

// One reading of a text (as it stands, JSON-unescaped, URL-decoded, or both), read unit by unit
// by every level's automata. A reading forked from another, when the text first shows what this
// one decodes, goes on from where the other stood: until then they read alike.
class Reading {
public:
    Reading(const HiddenKeys& keys, const Protected& kept)
        : levels_(&keys.levels()), starts_(&keys.starts()), kept_(&kept), count_(keys.levels().size() * 2)
    {
        if (count_ > inline_.size()) {
            heap_.assign(count_, 0);
        }
    }

    // A copy that goes on from here, keeping the begins of its last units; it keeps the span found
    // last, which a padding it decodes may lengthen.
    Reading forked(std::size_t longest) const
    {
        Reading copy(*this);
        copy.found_.clear();
        if (!found_.empty()) {
            copy.found_.push_back(found_.back());
        }
        if (ring_.empty()) {  // this one read the text as it stands: a unit's begin is its number
            std::size_t size = 1;
            while (size < longest) {
                size <<= 1;
            }
            copy.ring_.assign(size, 0);
            for (std::size_t unit = units_ - std::min(units_, size); unit < units_; ++unit) {
                copy.ring_[unit & (size - 1)] = unit;
            }
        }
        return copy;
    }

    void take(const Unit& unit)
    {
        if (!ring_.empty()) {
            ring_[units_ & (ring_.size() - 1)] = unit.begin;
        }
        ++units_;
        // Most bytes of most texts begin no form and are read where none has begun.
        if (idle_ && padding_ == 0 && !(*starts_)[unit.byte]) {
            return;
        }
        if (padding_ > 0) {
            if (unit.byte == '=' && !found_.empty()) {
                found_.back().end = std::max(found_.back().end, unit.end);
                --padding_;
            } else {
                padding_ = 0;
            }
        }
        const unsigned char anyCase = readAnyCase(unit.byte);
        const unsigned char exact = readExactly(unit.byte);
        for (std::size_t at = 0; at < levels_->size(); ++at) {
            const HiddenKeys::Level& level = *(*levels_)[at];
            std::int32_t* const states = heap_.empty() ? inline_.data() : heap_.data();
            std::int32_t& anyCaseState = states[at * 2];
            anyCaseState = level.anyCase.step(anyCaseState, anyCase);
            if (const std::uint32_t length = level.anyCase.length(anyCaseState)) {
                found(level, level.anyCase.entry(anyCaseState), length, unit);
            }
            std::int32_t& exactState = states[at * 2 + 1];
            exactState = level.exact.step(exactState, exact);
            if (const std::uint32_t length = level.exact.length(exactState)) {
                if (found(level, level.exact.entry(exactState), length, unit)) {
                    padding_ = std::max<std::size_t>(padding_, level.exact.padding(exactState));
                }
            }
        }
        const std::int32_t* const states = heap_.empty() ? inline_.data() : heap_.data();
        idle_ = std::all_of(states, states + count_, [](std::int32_t state) { return state == 0; });
    }

    std::vector<Found>& spans() { return found_; }

    // Whether no form has begun, nor any padding may follow one.
    bool idle() const { return idle_ && padding_ == 0; }
    // Units read as they stand that begin no form, read while idle.
    void passOver(std::size_t count) { units_ += count; }

private:
    bool found(const HiddenKeys::Level& level, std::uint32_t entry, std::uint32_t length, const Unit& unit)
    {
        const std::size_t begin =
            ring_.empty() ? unit.end - length : ring_[(units_ - length) & (ring_.size() - 1)];
        if (kept_->covers(begin, unit.end)) {
            return false;
        }
        const HiddenKeys::Level::Entry& key = *level.entries[entry];
        join(found_, {begin, unit.end, key.number, &key.key.placeholder()});
        return true;
    }

    const std::vector<std::shared_ptr<const HiddenKeys::Level>>* levels_;
    const std::array<bool, 256>* starts_;
    const Protected* kept_;
    // Each level's two states; a text is read without allocating while the keys lie in few levels.
    std::size_t count_;
    std::array<std::int32_t, 32> inline_{};
    std::vector<std::int32_t> heap_;
    bool idle_ = true;               // every state at the root
    std::vector<std::size_t> ring_;  // the begins of the last units, for a decoding's reading
    std::size_t units_ = 0;
    std::size_t padding_ = 0;  // '=' that may still follow a base64 form found
    std::vector<Found> found_;
};

// A URL's decoding, unit by unit: %XX in either case of hex.
class UrlDecoding {
public:
    template <typename Out>
    void take(const Unit& unit, Out& out)
    {
        if (held_ == 0) {
            if (unit.byte == '%') {
                percent_[held_++] = unit;
            } else {
                out(unit);
            }
            return;
        }
        if (hexValue(unit.byte) < 0) {
            finish(out);
            take(unit, out);
            return;
        }
        if (held_ == 1) {
            percent_[held_++] = unit;
            return;
        }
        held_ = 0;
        const int byte = hexValue(percent_[1].byte) * 16 + hexValue(unit.byte);
        out(Unit{static_cast<unsigned char>(byte), percent_[0].begin, unit.end});
    }

    // What is held is no escape: it reads as it stands.
    template <typename Out>
    void finish(Out& out)
    {
        for (std::size_t at = 0; at < held_; ++at) {
            out(percent_[at]);
        }
        held_ = 0;
    }

private:
    Unit percent_[2] = {};
    std::size_t held_ = 0;
};

// A JSON text's reading, unit by unit: \/, \", \\, \b, \f, \n, \r, \t and \uXXXX (surrogate pairs
// joined, as UTF-8). What turns out to be no escape (a lone surrogate, an unknown escape, one cut
// short) reads as it stands from its backslash on, the rest read again.
class JsonDecoding {
public:
    template <typename Out>
    void take(const Unit& unit, Out& out)
    {
        if (held_ == 0 && unit.byte != '\\') {
            out(unit);
            return;
        }
        escape_[held_++] = unit;
        if (held_ == 1) {
            return;
        }
        if (held_ == 2) {
            static constexpr std::string_view kEscaped = "\"\\/bfnrt";
            static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
            const std::size_t simple = kEscaped.find(static_cast<char>(unit.byte));
            if (simple != std::string_view::npos) {
                held_ = 0;
                out(Unit{static_cast<unsigned char>(kMeant[simple]), escape_[0].begin, unit.end});
            } else if (unit.byte != 'u') {
                refuse(out);
            }
            return;
        }
        // \uXXXX, and after a high surrogate's, \uXXXX again
        const bool expected = held_ == 7   ? unit.byte == '\\'
                              : held_ == 8 ? unit.byte == 'u'
                                           : hexValue(unit.byte) >= 0;
        if (!expected) {
            refuse(out);
        } else if (held_ == 6) {
            const std::uint32_t point = codeUnit(2);
            if (point >= 0xDC00 && point <= 0xDFFF) {
                refuse(out);
            } else if (point < 0xD800 || point > 0xDBFF) {
                emit(point, out);
            }
        } else if (held_ == 12) {
            const std::uint32_t low = codeUnit(8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                emit(0x10000 + ((codeUnit(2) - 0xD800) << 10) + (low - 0xDC00), out);
            } else {
                refuse(out);
            }
        }
    }

    template <typename Out>
    void finish(Out& out)
    {
        while (held_ > 0) {
            refuse(out);
        }
    }

private:
    std::uint32_t codeUnit(std::size_t from) const
    {
        std::uint32_t value = 0;
        for (std::size_t at = from; at < from + 4; ++at) {
            value = value * 16 + static_cast<std::uint32_t>(hexValue(escape_[at].byte));
        }
        return value;
    }

    template <typename Out>
    void emit(std::uint32_t value, Out& out)
    {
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
        const std::size_t begin = escape_[0].begin;
        const std::size_t end = escape_[held_ - 1].end;
        held_ = 0;
        for (std::size_t at = 0; at < count; ++at) {
            out(Unit{bytes[at], begin, end});
        }
    }

    // The backslash reads as it stands, and what followed it is read again.
    template <typename Out>
    void refuse(Out& out)
    {
        Unit rest[11];
        const std::size_t count = held_ - 1;
        std::copy(escape_ + 1, escape_ + held_, rest);
        held_ = 0;
        out(escape_[0]);
        for (std::size_t at = 0; at < count; ++at) {
            take(rest[at], out);
        }
    }

    Unit escape_[12] = {};
    std::size_t held_ = 0;
};

// Whether the trace's writer escapes the byte: a quote, a backslash, a control character.
bool escapedInWriting(unsigned char byte)
{
    return byte == '"' || byte == '\\' || byte < 0x20;
}

// The byte as the trace's writer writes it, each of its units spanning the byte.
template <typename Out>
void written(const Unit& unit, Out&& out)
{
    if (!escapedInWriting(unit.byte)) {
        out(unit);
        return;
    }
    static constexpr std::string_view kShort = "\"\\\b\f\n\r\t";
    static constexpr std::string_view kLetter = "\"\\bfnrt";
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto put = [&](char ch) { out(Unit{static_cast<unsigned char>(ch), unit.begin, unit.end}); };
    put('\\');
    const std::size_t known = kShort.find(static_cast<char>(unit.byte));
    if (known != std::string_view::npos) {
        put(kLetter[known]);
        return;
    }
    for (const char ch : {'u', '0', '0', kDigits[unit.byte >> 4], kDigits[unit.byte & 15]}) {
        put(ch);
    }
}

// Where a text holds a key in one of its forms, its bytes fed in as they come: read as it stands,
// and, once the text shows a backslash or a '%', also through a JSON text's decoding, a URL's, and
// the one after the other (a URL in a JSON text). Every reading is read by every level at once;
// nothing is kept per byte of the text.
class TextSearch {
public:
    TextSearch(const HiddenKeys& keys, const Protected& kept) : keys_(keys), plain_(keys, kept) {}

    void feed(std::string_view bytes)
    {
        const std::array<bool, 256>& starts = keys_.starts();
        const bool escaped = keys_.escaped();
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            // While the text is read only as it stands and no form has begun, what begins none
            // and starts no decoding is passed over here, a byte at a time.
            if (plain_.idle() && !json_ && !url_ && !written_) {
                const std::size_t from = at;
                while (at < bytes.size()) {
                    const auto byte = static_cast<unsigned char>(bytes[at]);
                    if (starts[byte] || byte == '\\' || byte == '%' || (escaped && escapedInWriting(byte))) {
                        break;
                    }
                    ++at;
                }
                plain_.passOver(at - from);
                offset_ += at - from;
                if (at == bytes.size()) {
                    break;
                }
            }
            const Unit unit{static_cast<unsigned char>(bytes[at]), offset_, offset_ + 1};
            ++offset_;
            if (unit.byte == '\\' && !json_) {
                json_ = plain_.forked(keys_.longest());
                if (url_) {
                    jsonUrl_ = url_->forked(keys_.longest());
                    jsonUrlDecoding_ = urlDecoding_;
                }
            }
            if (unit.byte == '%' && !url_) {
                url_ = plain_.forked(keys_.longest());
            }
            if (escaped && escapedInWriting(unit.byte) && !written_) {
                written_ = plain_.forked(keys_.longest());
            }
            plain_.take(unit);
            if (written_) {
                written(unit, [this](const Unit& part) { written_->take(part); });
            }
            if (url_) {
                urlDecoding_.take(unit, toUrl_);
            }
            if (json_) {
                jsonDecoding_.take(unit, toJson_);
            }
        }
    }

    // The spans found, in order, overlapping ones joined.
    std::vector<Found> finish()
    {
        if (json_) {
            jsonDecoding_.finish(toJson_);
        }
        if (jsonUrl_) {
            jsonUrlDecoding_.finish(toJsonUrl_);
        }
        if (url_) {
            urlDecoding_.finish(toUrl_);
        }
        std::vector<Found> all = std::move(plain_.spans());
        for (std::optional<Reading>* reading : {&json_, &url_, &jsonUrl_, &written_}) {
            if (*reading) {
                const std::vector<Found>& spans = (*reading)->spans();
                all.insert(all.end(), spans.begin(), spans.end());
            }
        }
        std::sort(all.begin(), all.end(), [](const Found& a, const Found& b) {
            return a.end < b.end || (a.end == b.end && a.begin < b.begin);
        });
        std::vector<Found> joined;
        for (const Found& found : all) {
            join(joined, found);
        }
        return joined;
    }

private:
    struct ToReading {
        std::optional<Reading>* reading;
        void operator()(const Unit& unit) const { (*reading)->take(unit); }
    };
    // The JSON reading's units go on to its URL decoding, which starts at its first '%'.
    struct FromJson {
        TextSearch* search;
        void operator()(const Unit& unit) const
        {
            if (unit.byte == '%' && !search->jsonUrl_) {
                search->jsonUrl_ = search->json_->forked(search->keys_.longest());
            }
            search->json_->take(unit);
            if (search->jsonUrl_) {
                search->jsonUrlDecoding_.take(unit, search->toJsonUrl_);
            }
        }
    };

    const HiddenKeys& keys_;
    std::size_t offset_ = 0;
    Reading plain_;
    std::optional<Reading> json_;
    std::optional<Reading> url_;
    std::optional<Reading> jsonUrl_;
    std::optional<Reading> written_;  // as the writer writes it, for a key that holds a backslash
    JsonDecoding jsonDecoding_;
    UrlDecoding urlDecoding_;
    UrlDecoding jsonUrlDecoding_;
    ToReading toUrl_{&url_};
    ToReading toJsonUrl_{&jsonUrl_};
    FromJson toJson_{this};
};

std::vector<Found> foundIn(std::string_view text, const HiddenKeys& keys, const Protected& kept = {})
{
    TextSearch search(keys, kept);
    search.feed(text);
    return search.finish();
}

// The text with each key's placeholder where it was found, searched again until nothing is found
// (a decoding can read the text beside a placeholder otherwise than before) but inside what hiding
// put there. Each round hides some of what hiding had not put there, so the rounds come to an end;
// false when that takes more of them than any key but one made to collide with its placeholder
// would need.
bool withPlaceholders(std::string& text, std::vector<Found> found, const HiddenKeys& keys)
{
    constexpr int kRounds = 16;
    Spans ours;
    for (int round = 0; round < kRounds && !found.empty(); ++round) {
        std::string out;
        Spans made;
        std::size_t kept = 0;
        std::size_t next = 0;
        // Keeps the text up to end, and where hiding had put it, marks it as hiding's still.
        auto keep = [&](std::size_t end) {
            while (next < ours.size() && ours[next].second <= kept) {
                ++next;
            }
            for (std::size_t at = next; at < ours.size() && ours[at].first < end; ++at) {
                const std::size_t from = std::max(ours[at].first, kept);
                const std::size_t to = std::min(ours[at].second, end);
                if (from < to) {
                    const std::size_t where = out.size() + (from - kept);
                    made.emplace_back(where, where + (to - from));
                }
            }
            out.append(text, kept, end - kept);
        };
        for (const Found& span : found) {
            keep(span.begin);
            made.emplace_back(out.size(), out.size() + span.placeholder->size());
            out += *span.placeholder;
            kept = span.end;
        }
        keep(text.size());
        text = std::move(out);
        ours.clear();
        for (const auto& span : made) {  // made in order
            if (!ours.empty() && span.first <= ours.back().second) {
                ours.back().second = std::max(ours.back().second, span.second);
            } else {
                ours.push_back(span);
            }
        }
        found = foundIn(text, keys, Protected{placeholdersIn(text), ours});
    }
    return found.empty();
}

// The text as the trace's writer writes it: any byte that is no UTF-8 replaced. The search reads
// it so, since the writer can make a key's form of what no text held.
void replaceInvalid(nlohmann::json& node)
{
    const std::string& text = node.get_ref<const std::string&>();
    if (!qelext::isUtf8(text)) {
        node = nlohmann::json::parse(lineText(node));
    }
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
    std::vector<std::string> more{percent, percentLower, written(slashes), base64Of(key, kBase64),
                                  base64Of(key, kBase64Url)};
    for (const char* alphabet : {kBase64, kBase64Url}) {
        for (std::size_t before = 0; before < 3; ++before) {
            more.push_back(base64Within(key, before, alphabet));
        }
    }
    for (std::string& form : more) {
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
    for (const char* alphabet : {kBase64, kBase64Url}) {
        for (std::size_t before = 0; before < 3; ++before) {
            std::string form = base64Within(key_, before, alphabet);
            if (std::find(exactCase_.begin(), exactCase_.end(), form) == exactCase_.end() &&
                std::find(withinBase64_.begin(), withinBase64_.end(), form) == withinBase64_.end()) {
                withinBase64_.push_back(std::move(form));
            }
        }
    }
}

bool writeHidden(std::string& out, std::string_view text, const HiddenKeys& keys)
{
    if (keys.empty() || isOwnText(text)) {
        writeEscaped(out, text);
        return true;
    }
    // The search reads the text as the writer replaces it, in the pass that writes it.
    const std::size_t start = out.size();
    const Protected none{};
    TextSearch search(keys, none);
    writeEscaped(out, text, [&search](std::string_view piece) { search.feed(piece); });
    std::vector<Found> found = search.finish();
    if (found.empty()) {
        return true;
    }
    // Seldom: the text is hidden as hideKeys hides it, and written again.
    out.resize(start);
    std::string value;
    writeEscaped(out, text, [&value](std::string_view piece) { value.append(piece); });
    out.resize(start);
    bool hidden = true;
    const Protected theirs{placeholdersIn(value), {}};
    if (!theirs.placeholders.empty()) {
        found = foundIn(value, keys, theirs);
    }
    if (!found.empty()) {
        hidden = withPlaceholders(value, std::move(found), keys);
    }
    writeEscaped(out, value);
    return hidden;
}

bool hideKeys(nlohmann::json& line, const HiddenKeys& keys)
{
    if (keys.empty()) {
        return true;
    }
    bool hidden = true;
    // Most lines hold no key: their texts are searched once, not rebuilt.
    visitOutsideOfLine(line, [&](nlohmann::json& node) {
        replaceInvalid(node);
        std::string& text = node.get_ref<std::string&>();
        std::vector<Found> found = foundIn(text, keys);
        if (found.empty()) {
            return;
        }
        const Protected theirs{placeholdersIn(text), {}};
        if (!theirs.placeholders.empty()) {
            found = foundIn(text, keys, theirs);
        }
        if (!found.empty()) {
            hidden = withPlaceholders(text, std::move(found), keys) && hidden;
        }
    });
    return hidden;
}

bool hideKeys(nlohmann::json& line, const std::vector<HiddenKey>& keys)
{
    return hideKeys(line, HiddenKeys(keys));
}

bool showsKey(const std::string& written, const HiddenKey& hidden)
{
    if (hidden.anyCase().empty()) {
        return false;
    }
    const HiddenKeys keys({hidden});
    const auto shows = [&keys](const std::string& text) {
        return !foundIn(text, keys, Protected{placeholdersIn(text), {}}).empty();
    };
    const nlohmann::json line = nlohmann::json::parse(written, nullptr, false);
    if (line.is_discarded()) {
        return shows(written);
    }
    bool shown = false;
    visitOutsideOfLine(line, [&](const nlohmann::json& node) {
        shown = shown || shows(node.get_ref<const std::string&>());
    });
    return shown;
}

bool showsKey(const std::string& written, const std::string& key)
{
    return showsKey(written, HiddenKey(key, ""));
}

OwnTexts::OwnTexts(const nlohmann::json& line)
{
    const auto inputs = line.is_object() ? line.find("inputs") : line.end();
    libraryConstant_ = inputs != line.end() && inputs->is_object() &&
                       inputs->contains("versionModeIsLibraryConstant") &&
                       inputs->at("versionModeIsLibraryConstant") == true;
}

bool OwnTexts::isOwnMember(const std::string& name)
{
    return name == "call" || name == "host" || name == "phase";
}

const char* OwnTexts::ownFieldOf(const std::string& name)
{
    return name == "inputs"   ? "sessionKey"
           : name == "record" ? "errorTexts"
           : name == "threw"  ? "kind"
                              : nullptr;
}

bool OwnTexts::isOwnField(const std::string& member, const std::string& field) const
{
    const char* ours = ownFieldOf(member);
    return (ours != nullptr && field == ours) ||
           (libraryConstant_ && member == "inputs" && field == "versionMode");
}

}  // namespace qelext::record

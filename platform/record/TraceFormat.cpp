#include "TraceFormat.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <stdexcept>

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

// Where the needle, already in lower case, stands in the text in any ASCII letter case.
std::size_t findFolded(const std::string& text, const std::string& needle, std::size_t from = 0)
{
    const auto found =
        std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(),
                    needle.end(), [](char a, char b) { return folded(a) == b; });
    return found == text.end() ? std::string::npos : static_cast<std::size_t>(found - text.begin());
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

bool holdsAny(const std::string& text, const std::vector<const HiddenKey*>& keys)
{
    for (const HiddenKey* hidden : keys) {
        for (const std::string& needle : hidden->needles()) {
            if (findFolded(text, needle) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// The text with each key's needles, compared in any letter case, replaced by its placeholder.
std::string withPlaceholders(std::string text, const std::vector<const HiddenKey*>& keys)
{
    for (const HiddenKey* hidden : keys) {
        for (const std::string& needle : hidden->needles()) {
            for (std::size_t at = findFolded(text, needle); at != std::string::npos;
                 at = findFolded(text, needle, at)) {
                text.replace(at, needle.size(), hidden->placeholder());
                at += hidden->placeholder().size();
            }
        }
    }
    return text;
}

// Most lines hold no key: they are searched, not rebuilt.
void hideIn(nlohmann::json& node, const std::vector<const HiddenKey*>& keys)
{
    if (node.is_string()) {
        const std::string& text = node.get_ref<const std::string&>();
        if (holdsAny(text, keys)) {
            node = withPlaceholders(text, keys);
        }
    } else if (node.is_array()) {
        for (nlohmann::json& item : node) {
            hideIn(item, keys);
        }
    } else if (node.is_object()) {
        bool namesHoldOne = false;
        for (auto& [name, value] : node.items()) {
            hideIn(value, keys);
            namesHoldOne = namesHoldOne || holdsAny(name, keys);
        }
        if (namesHoldOne) {
            nlohmann::json out = nlohmann::json::object();
            for (auto& [name, value] : node.items()) {
                out[withPlaceholders(name, keys)] = std::move(value);
            }
            node = std::move(out);
        }
    }
}

}  // namespace

std::vector<std::string> keyForms(const std::string& key)
{
    const auto inner = [](const std::string& quoted) { return quoted.substr(1, quoted.size() - 2); };
    const nlohmann::json text(key);
    std::vector<std::string> forms{
        key, inner(text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
        inner(text.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)), hexOf(key)};
    std::string upper = forms.back();
    for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'f') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    forms.push_back(std::move(upper));
    return forms;
}

HiddenKey::HiddenKey(std::string key, std::string placeholder)
    : key_(std::move(key)), placeholder_(std::move(placeholder))
{
    if (key_.size() < kShortestHiddenKey) {
        return;
    }
    needles_.push_back(lowered(key_));
    needles_.push_back(hexOf(key_));
    // As a text that already had the key's invalid bytes replaced holds it.
    const std::string replaced =
        nlohmann::json::parse(
            nlohmann::json(key_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
            .get<std::string>();
    if (replaced != key_) {
        needles_.push_back(lowered(replaced));
    }
    for (const std::string& form : keyForms(key_)) {
        if (!form.empty()) {
            forms_.push_back(lowered(form));
        }
    }
}

void hideKeys(nlohmann::json& line, const std::vector<HiddenKey>& keys)
{
    std::vector<const HiddenKey*> searched;
    for (const HiddenKey& hidden : keys) {
        if (!hidden.needles().empty()) {
            searched.push_back(&hidden);
        }
    }
    if (!searched.empty()) {
        hideIn(line, searched);
    }
}

bool showsKey(const std::string& written, const HiddenKey& hidden)
{
    for (const std::string& form : hidden.forms()) {
        if (findFolded(written, form) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool showsKey(const std::string& written, const std::string& key)
{
    return showsKey(written, HiddenKey(key, ""));
}

}  // namespace qelext::record

#include "TraceFormat.h"

#include <exception>

#include "ClientSide.h"

namespace qelext::record {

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

std::string lowered(std::string text)
{
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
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

// The text with each of the needles, compared in lower case, replaced by its placeholder.
std::string withPlaceholders(const std::string& text,
                             const std::vector<std::pair<std::string, std::string>>& needles)
{
    std::string out = text;
    for (const auto& [needle, placeholder] : needles) {
        std::string lower = lowered(out);
        for (std::size_t at = lower.find(needle); at != std::string::npos; at = lower.find(needle, at)) {
            out.replace(at, needle.size(), placeholder);
            lower.replace(at, needle.size(), placeholder);
            at += placeholder.size();
        }
    }
    return out;
}

void hideIn(nlohmann::json& node, const std::vector<std::pair<std::string, std::string>>& needles)
{
    if (node.is_string()) {
        node = withPlaceholders(node.get<std::string>(), needles);
    } else if (node.is_array()) {
        for (nlohmann::json& item : node) {
            hideIn(item, needles);
        }
    } else if (node.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto& [name, value] : node.items()) {
            hideIn(value, needles);
            out[withPlaceholders(name, needles)] = std::move(value);
        }
        node = std::move(out);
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

void hideKeys(nlohmann::json& line, const std::vector<HiddenKey>& keys)
{
    std::vector<std::pair<std::string, std::string>> needles;
    for (const HiddenKey& hidden : keys) {
        if (hidden.key.size() >= kShortestHiddenKey) {
            needles.emplace_back(lowered(hidden.key), hidden.placeholder);
            needles.emplace_back(hexOf(hidden.key), hidden.placeholder);
            // As a text that already had the key's invalid bytes replaced holds it.
            const std::string replaced =
                nlohmann::json::parse(
                    nlohmann::json(hidden.key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                    .get<std::string>();
            if (replaced != hidden.key) {
                needles.emplace_back(lowered(replaced), hidden.placeholder);
            }
        }
    }
    if (!needles.empty()) {
        hideIn(line, needles);
    }
}

bool showsKey(const std::string& written, const std::string& key)
{
    if (key.size() < kShortestHiddenKey) {
        return false;
    }
    const std::string lower = lowered(written);
    for (const std::string& form : keyForms(key)) {
        if (!form.empty() && lower.find(lowered(form)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace qelext::record

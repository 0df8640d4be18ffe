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

std::vector<std::string> keyForms(const std::string& key)
{
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    std::string lower;
    std::string upper;
    for (const char ch : key) {
        const auto byte = static_cast<unsigned char>(ch);
        lower += {kLower[byte >> 4], kLower[byte & 15]};
        upper += {kUpper[byte >> 4], kUpper[byte & 15]};
    }
    const std::string escaped =
        nlohmann::json(key).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    return {key, escaped.substr(1, escaped.size() - 2), lower, upper};
}

}  // namespace qelext::record

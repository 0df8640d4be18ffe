// The trace of a recorded session: JSON Lines, one header line and then one line per call in the
// order made. Client calls carry "call" (construct, attach, checkIn, search, destruct), host
// operations "host" (InitExtAPI, checkInDesign, hasLayoutActuals, delete) with "phase" begin and
// end. No line holds a time, so that two recordings of one session diff cleanly; a session key
// appears only as its placeholder.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ITVXExternalAPIResult.h"
#include "TVXExtAPI.h"

namespace qelext::record {

inline constexpr const char* kFormat = "qelext-trace";
inline constexpr int kMajor = 1;
inline constexpr int kMinor = 0;

// "<session-key-1>" for the first key a session saw, "-2" for a second.
std::string keyPlaceholder(std::size_t number);

// The client library's values, every field that its interface fixes: a row's properties by name
// and value, a result by status, message and whether it converts to true.
nlohmann::json toJson(const TVXExtAPI::Result& result);
nlohmann::json toJson(const std::vector<TVXExtAPI::Restriction>& restrictions);
nlohmann::json toJson(const std::vector<TVXExtAPI::SearchResultRow>& rows);
nlohmann::json toJson(const TVXExtAPI::AttributeList& attributes);
// A host's record in full, its table of texts included.
nlohmann::json toJson(const dorlan::ITVXExternalAPIResult& record);

// A client call's inputs as its line holds them; the recorder writes them and the replay compares
// what the plug-in passed with them.
nlohmann::json checkInInputs(const std::string& objectId, bool keepCheckedOut, const std::string& versionMode,
                             bool versionModeIsLibraryConstant, const std::string& comment,
                             const TVXExtAPI::AttributeList& attributes);
nlohmann::json searchInputs(const std::vector<std::string>& attributes,
                            const std::vector<TVXExtAPI::Restriction>& restrictions, std::size_t rowsOnEntry);

// Sets the line's "threw" to the exception being handled: a std::exception with its what(), or one
// of another type. Only for use inside a handler.
void addThrown(nlohmann::json& line);

TVXExtAPI::Result resultOf(const nlohmann::json& json);
std::vector<TVXExtAPI::SearchResultRow> rowsOf(const nlohmann::json& json);

// The texts a line must not hold for a key: the key itself, as JSON writes it, and in hex.
std::vector<std::string> keyForms(const std::string& key);

}  // namespace qelext::record

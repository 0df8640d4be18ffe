// A vendor's client library built from a reading of the declarations: its Session's private
// members are made, used and ended by its own code only. Its checkIn calls its own search, as a
// library may; TVX_READING_THROW set makes its constructor throw once its members are made.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "TVXExtAPI.h"

namespace TVXExtAPI {

namespace {

// Each reading's members made and used by the overloads for their kind.
[[maybe_unused]] void start(std::shared_ptr<std::string>& held)
{
    held = std::make_shared<std::string>();
}
template <typename Held>
void start(Held&)
{
}

[[maybe_unused]] void note(std::list<std::string>& held, const std::string& text)
{
    held.push_back(text);
}
[[maybe_unused]] void note(std::unordered_map<std::string, int>& held, const std::string& text)
{
    ++held[text];
}
[[maybe_unused]] void note(std::map<std::string, std::string>& held, const std::string& text)
{
    held[text] = text;
}
[[maybe_unused]] void note(std::shared_ptr<std::string>& held, const std::string& text)
{
    *held += text;
}
[[maybe_unused]] void note(Lease& held, const std::string&)
{
    if (!held.held()) {
        std::abort();
    }
}

Result result(int status, std::string message)
{
    Result made;
    made.status = status;
    made.message = std::move(message);
    made.succeeded = status == 0;
    return made;
}

}  // namespace

// Longer than any string kept inside its object: a string ended twice would free it twice.
const std::string Session::CIVERSION_RUP = "RUP, as the vendor of this reading spells it";

Session::Session()
{
    start(held_);
    note(held_, "made");
    if (std::getenv("TVX_READING_THROW") != nullptr) {
        throw std::runtime_error("the vendor's constructor refused, as TVX_READING_THROW asks");
    }
}

Session::~Session() = default;

Result Session::attach(const std::string& sessionKey)
{
    note(held_, sessionKey);
    server_ = "attached with a key of " + std::to_string(sessionKey.size()) + " bytes";
    return result(0, server_);
}

Result Session::search(const std::vector<std::string>& attributes,
                       const std::vector<Restriction>& restrictions, std::vector<SearchResultRow>& rows)
{
    for (const Restriction& restriction : restrictions) {
        note(held_, restriction.value);
        SearchResultRow row;
        row.objectId = restriction.value;
        for (const std::string& attribute : attributes) {
            row.properties.push_back({attribute, attribute + " of " + restriction.value, attribute});
        }
        rows.push_back(std::move(row));
    }
    return result(0, "found " + std::to_string(rows.size()));
}

Result Session::checkIn(const std::string& objectId, bool keepCheckedOut, const std::string& versionMode,
                        const std::string& comment, const AttributeList& attributes)
{
    std::vector<SearchResultRow> found;
    if (!search({"obj_id"}, {Restriction("obj_id", objectId, false)}, found)) {
        return result(4, "cannot find " + objectId);
    }
    if (versionMode != CIVERSION_RUP) {
        return result(5, "the version mode \"" + versionMode + "\" is not this library's");
    }
    note(held_, comment);
    return result(0, "checked " + objectId + " in" + (keepCheckedOut ? ", kept checked out" : "") + " with " +
                         std::to_string(attributes.size()) + " attributes");
}

}  // namespace TVXExtAPI

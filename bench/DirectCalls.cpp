/*
 * Runs a check-in and a layout query straight on a Session the caller has attached. The query
 * climbs two parents from the schematic to its project, then searches down, each search keyed by
 * the id the last one gave. A failed search and a missing object both come back as false.
 */
#include "DirectCalls.h"

#include <vector>

namespace bench {

namespace {

using TVXExtAPI::Restriction;
using TVXExtAPI::SearchResultRow;

// An id matching no row or several fails; parent may be left empty on false.
bool parentOf(TVXExtAPI::Session& session, const std::string& id, std::string& parent)
{
    std::vector<SearchResultRow> rows;
    if (!session.search({"parent_id"}, {Restriction("obj_id", id, false)}, rows) || rows.size() != 1) {
        return false;
    }
    for (const auto& property : rows.front().properties) {
        if (property.name == "parent_id") {
            parent = property.value;
            return !parent.empty();
        }
    }
    return false;
}

}  // namespace

bool directCheckIn(TVXExtAPI::Session& session, const std::string& schematic, const std::string& text)
{
    const TVXExtAPI::AttributeList none;
    return static_cast<bool>(
        session.checkIn(schematic, false, TVXExtAPI::Session::CIVERSION_RUP, text, none));
}

bool directLayoutActuals(TVXExtAPI::Session& session, const std::string& schematic)
{
    std::string container;
    std::string project;
    // With the canned rows, SCH-1-1 gives CON-1, then PRJ-1.
    if (!parentOf(session, schematic, container) || !parentOf(session, container, project)) {
        return false;
    }
    std::vector<SearchResultRow> layouts;
    if (!session.search({"obj_id"},
                        {Restriction("data_type", "PDC", false), Restriction("obj_name", "PCB", false),
                         Restriction("parent_id", project, false)},
                        layouts) ||
        layouts.size() != 1) {
        return false;
    }
    // Exactly one layout row is certain here, so front() is valid.
    std::vector<SearchResultRow> actuals;
    return session.search({"obj_id"},
                          {Restriction("data_type", "EXP", false),
                           Restriction("parent_id", layouts.front().objectId, false)},
                          actuals) &&
           actuals.size() == 1;
}

}  // namespace bench

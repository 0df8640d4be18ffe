/*
 * Finds the project of the current schematic by climbing two parent links, with one search by
 * obj_id for each link. The parent_id from the first search becomes the obj_id of the second, so
 * the order is fixed. Each search must give exactly one row with a non-empty parent; otherwise the
 * climb stops and the returned record tells which step failed.
 */
#include <exception>
#include <vector>

#include "CQelExtAPIInterface.h"

namespace qelextapi {

namespace {

// The value of the row's first property named exactly "parent_id"; empty when there is none.
std::string parentIdOf(const TVXExtAPI::SearchResultRow& row)
{
    for (const TVXExtAPI::Property& property : row.properties) {
        if (property.name == "parent_id") {
            return property.value;
        }
    }
    // A row without the property and a row whose value is empty look the same to the caller, which
    // treats both as having no parent.
    return std::string();
}

}  // namespace

// With schematicId "S1", a row whose parent_id is "C1" leads to a search for "C1"; if that row's
// parent_id is "P1", projectId becomes "P1".
CQelExtAPIResult CQelExtAPIInterface::findProjectId(std::string& projectId)
{
    CQelExtAPIResult result;
    try {
        result = ensureAttached();
        if (!result.success) {
            return result;
        }

        const std::vector<std::string> attributes{"parent_id"};
        std::vector<TVXExtAPI::Restriction> restrictions;
        std::vector<TVXExtAPI::SearchResultRow> rows;

        restrictions.emplace_back("obj_id", schematicId, false);
        TVXExtAPI::Result searchResult = session.search(attributes, restrictions, rows);
        if (!searchResult) {
            // Code 8 means the search itself failed; a search that worked but gave an unusable
            // answer is recorded as code 1 below.
            recordFailure(result, 8, searchResult.message);
            return result;
        }
        if (rows.size() != 1) {
            recordFailure(result, 1,
                          rows.empty() ? "There is no schematic container associated to current schematic"
                                       : "There is more than one schematic container associated to current "
                                         "schematic");
            return result;
        }
        const std::string containerId = parentIdOf(rows.front());
        if (containerId.empty()) {
            recordFailure(result, 1, "There is no project associated to current schematic");
            return result;
        }

        // Both vectors are reused. Without the first clear the query would carry two obj_id
        // restrictions, and an emptied rows keeps the container's row out of the count below.
        restrictions.clear();
        rows.clear();
        restrictions.emplace_back("obj_id", containerId, false);
        searchResult = session.search(attributes, restrictions, rows);
        if (!searchResult) {
            recordFailure(result, 8, searchResult.message);
            return result;
        }
        if (rows.size() != 1) {
            recordFailure(result, 1,
                          rows.empty() ? "There is no project associated to current schematic container"
                                       : "There is more than one project associated to current schematic "
                                         "container");
            return result;
        }
        // An empty project id would make the layout search look outside every project.
        std::string foundId = parentIdOf(rows.front());
        if (foundId.empty()) {
            recordFailure(result, 1, "There is no project associated to current schematic");
            return result;
        }
        projectId = foundId;
        return result;
    } catch (const std::exception& error) {
        recordException(result, error);
    }
    return result;
}

}  // namespace qelextapi

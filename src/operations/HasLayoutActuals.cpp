#include <exception>
#include <vector>

#include "CQelExtAPIInterface.h"

namespace qelextapi {

dorlan::ITVXExternalAPIResult CQelExtAPIInterface::hasLayoutActuals(bool& present)
{
    present = false;
    CQelExtAPIResult result;
    try {
        result = ensureAttached();
        if (!result.success) {
            return dorlan::ITVXExternalAPIResult(result);
        }
        std::string projectId;
        result = findProjectId(projectId);
        if (!result.success) {
            return dorlan::ITVXExternalAPIResult(result);
        }

        // Layout actuals: exactly one PDC object named PCB under the project, with exactly one
        // EXP object under it. Any other count is an answer (no actuals), not a failure.
        const std::vector<std::string> attributes{"obj_id"};
        std::vector<TVXExtAPI::Restriction> restrictions;
        restrictions.emplace_back("data_type", "PDC", false);
        restrictions.emplace_back("obj_name", "PCB", false);
        restrictions.emplace_back("parent_id", projectId, false);
        std::vector<TVXExtAPI::SearchResultRow> layouts;
        TVXExtAPI::Result searchResult = session.search(attributes, restrictions, layouts);
        if (!searchResult) {
            recordFailure(result, 4, searchResult.message);
        } else if (layouts.size() == 1) {
            restrictions.clear();
            restrictions.emplace_back("data_type", "EXP", false);
            restrictions.emplace_back("parent_id", layouts.front().objectId, false);
            std::vector<TVXExtAPI::SearchResultRow> actuals;
            searchResult = session.search(attributes, restrictions, actuals);
            if (!searchResult) {
                recordFailure(result, 4, searchResult.message);
            } else if (actuals.size() == 1) {
                present = true;
            }
        }
    } catch (const std::exception& error) {
        recordException(result, error);
    }
    return dorlan::ITVXExternalAPIResult(result);
}

}  // namespace qelextapi

/*
 * Tells the host whether the schematic's project has layout actuals. The operation attaches, has
 * findProjectId supply the project id, then searches downwards from the project to the layout and
 * from there to the actuals. A failure at any step skips the later ones and travels back in the
 * shared result record, while the answer itself travels in present.
 */
#include <exception>
#include <vector>

#include "CQelExtAPIInterface.h"

namespace qelextapi {

namespace {

// Layout actuals: exactly one PDC object named PCB under the project, with exactly one EXP object
// under it. Any other count is an answer (no actuals), not a failure.
void searchLayoutActuals(TVXExtAPI::Session& session, const std::string& projectId, CQelExtAPIResult& result,
                         bool& present)
{
    const std::vector<std::string> attributes{"obj_id"};
    std::vector<TVXExtAPI::Restriction> restrictions;
    restrictions.reserve(3);
    restrictions.emplace_back("data_type", "PDC", false);
    restrictions.emplace_back("obj_name", "PCB", false);
    restrictions.emplace_back("parent_id", projectId, false);
    std::vector<TVXExtAPI::SearchResultRow> layouts;
    TVXExtAPI::Result searchResult = session.search(attributes, restrictions, layouts);
    if (!searchResult) {
        recordFailure(result, 4, searchResult.message);
        return;
    }
    if (layouts.size() != 1) {
        return;
    }
    // The name and project restrictions must go too, since the second search looks under the
    // layout found, not under the project.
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

}  // namespace

dorlan::ITVXExternalAPIResult CQelExtAPIInterface::hasLayoutActuals(bool& present)
{
    // Set before the record is built, so the host reads false even if building it throws.
    present = false;
    CQelExtAPIResult result;
    try {
        result = ensureAttached();
        if (result.success) {
            std::string projectId;
            // Replaces the attach record, so a code 1 or 8 from the climb goes to the host as it
            // is.
            result = findProjectId(projectId);
            if (result.success) {
                searchLayoutActuals(session, projectId, result, present);
            }
        }
    } catch (const std::exception& error) {
        // An exception caught here leaves present false, because setting it true is the last step
        // of the search.
        recordException(result, error);
    }
    return handToHost(result);
}

}  // namespace qelextapi

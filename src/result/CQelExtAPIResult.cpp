#include "CQelExtAPIResult.h"

namespace qelextapi {

CQelExtAPIResult::CQelExtAPIResult()
{
    fillErrorTexts();
}

CQelExtAPIResult::CQelExtAPIResult(bool succeeded, std::int32_t code, const std::string& message)
    : ITVXExternalAPIResult(succeeded, code, message)
{
    fillErrorTexts();
}

void CQelExtAPIResult::fillErrorTexts()
{
    if (!errorTexts.empty()) {
        return;
    }
    // The second text under code 8 is offered too, but an insertion never replaces an entry, so
    // the table keeps the first one. Hosts have always received exactly these eight entries.
    const struct {
        std::uint32_t code;
        const char* text;
    } standardTexts[] = {
        {1, "Unknown type error"},
        {2, "Cannot start TVX session"},
        {3, "Cannot check in design to TVX"},
        {4, "Cannot find file in TVX"},
        {5, "Cannot copy file from TVX"},
        {7, "Cannot find project in TVX"},
        {8, "Cannot find schematic in TVX"},
        {8, "Cannot find schematic container in TVX"},
        {6, "There is no layout actuals in TVX"},
    };
    for (const auto& entry : standardTexts) {
        errorTexts.emplace(entry.code, entry.text);
    }
}

}  // namespace qelextapi

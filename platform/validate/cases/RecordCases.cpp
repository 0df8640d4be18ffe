// The records a host receives are its own values: copies and assignments of them hold everything,
// and they outlive the interface object that answered.
#include "CaseSupport.h"

namespace qelext::conformance {

// Adds three cases to the table; their bodies run only when a case is called. Each builds a host,
// takes result records from its calls, then destroys or alters what a record came from before
// comparing. A record that borrowed storage from its source, or shared it with another record,
// would show up in that last comparison.
void addRecordCases(std::vector<Case>& table)
{
    table.push_back({"Records.CopiesHoldEverythingAfterTheOriginalIsGone", [](Context& c) {
                         Host host(c);
                         script().onCheckIn(Outcome::fail(17, "checked out by mary"));
                         auto original = std::make_unique<dorlan::ITVXExternalAPIResult>(host.checkIn());
                         const dorlan::ITVXExternalAPIResult copied(*original);
                         // Starts with a code and text unlike the failure's, so a member that the
                         // assignment skipped would still hold its old value.
                         dorlan::ITVXExternalAPIResult assigned(true, 0, "before");
                         assigned = *original;
                         // Must come before the comparisons, so that both records are read without
                         // their source. The client's code 17 reaches the host as 3, with the text
                         // unchanged.
                         original.reset();
                         VERIFY(failedWith(copied, 3, "checked out by mary"));
                         VERIFY(failedWith(assigned, 3, "checked out by mary"));
                     }});

    table.push_back({"Records.OutliveTheInterfaceObject", [](Context& c) {
                         auto host = std::make_unique<Host>(c);
                         scriptLookup();
                         script().onSearch(Outcome::fail(9, "index offline"));
                         const dorlan::ITVXExternalAPIResult failure = host->layoutActuals().record;
                         const dorlan::ITVXExternalAPIResult success = host->checkIn();
                         host.reset();
                         // The search's code 9 arrives as 4, where a failed check-in gives 3.
                         VERIFY(failedWith(failure, 4, "index offline"));
                         VERIFY(succeeded(success));
                     }});

    table.push_back({"Records.EachAnswerHasATableOfItsOwn", [](Context& c) {
                         Host host(c);
                         dorlan::ITVXExternalAPIResult first = host.checkIn();
                         // One entry is changed and another erased; a table shared between answers
                         // would carry both edits into the second check-in.
                         first.errorTexts[8] = "changed by the host";
                         first.errorTexts.erase(1);
                         VERIFY(succeeded(host.checkIn()));
                     }});
}

}  // namespace qelext::conformance

// checkInDesign: what it hands to the client and how each outcome reaches the host.
#include "CaseSupport.h"

namespace qelext::conformance {

namespace {

// One outcome of the client's check-in, always after an attach that succeeds, and the record the
// host must get for it.
struct CheckInRow {
    const char* name;
    Outcome checkIn;
    // Selects the check as well: at 0 the message is not compared.
    std::int32_t code;  // 0: the record reports success
    std::string message;
};

}  // namespace

// Covers the arguments of a check-in, then its outcomes, then how it depends on the attach before
// it. A false result from the check-in must come out as code 3, whatever the client's own status,
// and a standard exception as code 1.
void addCheckInCases(std::vector<Case>& table)
{
    table.push_back({"CheckIn.HandsSchematicFlagLibraryModeTextAndNoAttributesToTheClient", [](Context& c) {
                         Host host(c);
                         VERIFY(succeeded(host.checkIn("new pin names", true)));
                         const auto checkIns = script().callsOf(Call::CheckIn);
                         // The checks below index the first recorded call, so there must be
                         // exactly one.
                         REQUIRE_EQ(checkIns.size(), 1U);
                         VERIFY_EQ(checkIns[0].objectId, kSchematic);
                         VERIFY_EQ(checkIns[0].keepCheckedOut, true);
                         // The library's own constant, not a text of the same value.
                         VERIFY_EQ(checkIns[0].versionModeIsLibraryConstant, true);
                         VERIFY_EQ(checkIns[0].versionMode, TVXExtAPI::Session::CIVERSION_RUP);
                         VERIFY_EQ(checkIns[0].comment, "new pin names");
                         VERIFY_EQ(checkIns[0].attributeCount, 0U);

                         // The second check-in flips the flag, which shows that the value is
                         // passed through and not fixed at true; an empty comment must be accepted
                         // as well.
                         VERIFY(succeeded(host.checkIn("", false)));
                         REQUIRE_EQ(script().callsOf(Call::CheckIn).size(), 2U);
                         VERIFY_EQ(script().callsOf(Call::CheckIn)[1].keepCheckedOut, false);
                     }});

    // Each outcome reaches the host with the step's code and the client's text.
    const CheckInRow rows[] = {
        {"Succeeds", Outcome::ok(), 0, ""},
        {"FailsWithTheClientsMessage", Outcome::fail(17, "object is checked out by mary"), 3,
         "object is checked out by mary"},
        {"Status1000IsAFailureHere", Outcome::fail(1000, "already open"), 3, "already open"},
        {"EmptyMessageStaysEmpty", Outcome::fail(3, ""), 3, ""},
        {"StandardExceptionBecomesCode1", Outcome::throwsStandard("disk full"), 1, "disk full"},
        {"LengthErrorBecomesCode1", Outcome::throwsStandard("too long", Outcome::Standard::LengthError), 1,
         "too long"},
        {"OtherStandardExceptionBecomesCode1", Outcome::throwsStandard("derived", Outcome::Standard::Derived),
         1, "derived"},
    };
    // Status 17 has to become code 3, and so does 1000, which means success only for an attach.
    // The three exception rows differ in the type thrown, so a handler for one particular standard
    // type would not satisfy them.
    for (const CheckInRow& r : rows) {
        // Captured by value, as rows does not outlive this function.
        table.push_back(
            {std::string("CheckIn.") + r.name, [r](Context& c) {
                 Host host(c);
                 script().onCheckIn(r.checkIn);
                 const auto record = host.checkIn();
                 VERIFY(r.code == 0 ? succeeded(record) : failedWith(record, r.code, r.message));
                 // The same list holds for success and failure: a failed check-in is neither
                 // repeated nor followed by another attach within the operation.
                 VERIFY_EQ(callsSinceConstruction(), (std::vector<Call>{Call::Attach, Call::CheckIn}));
             }});
    }

    // The client's status and the expected code are both 2 here, so the row tells nothing about
    // their mapping; the point is the text passed on and the absence of a check-in.
    table.push_back({"CheckIn.FailedAttachIsReturnedAsItIsWithoutACheckIn", [](Context& c) {
                         Host host(c);
                         script().onAttach(Outcome::fail(2, "revoked key"));
                         VERIFY(failedWith(host.checkIn(), 2, "revoked key"));
                         VERIFY_EQ(script().callsOf(Call::CheckIn).size(), 0U);
                     }});

    // The exact order is compared, so a second attach would be caught wherever it fell.
    table.push_back({"CheckIn.TwoCheckInsOnAFreshObjectAttachOnce", [](Context& c) {
                         Host host(c);
                         VERIFY(succeeded(host.checkIn("one")));
                         VERIFY(succeeded(host.checkIn("two")));
                         VERIFY_EQ(callsSinceConstruction(),
                                   (std::vector<Call>{Call::Attach, Call::CheckIn, Call::CheckIn}));
                     }});

    // Unlike an exception thrown by the attach itself, this one comes when the object is already
    // attached. The next check-in must therefore succeed without attaching again, which the final
    // count of 1 confirms.
    table.push_back(
        {"CheckIn.ForeignExceptionReachesTheHostAsThrownAndLeavesTheObjectUsable", [](Context& c) {
             Host host(c);
             script().onCheckIn(Outcome::throwsForeign("vendor abort"));
             try {
                 host.checkIn();
                 // Runs only if the exception was swallowed or turned into a record.
                 fail(c, "checkInDesign returned normally instead of passing the exception on");
             } catch (const scripted::ForeignError& error) {
                 VERIFY_EQ(error.text, "vendor abort");
             }
             VERIFY(succeeded(host.checkIn()));
             VERIFY_EQ(script().callsOf(Call::Attach).size(), 1U);
         }});
}

}  // namespace qelext::conformance

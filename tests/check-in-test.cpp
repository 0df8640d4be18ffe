// checkInDesign: what it hands to the client and how each outcome reaches the host.
#include <gtest/gtest.h>

#include "HostFixture.h"

namespace qelext_test {
namespace {

using CheckInTest = HostFixture;

// The second check-in flips the flag to show that it is passed on for each call rather than kept
// from the first.
TEST_F(CheckInTest, HandsSchematicFlagLibraryModeTextAndNoAttributesToTheClient)
{
    EXPECT_TRUE(succeeded(checkIn("new pin names", true)));
    const auto checkIns = script().callsOf(Call::CheckIn);
    ASSERT_EQ(checkIns.size(), 1U);
    EXPECT_EQ(checkIns[0].objectId, kSchematic);
    EXPECT_TRUE(checkIns[0].keepCheckedOut);
    EXPECT_TRUE(checkIns[0].versionModeIsLibraryConstant);
    EXPECT_EQ(checkIns[0].versionMode, TVXExtAPI::Session::CIVERSION_RUP);
    EXPECT_EQ(checkIns[0].comment, "new pin names");
    EXPECT_EQ(checkIns[0].attributeCount, 0U);

    EXPECT_TRUE(succeeded(checkIn("", false)));
    // Calls accumulate over the test, so index 1 is the second check-in.
    EXPECT_FALSE(script().callsOf(Call::CheckIn)[1].keepCheckedOut);
}

// The code doubles as the switch between the two checks: with 0 the message is not compared.
struct CheckInCase {
    const char* name;
    Outcome checkIn;
    std::int32_t code;
    std::string message;
};

class CheckInOutcome : public HostFixture, public ::testing::WithParamInterface<CheckInCase> {};

// The code tells which step failed, not what the client reported: status 17 from the client
// becomes code 3, with the client's text kept.
TEST_P(CheckInOutcome, ReachesTheHostWithTheStepsCodeAndTheClientsText)
{
    const CheckInCase& c = GetParam();
    script().onCheckIn(c.checkIn);
    const auto record = checkIn();
    if (c.code == 0) {
        EXPECT_TRUE(succeeded(record));
    } else {
        EXPECT_TRUE(failedWith(record, c.code, c.message));
    }
    // The same two calls are expected for each outcome, so a failed check-in is neither repeated
    // nor followed by another attach.
    EXPECT_EQ(callsSinceConstruction(), (std::vector<Call>{Call::Attach, Call::CheckIn}));
}

// Status 1000 counts as success only for an attach; here it gives code 3 like other false results.
// The row with status 3 matches its code by coincidence of values, so the rows with 17 and 1000
// are the ones that tell the two apart.
INSTANTIATE_TEST_SUITE_P(
    CheckIn, CheckInOutcome,
    ::testing::Values(
        CheckInCase{"Succeeds", Outcome::ok(), 0, ""},
        CheckInCase{"FailsWithTheClientsMessage", Outcome::fail(17, "object is checked out by mary"), 3,
                    "object is checked out by mary"},
        CheckInCase{"Status1000IsAFailureHere", Outcome::fail(1000, "already open"), 3, "already open"},
        CheckInCase{"EmptyMessageStaysEmpty", Outcome::fail(3, ""), 3, ""},
        CheckInCase{"StandardExceptionBecomesCode1", Outcome::throwsStandard("disk full"), 1, "disk full"}),
    CaseName());

// The attach step's code 2 must come through, not the check-in's code 3.
TEST_F(CheckInTest, FailedAttachIsReturnedAsItIsWithoutACheckIn)
{
    script().onAttach(Outcome::fail(2, "revoked key"));
    EXPECT_TRUE(failedWith(checkIn(), 2, "revoked key"));
    EXPECT_TRUE(script().callsOf(Call::CheckIn).empty());
}

// The attached state outlives a single operation, so the second check-in goes straight to the
// client.
TEST_F(CheckInTest, TwoCheckInsOnAFreshObjectAttachOnce)
{
    EXPECT_TRUE(succeeded(checkIn("one")));
    EXPECT_TRUE(succeeded(checkIn("two")));
    EXPECT_EQ(callsSinceConstruction(), (std::vector<Call>{Call::Attach, Call::CheckIn, Call::CheckIn}));
}

TEST_F(CheckInTest, ForeignExceptionReachesTheHostAsThrownAndLeavesTheObjectUsable)
{
    script().onCheckIn(Outcome::throwsForeign("vendor abort"));
    // A handwritten try block rather than EXPECT_THROW, because the text inside the exception is
    // compared as well.
    try {
        checkIn();
        // Without this line a call that swallowed the exception would pass unnoticed.
        FAIL() << "checkInDesign returned normally";
    } catch (const scripted::ForeignError& error) {
        EXPECT_EQ(error.text, "vendor abort");
    }
    EXPECT_TRUE(succeeded(checkIn()));
    // Both check-ins share the first attach: an exception thrown after attaching does not undo it.
    EXPECT_EQ(script().callsOf(Call::Attach).size(), 1U);
}

}  // namespace
}  // namespace qelext_test

// Lazy attachment: the first operation attaches, a failed attempt is retried, a success is final.
#include <gtest/gtest.h>

#include "HostFixture.h"

namespace qelext_test {
namespace {

// A row with attached set leaves code and message unread, because the test compares them only on
// the failing branch.
struct AttachCase {
    const char* name;
    Outcome attach;
    bool attached;  // the object counts as attached afterwards
    std::int32_t code;
    std::string message;
};

// GoogleTest builds a new fixture for each row, so no row starts with an object that an earlier
// row attached.
class AttachOutcome : public HostFixture, public ::testing::WithParamInterface<AttachCase> {};

TEST_P(AttachOutcome, DecidesTheRecordAndWhetherTheNextOperationAttachesAgain)
{
    const AttachCase& c = GetParam();
    // The outcome has to be scripted before the first operation, because that operation is what
    // triggers the attach.
    script().onAttach(c.attach);

    const auto first = checkIn();
    if (c.attached) {
        EXPECT_TRUE(succeeded(first));
        EXPECT_EQ(callsSinceConstruction(), (std::vector<Call>{Call::Attach, Call::CheckIn}));
    } else {
        EXPECT_TRUE(failedWith(first, c.code, c.message));
        // A failed attach is the end of the operation: no check-in follows.
        EXPECT_EQ(callsSinceConstruction(), (std::vector<Call>{Call::Attach}));
    }

    // From here on the expected list holds the second operation's calls alone, and the attach
    // outcome scripted above no longer applies.
    script().reset();
    EXPECT_TRUE(succeeded(checkIn()));
    // The row with status 1000 expects only a check-in here, while the row with status 401 expects
    // a second attach before it.
    const std::vector<Call> next =
        c.attached ? std::vector<Call>{Call::CheckIn} : std::vector<Call>{Call::Attach, Call::CheckIn};
    EXPECT_EQ(callsSinceConstruction(), next);
}

// A true result attaches whatever its status, as the row with status 7 shows. A false result
// attaches only at status 1000, and the rows with 999 and 1001 pin both sides of that value. Other
// false results give code 2 whatever their status, while a standard exception gives code 1.
INSTANTIATE_TEST_SUITE_P(
    Attach, AttachOutcome,
    ::testing::Values(AttachCase{"TrueResult", Outcome::ok(), true, 0, ""},
                      AttachCase{"TrueResultWithAMessageAndStatus",
                                 Outcome{Outcome::Kind::Return, {7, "welcome", true}, {}, ""}, true, 0, ""},
                      AttachCase{"FalseWithStatus1000MeansAlreadyOpen",
                                 Outcome::fail(1000, "session already open"), true, 0, ""},
                      AttachCase{"FalseWithOtherStatus", Outcome::fail(401, "unknown session key"), false, 2,
                                 "unknown session key"},
                      AttachCase{"FalseWithStatus999", Outcome::fail(999, "nearly"), false, 2, "nearly"},
                      AttachCase{"FalseWithStatus1001", Outcome::fail(1001, "past"), false, 2, "past"},
                      AttachCase{"FalseWithEmptyMessageKeepsItEmpty", Outcome::fail(5, ""), false, 2, ""},
                      AttachCase{"StandardException", Outcome::throwsStandard("connection refused"), false, 1,
                                 "connection refused"}),
    CaseName());

using AttachTest = HostFixture;

// Both operations share one attached state: a check-in fails to attach, then a layout query fails,
// then a check-in succeeds. Each attempt must read the key afresh, since the host changes it in
// between.
TEST_F(AttachTest, HandsTheCurrentKeyToEachAttemptUntilOneSucceeds)
{
    api->sessionKey = "";
    script().onAttach(Outcome::fail(401, "no key"));
    EXPECT_TRUE(failedWith(checkIn(), 2, "no key"));
    api->sessionKey = "second";
    script().onAttach(Outcome::throwsStandard("timeout"));
    // Starting from true shows that the failed query itself writes false rather than leaving the
    // host's variable alone.
    bool present = true;
    EXPECT_TRUE(failedWith(api->hasLayoutActuals(present), 1, "timeout"));
    EXPECT_FALSE(present);
    api->sessionKey = "third";
    EXPECT_TRUE(succeeded(checkIn()));
    // This key must not turn up below: the third attempt succeeded, so no later attach reads it.
    api->sessionKey = "fourth";
    EXPECT_TRUE(succeeded(checkIn()));

    const auto attaches = script().callsOf(Call::Attach);
    // An assertion that stops the test, because the lines below index the three entries.
    ASSERT_EQ(attaches.size(), 3U);
    EXPECT_EQ(attaches[0].sessionKey, "");
    EXPECT_EQ(attaches[1].sessionKey, "second");
    EXPECT_EQ(attaches[2].sessionKey, "third");
}

TEST_F(AttachTest, LayoutQueryOnAFreshObjectAttachesOnceThoughTheLookupAsksAgain)
{
    scriptLookup();
    // The answer is dropped on purpose, since only the recorded calls matter here.
    layoutActuals();
    EXPECT_EQ(script().callsOf(Call::Attach).size(), 1U);
    EXPECT_EQ(callsSinceConstruction().front(), Call::Attach);
}

// A false check-in result and an exception from the search are both tried, and neither may clear
// the attached state. The count of one covers both operations.
TEST_F(AttachTest, FailedClientCallAfterAttachingLeavesTheObjectAttached)
{
    script().onCheckIn(Outcome::fail(3, "locked"));
    EXPECT_TRUE(failedWith(checkIn(), 3, "locked"));
    script().onSearch(Outcome::throwsStandard("lost"));
    EXPECT_TRUE(failedWith(layoutActuals().record, 1, "lost"));
    EXPECT_EQ(script().callsOf(Call::Attach).size(), 1U);
}

// Unlike a standard exception, this one is not turned into a record with code 1. It must also
// leave the object unattached, so the second check-in brings the count of attaches to two.
TEST_F(AttachTest, ForeignExceptionFromAttachReachesTheHostAndTheNextOperationTriesAgain)
{
    script().onAttach(Outcome::throwsForeign("vendor"));
    EXPECT_THROW(checkIn(), scripted::ForeignError);
    EXPECT_TRUE(succeeded(checkIn()));
    EXPECT_EQ(script().callsOf(Call::Attach).size(), 2U);
}

}  // namespace
}  // namespace qelext_test

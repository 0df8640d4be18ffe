/*
 * Turns the conformance checks' verdicts on a record into GoogleTest assertion results: both
 * public functions leave the judgement to qelext::conformance and share one conversion, which
 * passes the verdict's own reason on as the failure message.
 */
#include "HostFixture.h"

namespace qelext_test {

namespace {

::testing::AssertionResult asAssertion(const qelext::conformance::Verdict& verdict)
{
    if (verdict.holds) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << verdict.why;
}

}  // namespace

::testing::AssertionResult succeeded(const dorlan::ITVXExternalAPIResult& record)
{
    return asAssertion(qelext::conformance::succeeded(record));
}

::testing::AssertionResult failedWith(const dorlan::ITVXExternalAPIResult& record, std::int32_t code,
                                      const std::string& message)
{
    return asAssertion(qelext::conformance::failedWith(record, code, message));
}

}  // namespace qelext_test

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

void HostFixture::SetUp()
{
    script().reset();
    api = plugin().create();
    ASSERT_NE(api, nullptr);
    api->sessionKey = kSessionKey;
    api->schematicId = kSchematic;
}

void HostFixture::TearDown()
{
    api.reset();
}

dorlan::ITVXExternalAPIResult HostFixture::checkIn(const std::string& text, bool flag)
{
    return api->checkInDesign(text, flag);
}

HostFixture::LayoutAnswer HostFixture::layoutActuals()
{
    bool present = true;
    dorlan::ITVXExternalAPIResult record = api->hasLayoutActuals(present);
    return {record, present};
}

std::vector<Call> HostFixture::callsSinceConstruction() const
{
    std::vector<Call> kinds;
    for (const scripted::RecordedCall& recorded : script().calls()) {
        if (recorded.call != Call::Construct) {
            kinds.push_back(recorded.call);
        }
    }
    return kinds;
}

}  // namespace qelext_test

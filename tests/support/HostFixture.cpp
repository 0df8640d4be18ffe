#include "HostFixture.h"

#include <typeinfo>

namespace qelext_test {

const std::map<std::uint32_t, std::string>& standardTexts()
{
    static const std::map<std::uint32_t, std::string> texts{
        {1, "Unknown type error"},
        {2, "Cannot start TVX session"},
        {3, "Cannot check in design to TVX"},
        {4, "Cannot find file in TVX"},
        {5, "Cannot copy file from TVX"},
        {6, "There is no layout actuals in TVX"},
        {7, "Cannot find project in TVX"},
        {8, "Cannot find schematic in TVX"},
    };
    return texts;
}

namespace {

::testing::AssertionResult carriesStandardTexts(const dorlan::ITVXExternalAPIResult& record)
{
    if (record.errorTexts != standardTexts()) {
        return ::testing::AssertionFailure()
               << "the table holds " << record.errorTexts.size() << " entries, not the eight standard texts";
    }
    // The host receives its own class, not the plug-in's subclass.
    if (std::string(typeid(record).name()) != typeid(dorlan::ITVXExternalAPIResult).name()) {
        return ::testing::AssertionFailure() << "the record's dynamic type is " << typeid(record).name();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult succeeded(const dorlan::ITVXExternalAPIResult& record)
{
    if (!record.success || record.errorCode != 0 || !record.errorMessage.empty()) {
        return ::testing::AssertionFailure() << "success " << record.success << ", code " << record.errorCode
                                             << ", message \"" << record.errorMessage << "\"";
    }
    return carriesStandardTexts(record);
}

::testing::AssertionResult failedWith(const dorlan::ITVXExternalAPIResult& record, std::int32_t code,
                                      const std::string& message)
{
    if (record.success || record.errorCode != code || record.errorMessage != message) {
        return ::testing::AssertionFailure()
               << "success " << record.success << ", code " << record.errorCode << ", message \""
               << record.errorMessage << "\"; expected failure " << code << " \"" << message << "\"";
    }
    return carriesStandardTexts(record);
}

void scriptLookup(const std::string& container, const std::string& project)
{
    script().onSearch(Outcome::found({row(kSchematic, {{"parent_id", container}})}));
    script().onSearch(Outcome::found({row(container, {{"parent_id", project}})}));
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

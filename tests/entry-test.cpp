// InitExtAPI and the interface object's life, seen from a host.
#include <gtest/gtest.h>

#include "HostFixture.h"

namespace qelext_test {
namespace {

class EntryTest : public ::testing::Test {
protected:
    // The script is shared by the tests, and several of them count its calls exactly, so what an
    // earlier test recorded has to go first.
    void SetUp() override { script().reset(); }
};

TEST_F(EntryTest, NullVariableReceivesAFreshObjectWithEmptyTexts)
{
    dorlan::ITVXExternalAPIInterface* api = nullptr;
    plugin().initExtAPI()(&api);
    ASSERT_NE(api, nullptr);
    // The host owns what it receives. The assertion above returns on null, and this pointer
    // deletes the object at the end of the test, after the calls are counted, so no Destruct shows
    // among them.
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> owner(api);
    EXPECT_EQ(api->sessionKey, "");
    EXPECT_EQ(api->schematicId, "");
    ASSERT_EQ(script().calls().size(), 1U);
    EXPECT_EQ(script().calls()[0].call, Call::Construct);
}

TEST_F(EntryTest, NonNullVariableIsLeftAlone)
{
    int unrelated = 0;
    // The address of a plain int is not null but is no interface object. It may be compared, but
    // not used or deleted, so no owning pointer takes it.
    auto* sentinel = reinterpret_cast<dorlan::ITVXExternalAPIInterface*>(&unrelated);
    dorlan::ITVXExternalAPIInterface* api = sentinel;
    plugin().initExtAPI()(&api);
    EXPECT_EQ(api, sentinel);
    EXPECT_TRUE(script().calls().empty());
}

TEST_F(EntryTest, NullArgumentIsIgnored)
{
    plugin().initExtAPI()(nullptr);
    EXPECT_TRUE(script().calls().empty());
}

TEST_F(EntryTest, TwoCallsYieldTwoObjectsWithTheirOwnSessions)
{
    auto first = plugin().create();
    auto second = plugin().create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    first->sessionKey = "first";
    second->sessionKey = "second";
    first->schematicId = "A";
    second->schematicId = "B";
    // The second object goes first, so attach order differs from construct order: session 2 with
    // "second", then session 1 with "first". A session or text shared between the objects would
    // show here.
    EXPECT_TRUE(succeeded(second->checkInDesign("", false)));
    EXPECT_TRUE(succeeded(first->checkInDesign("", false)));

    const auto attaches = script().callsOf(Call::Attach);
    ASSERT_EQ(attaches.size(), 2U);
    EXPECT_EQ(attaches[0].session, 2);
    EXPECT_EQ(attaches[0].sessionKey, "second");
    EXPECT_EQ(attaches[1].session, 1);
    EXPECT_EQ(attaches[1].sessionKey, "first");
    const auto checkIns = script().callsOf(Call::CheckIn);
    ASSERT_EQ(checkIns.size(), 2U);
    EXPECT_EQ(checkIns[0].objectId, "B");
    EXPECT_EQ(checkIns[1].objectId, "A");
}

TEST_F(EntryTest, StandardExceptionFromTheSessionConstructorReachesTheHostWithTheVariableNull)
{
    script().onConstruct(Outcome::throwsStandard("no licence"));
    dorlan::ITVXExternalAPIInterface* api = nullptr;
    try {
        plugin().initExtAPI()(&api);
        FAIL() << "InitExtAPI returned normally";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no licence");
    }
    EXPECT_EQ(api, nullptr);
    // A constructor that throws leaves no object, so no destructor may run for it.
    EXPECT_TRUE(script().callsOf(Call::Destruct).empty());
}

TEST_F(EntryTest, ForeignExceptionFromTheSessionConstructorReachesTheHostAsThrown)
{
    script().onConstruct(Outcome::throwsForeign("vendor failure"));
    dorlan::ITVXExternalAPIInterface* api = nullptr;
    try {
        plugin().initExtAPI()(&api);
        FAIL() << "InitExtAPI returned normally";
    } catch (const scripted::ForeignError& error) {
        EXPECT_EQ(error.text, "vendor failure");
    }
    EXPECT_EQ(api, nullptr);
}

TEST_F(EntryTest, DeletingAnUnattachedObjectDestroysItsSessionOnceAndCallsNothingElse)
{
    auto api = plugin().create();
    api.reset();
    const auto& calls = script().calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].call, Call::Construct);
    EXPECT_EQ(calls[1].call, Call::Destruct);
    EXPECT_EQ(calls[1].session, calls[0].session);
}

TEST_F(EntryTest, DeletingAnAttachedObjectMakesNoDetachCall)
{
    auto api = plugin().create();
    EXPECT_TRUE(succeeded(api->checkInDesign("", false)));
    api.reset();
    const auto& calls = script().calls();
    // Construct, attach, check-in and destruct make four; a detach would be a fifth.
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls.back().call, Call::Destruct);
}

TEST_F(EntryTest, SessionIsDestroyedWhileBothTextsAreStillAlive)
{
    auto api = plugin().create();
    // A hundred characters outgrow the inline buffer of the usual std::string, so the text lies in
    // heap memory that its destructor frees.
    api->sessionKey = std::string(100, 'k');
    api->schematicId = std::string(100, 's');
    std::string seenKey;
    std::string seenId;
    // Taken beforehand, because reset() clears the smart pointer before it deletes the object, and
    // the callback would find null there.
    dorlan::ITVXExternalAPIInterface* raw = api.get();
    script().onDestroy = [&] {
        seenKey = raw->sessionKey;
        seenId = raw->schematicId;
    };
    api.reset();
    EXPECT_EQ(seenKey, std::string(100, 'k'));
    EXPECT_EQ(seenId, std::string(100, 's'));
}

TEST_F(EntryTest, ExportsInitExtAPIUnderItsPlainName)
{
    EXPECT_TRUE(plugin().exports("InitExtAPI"));
    // This is the 32-bit Windows stdcall decoration, with 4 bytes of arguments; the name below is
    // the Itanium C++ mangling.
    EXPECT_FALSE(plugin().exports("_InitExtAPI@4"));
    EXPECT_FALSE(plugin().exports("_Z10InitExtAPIPPN6dorlan24ITVXExternalAPIInterfaceE"));
}

}  // namespace
}  // namespace qelext_test

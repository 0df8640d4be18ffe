// Texts of any size and content are handed to the client as they are.
#include <gtest/gtest.h>

#include "HostFixture.h"

namespace qelext_test {
namespace {

// The text is a std::string, so its length travels with it and a NUL inside does not end it.
struct OddText {
    const char* name;
    std::string text;
};

class OddTexts : public HostFixture, public ::testing::WithParamInterface<OddText> {};

// One text takes each route to the client at once: as session key, as schematic id, which becomes
// both the checked-in object and the search value, and as check-in comment.
TEST_P(OddTexts, ReachTheClientUnchanged)
{
    const std::string& text = GetParam().text;
    api->sessionKey = text;
    api->schematicId = text;
    EXPECT_TRUE(succeeded(checkIn(text, true)));
    // No lookup is scripted, so the query ends with this error after a single search. That is why
    // exactly one search is expected below.
    EXPECT_TRUE(failedWith(layoutActuals().record, 1,
                           "There is no schematic container associated to current schematic"));

    const auto attaches = script().callsOf(Call::Attach);
    ASSERT_EQ(attaches.size(), 1U);
    EXPECT_EQ(attaches[0].sessionKey, text);
    const auto checkIns = script().callsOf(Call::CheckIn);
    ASSERT_EQ(checkIns.size(), 1U);
    EXPECT_EQ(checkIns[0].objectId, text);
    EXPECT_EQ(checkIns[0].comment, text);
    const auto searches = script().callsOf(Call::Search);
    ASSERT_EQ(searches.size(), 1U);
    // The at() call throws on an empty list, so a search without restrictions fails the test
    // instead of reading past the end.
    EXPECT_EQ(searches[0].restrictions.at(0).value, text);
}

// The opposite direction: the text comes back as the message of a failed attach. Code 2 names the
// failed step and is not the client's status, which is 1 here.
TEST_P(OddTexts, ClientMessagesReachTheHostUnchanged)
{
    script().onAttach(Outcome::fail(1, GetParam().text));
    EXPECT_TRUE(failedWith(checkIn(), 2, GetParam().text));
}

// The explicit length of 4 keeps both NULs of the embedded case; without it the string would end
// after the first letter. The large text has 1 << 20, or 1048576, characters.
INSTANTIATE_TEST_SUITE_P(Texts, OddTexts,
                         ::testing::Values(OddText{"Empty", ""},
                                           OddText{"OneMebibyte", std::string(1 << 20, 'x')},
                                           OddText{"EmbeddedNul", std::string("a\0b\0", 4)},
                                           OddText{"InvalidUtf8", std::string("\xC3\x28\xFF\xFE", 4)},
                                           OddText{"SqlMetacharacters", "x'; DROP TABLE objects; --"}),
                         CaseName());

using KeyHandling = HostFixture;

TEST_F(KeyHandling, KeyIsReadOnlyByTheAttachCall)
{
    api->sessionKey = "secret-key-never-copied";
    scriptLookup();
    EXPECT_TRUE(succeeded(checkIn()));
    layoutActuals();
    // The check-in and the layout query run first, so this walks the calls of both operations.
    for (const scripted::RecordedCall& recorded : script().calls()) {
        if (recorded.call == Call::Attach) {
            continue;
        }
        // Searching for a part of the key also catches a copy that is embedded in a longer text.
        EXPECT_EQ(recorded.objectId.find("secret"), std::string::npos);
        EXPECT_EQ(recorded.comment.find("secret"), std::string::npos);
        for (const auto& restriction : recorded.restrictions) {
            EXPECT_EQ(restriction.value.find("secret"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace qelext_test

// The result record on its own: construction, the standard texts, copies and assignment.
#include <gtest/gtest.h>

#include "CQelExtAPIResult.h"
#include "HostFixture.h"

namespace qelext_test {
namespace {

using dorlan::ITVXExternalAPIResult;
using qelextapi::CQelExtAPIResult;

using Table = std::map<std::uint32_t, std::string>;

TEST(ResultRecord, DefaultPluginRecordHoldsTheEightStandardTexts)
{
    const CQelExtAPIResult record;
    EXPECT_FALSE(record.success);
    EXPECT_EQ(record.errorCode, 0);
    EXPECT_EQ(record.errorMessage, "");
    EXPECT_EQ(record.errorTexts, standardTexts());
    // The lookup with at() throws when key 8 is missing, which fails the test, and the literal
    // pins one text independently of what standardTexts() returns.
    EXPECT_EQ(record.errorTexts.at(8), "Cannot find schematic in TVX");
}

TEST(ResultRecord, PluginRecordFromThreeValuesAlsoFillsTheTable)
{
    const CQelExtAPIResult record(true, 42, "text");
    EXPECT_TRUE(record.success);
    EXPECT_EQ(record.errorCode, 42);
    EXPECT_EQ(record.errorMessage, "text");
    EXPECT_EQ(record.errorTexts, standardTexts());
}

// Neither constructor of the host's record fills the table, so the standard texts seen in the two
// tests above come from the plug-in's record alone.
TEST(ResultRecord, HostRecordsStartWithAnEmptyTable)
{
    const ITVXExternalAPIResult plain;
    EXPECT_FALSE(plain.success);
    EXPECT_EQ(plain.errorCode, 0);
    EXPECT_TRUE(plain.errorTexts.empty());
    const ITVXExternalAPIResult valued(true, -3, "m");
    EXPECT_TRUE(valued.success);
    EXPECT_EQ(valued.errorCode, -3);
    EXPECT_EQ(valued.errorMessage, "m");
    EXPECT_TRUE(valued.errorTexts.empty());
}

// Copies and assignments reproduce the source's table as it is, an emptied or altered one included.
class ResultCopy : public ::testing::TestWithParam<Table> {
protected:
    // The constructor has already filled the table when the parameter replaces it, so a copy that
    // built its table afresh would differ from GetParam() for the empty and the one-entry tables.
    CQelExtAPIResult source() const
    {
        CQelExtAPIResult record(false, 3, "checked out");
        record.errorTexts = GetParam();
        return record;
    }
};

TEST_P(ResultCopy, CopyConstructionKeepsTheTable)
{
    const CQelExtAPIResult original = source();
    const CQelExtAPIResult copy(original);
    EXPECT_EQ(copy.errorTexts, GetParam());
    EXPECT_EQ(copy.errorCode, 3);
    EXPECT_EQ(copy.errorMessage, "checked out");
    // Copying into the host's type keeps only the base part of the plug-in's record; the table has
    // to come along with it.
    const ITVXExternalAPIResult hostCopy(original);
    EXPECT_EQ(hostCopy.errorTexts, GetParam());
}

// The target starts out different from the source in each field. Key 99 is in none of the source
// tables, so an assignment that merged the tables instead of replacing them would leave it behind.
TEST_P(ResultCopy, AssignmentReplacesAllFourFields)
{
    CQelExtAPIResult target(true, 0, "");
    target.errorTexts[99] = "stale";
    target = source();
    EXPECT_FALSE(target.success);
    EXPECT_EQ(target.errorCode, 3);
    EXPECT_EQ(target.errorMessage, "checked out");
    EXPECT_EQ(target.errorTexts, GetParam());
}

// From another record that lives on: the host's assignment and the plug-in's copy-assignment
// both take all four fields, whatever the target held, and leave the source as it was.
TEST_P(ResultCopy, AssignmentFromAnotherLiveRecordTakesAllFourFieldsAndLeavesTheSourceAlone)
{
    // The local variable hides the member function of the same name from its own initialiser on,
    // hence the call through this.
    const CQelExtAPIResult source = this->source();
    ITVXExternalAPIResult hostTarget(true, 7, "old message");
    hostTarget.errorTexts = Table{{1, "old text"}, {99, "stale"}};
    // The cast names the host's type, so this runs the base assignment; the one to pluginTarget
    // below runs the derived one.
    hostTarget = static_cast<const ITVXExternalAPIResult&>(source);
    CQelExtAPIResult pluginTarget(true, 7, "old message");
    pluginTarget.errorTexts[99] = "stale";
    pluginTarget = source;
    for (const ITVXExternalAPIResult* target : {static_cast<const ITVXExternalAPIResult*>(&hostTarget),
                                                static_cast<const ITVXExternalAPIResult*>(&pluginTarget)}) {
        EXPECT_FALSE(target->success);
        EXPECT_EQ(target->errorCode, 3);
        EXPECT_EQ(target->errorMessage, "checked out");
        EXPECT_EQ(target->errorTexts, GetParam());
    }
    // An assignment that moved the text or the table out of the source would leave them changed
    // here.
    EXPECT_EQ(source.errorMessage, "checked out");
    EXPECT_EQ(source.errorTexts, GetParam());
}

// An assignment that cleared its target before reading the source would lose the table and the
// message here, as both are one object.
TEST_P(ResultCopy, SelfAssignmentChangesNothing)
{
    CQelExtAPIResult record = source();
    CQelExtAPIResult& alias = record;
    record = alias;
    EXPECT_EQ(record.errorTexts, GetParam());
    EXPECT_EQ(record.errorCode, 3);
    EXPECT_EQ(record.errorMessage, "checked out");
    // Repeats the check for the base assignment, called on the base part of the same record.
    ITVXExternalAPIResult& base = record;
    base = static_cast<const ITVXExternalAPIResult&>(record);
    EXPECT_EQ(record.errorTexts, GetParam());
}

// The one-entry table gives key 8 a text other than the standard one, so a copy that refilled the
// table shows up in the text as well as in the number of entries.
INSTANTIATE_TEST_SUITE_P(Tables, ResultCopy,
                         ::testing::Values(Table{}, Table{{8, "Cannot find schematic container in TVX"}},
                                           standardTexts()));

}  // namespace
}  // namespace qelext_test

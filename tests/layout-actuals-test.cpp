// hasLayoutActuals and the project lookup beneath it: schematic -> container -> project ->
// PDC object named PCB -> EXP object.
#include <gtest/gtest.h>

#include "HostFixture.h"

namespace qelext_test {
namespace {

using Rows = std::vector<TVXExtAPI::SearchResultRow>;

// Builds an answer of a single row whose one property is parent_id, the property the lookup climbs
// by: one("A", "B") reads as "A lies in B".
Rows one(const std::string& id, const std::string& parent)
{
    return {row(id, {{"parent_id", parent}})};
}

// Answers the first search, which asks for the schematic by obj_id; its parent_id is the id the
// second search must then ask for.
const Rows kContainerRow = one(kSchematic, kContainer);
const Rows kProjectRow = one(kContainer, kProject);
// The obj_id property deliberately differs from the row's own id, kLayout. A lookup that read the
// property would send "not-this" as the parent_id of the fourth search.
const Rows kLayoutRow = {row(kLayout, {{"obj_id", "not-this"}})};
const Rows kActualsRow = {row("EXP-1")};
const Rows kNone = {};

// These texts are compared with the record's message, so a change of wording in the plug-in must
// be repeated here.
const std::string kNoContainer = "There is no schematic container associated to current schematic";
const std::string kManyContainers =
    "There is more than one schematic container associated to current schematic";
// Expected when the second search returns no row at all. A row that is there but has no usable
// parent_id gives kNoProject instead, at the first step as well as at the second.
const std::string kNoProjectOfContainer = "There is no project associated to current schematic container";
const std::string kManyProjects = "There is more than one project associated to current schematic container";
const std::string kNoProject = "There is no project associated to current schematic";

struct LayoutCase {
    const char* name;
    std::vector<Outcome> searches;  // the client's answers, in the order asked
    std::int32_t code;              // 0: the record reports success
    // Compared when code is not 0; a successful case leaves it empty and it is not looked at.
    std::string message;
    // Checked in failing cases too: a failure must also leave the answer false.
    bool present;
};

// WithParamInterface rather than TestWithParam, because HostFixture already brings the
// testing::Test base and a second one would be ambiguous.
class LayoutOutcome : public HostFixture, public ::testing::WithParamInterface<LayoutCase> {};

// Queues the case's answers, makes one call and counts the searches sent. NoLayoutObject, for
// example, lists three answers, so a plug-in that went on to look for EXP objects would send a
// fourth search and fail on 4 against 3.
TEST_P(LayoutOutcome, AnswersAndStopsAtTheFirstFailedStep)
{
    const LayoutCase& c = GetParam();
    for (const Outcome& search : c.searches) {
        script().onSearch(search);
    }
    const auto answer = layoutActuals();
    if (c.code == 0) {
        EXPECT_TRUE(succeeded(answer.record));
    } else {
        EXPECT_TRUE(failedWith(answer.record, c.code, c.message));
    }
    EXPECT_EQ(answer.present, c.present);
    // Every scripted answer was asked for, and no search followed the last one.
    EXPECT_EQ(script().callsOf(Call::Search).size(), c.searches.size());
    // One attach is expected whatever the searches answer: a failed search must not lead to a
    // second attach.
    EXPECT_EQ(script().callsOf(Call::Attach).size(), 1U);
}

Outcome found(const Rows& rows)
{
    return Outcome::found(rows);
}
// Repeats the same rows, ids included, so one row becomes two. The cases built on it show that the
// lookup counts rows and does not merge equal ones. The copy is needed because a vector may not
// insert a range of its own elements.
Outcome twice(const Rows& rows)
{
    Rows doubled = rows;
    doubled.insert(doubled.end(), rows.begin(), rows.end());
    return Outcome::found(doubled);
}

// The two halves of the lookup report differently. When the container or project search fails, the
// client's own status comes through (8 stays 8); when the layout or actuals search fails, the
// record says 4 whatever the client said (9 and 1000 both become 4). A standard exception gives 1
// with its text. No row or two rows are an error of code 1 for the container and project, but a
// success with present false for the layout and actuals. Property names must match exactly, and an
// empty message stays empty.
INSTANTIATE_TEST_SUITE_P(
    LayoutActuals, LayoutOutcome,
    ::testing::Values(
        LayoutCase{"Present",
                   {found(kContainerRow), found(kProjectRow), found(kLayoutRow), found(kActualsRow)},
                   0,
                   "",
                   true},
        LayoutCase{"NoLayoutObject", {found(kContainerRow), found(kProjectRow), found(kNone)}, 0, "", false},
        LayoutCase{
            "TwoLayoutObjects", {found(kContainerRow), found(kProjectRow), twice(kLayoutRow)}, 0, "", false},
        LayoutCase{"NoActuals",
                   {found(kContainerRow), found(kProjectRow), found(kLayoutRow), found(kNone)},
                   0,
                   "",
                   false},
        LayoutCase{"TwoActuals",
                   {found(kContainerRow), found(kProjectRow), found(kLayoutRow), twice(kActualsRow)},
                   0,
                   "",
                   false},
        LayoutCase{"LayoutSearchFails",
                   {found(kContainerRow), found(kProjectRow), Outcome::fail(9, "index offline")},
                   4,
                   "index offline",
                   false},
        LayoutCase{"ActualsSearchFails",
                   {found(kContainerRow), found(kProjectRow), found(kLayoutRow), Outcome::fail(1000, "busy")},
                   4,
                   "busy",
                   false},
        LayoutCase{"ActualsSearchFailsWithEmptyMessage",
                   {found(kContainerRow), found(kProjectRow), found(kLayoutRow), Outcome::fail(4, "")},
                   4,
                   "",
                   false},
        LayoutCase{
            "ActualsSearchThrows",
            {found(kContainerRow), found(kProjectRow), found(kLayoutRow), Outcome::throwsStandard("reset")},
            1,
            "reset",
            false},
        LayoutCase{"LayoutSearchFailsWithEmptyMessage",
                   {found(kContainerRow), found(kProjectRow), Outcome::fail(4, "")},
                   4,
                   "",
                   false},
        LayoutCase{"ContainerSearchFails", {Outcome::fail(8, "no such object")}, 8, "no such object", false},
        LayoutCase{"ContainerSearchFailsWithEmptyMessage", {Outcome::fail(8, "")}, 8, "", false},
        LayoutCase{
            "ProjectSearchFailsWithEmptyMessage", {found(kContainerRow), Outcome::fail(8, "")}, 8, "", false},
        LayoutCase{"ContainerSearchThrows", {Outcome::throwsStandard("bad_alloc")}, 1, "bad_alloc", false},
        LayoutCase{"SchematicNotFound", {found(kNone)}, 1, kNoContainer, false},
        LayoutCase{"TwoContainers", {twice(kContainerRow)}, 1, kManyContainers, false},
        LayoutCase{
            "ContainerRowWithoutParent", {found({row(kSchematic, {{"name", "x"}})})}, 1, kNoProject, false},
        LayoutCase{"ContainerRowWithEmptyParent", {found(one(kSchematic, ""))}, 1, kNoProject, false},
        LayoutCase{"ContainerParentNameInOtherCase",
                   {found({row(kSchematic, {{"Parent_ID", kContainer}})})},
                   1,
                   kNoProject,
                   false},
        LayoutCase{"ContainerParentNameWithTrailingBlank",
                   {found({row(kSchematic, {{"parent_id ", kContainer}})})},
                   1,
                   kNoProject,
                   false},
        LayoutCase{
            "ProjectSearchFails", {found(kContainerRow), Outcome::fail(8, "denied")}, 8, "denied", false},
        LayoutCase{"ContainerWithoutProjectRow",
                   {found(kContainerRow), found(kNone)},
                   1,
                   kNoProjectOfContainer,
                   false},
        LayoutCase{"TwoProjects", {found(kContainerRow), twice(kProjectRow)}, 1, kManyProjects, false},
        LayoutCase{"ProjectRowWithoutParent",
                   {found(kContainerRow), found({row(kContainer)})},
                   1,
                   kNoProject,
                   false},
        LayoutCase{
            "EmptyProjectId", {found(kContainerRow), found(one(kContainer, ""))}, 1, kNoProject, false}),
    CaseName());

using LayoutActualsTest = HostFixture;

// Turns the restrictions into tuples that compare by value, in the order sent, so the expectations
// below fix the order of the conditions as well as their content.
std::vector<std::tuple<std::string, std::string, bool>> conditions(const scripted::RecordedCall& search)
{
    std::vector<std::tuple<std::string, std::string, bool>> result;
    for (const TVXExtAPI::Restriction& restriction : search.restrictions) {
        result.emplace_back(restriction.attribute, restriction.value, restriction.pattern);
    }
    return result;
}

TEST_F(LayoutActualsTest, SendsEachSearchItsAttributesAndConditionsWithAnEmptyRowList)
{
    script().onSearch(found(kContainerRow));
    script().onSearch(found(kProjectRow));
    script().onSearch(found(kLayoutRow));
    script().onSearch(found(kActualsRow));
    // Reaching true takes all four answers; the checks below would mean little after a lookup that
    // stopped early.
    ASSERT_TRUE(layoutActuals().present);

    using C = std::vector<std::tuple<std::string, std::string, bool>>;
    const auto searches = script().callsOf(Call::Search);
    // Fatal on a mismatch, since the lines below index up to searches[3].
    ASSERT_EQ(searches.size(), 4U);
    EXPECT_EQ(searches[0].attributes, std::vector<std::string>{"parent_id"});
    EXPECT_EQ(conditions(searches[0]), (C{{"obj_id", kSchematic, false}}));
    EXPECT_EQ(searches[1].attributes, std::vector<std::string>{"parent_id"});
    EXPECT_EQ(conditions(searches[1]), (C{{"obj_id", kContainer, false}}));
    EXPECT_EQ(searches[2].attributes, std::vector<std::string>{"obj_id"});
    // The three conditions together pick the object named PCB of type PDC directly under the
    // project; false in each means that none is sent as a pattern.
    EXPECT_EQ(conditions(searches[2]),
              (C{{"data_type", "PDC", false}, {"obj_name", "PCB", false}, {"parent_id", kProject, false}}));
    EXPECT_EQ(searches[3].attributes, std::vector<std::string>{"obj_id"});
    // The layout object's own id, not a property value read from its row.
    EXPECT_EQ(conditions(searches[3]), (C{{"data_type", "EXP", false}, {"parent_id", kLayout, false}}));
    for (const auto& search : searches) {
        // A client may append to the list it is handed, so rows left over from an earlier search
        // would be counted as part of the next answer.
        EXPECT_EQ(search.rowsOnEntry, 0U);
    }
}

// Gives both rows a second parent_id with another value, and the first row an unrelated property
// ahead of it, then reads from the next search which value was taken.
TEST_F(LayoutActualsTest, FirstParentIdOfARowCounts)
{
    script().onSearch(
        found({row(kSchematic, {{"name", "S"}, {"parent_id", kContainer}, {"parent_id", "other"}})}));
    script().onSearch(found({row(kContainer, {{"parent_id", kProject}, {"parent_id", "elsewhere"}})}));
    layoutActuals();
    const auto searches = script().callsOf(Call::Search);
    // The third search gets no scripted answer: what it asks for is enough here, so the call's own
    // result is ignored.
    ASSERT_EQ(searches.size(), 3U);
    EXPECT_EQ(searches[1].restrictions.at(0).value, kContainer);
    // Index 2 is parent_id, which follows data_type and obj_name in the layout search.
    EXPECT_EQ(searches[2].restrictions.at(2).value, kProject);
}

TEST_F(LayoutActualsTest, FailedAttachMakesNoSearch)
{
    script().onAttach(Outcome::fail(2, "expired"));
    const auto answer = layoutActuals();
    EXPECT_TRUE(failedWith(answer.record, 2, "expired"));
    EXPECT_FALSE(answer.present);
    // Compares the whole list of calls, so a second attach would fail the test just as a search
    // would.
    EXPECT_EQ(callsSinceConstruction(), std::vector<Call>{Call::Attach});
}

TEST_F(LayoutActualsTest, ForeignExceptionFromASearchReachesTheHostWithPresentFalse)
{
    scriptLookup();
    script().onSearch(found(kLayoutRow));
    script().onSearch(Outcome::throwsForeign("vendor"));
    // Starts as true, so that false afterwards proves the call wrote it before the exception left.
    bool present = true;
    EXPECT_THROW(api->hasLayoutActuals(present), scripted::ForeignError);
    EXPECT_FALSE(present);
    // The object stays attached and answers the next call.
    scriptLookup();
    EXPECT_TRUE(succeeded(layoutActuals().record));
    // Counts over both calls: the second one reused the attachment made before the exception.
    EXPECT_EQ(script().callsOf(Call::Attach).size(), 1U);
}

// An exception outside the std::exception family, thrown by the client at any step of either
// operation, reaches the host as it was thrown: no handler of the plug-in takes it.
struct ForeignCase {
    // Also goes into the thrown text, which makes that text different for every case.
    const char* name;
    bool checkIn;               // the operation: checkInDesign, else hasLayoutActuals
    bool attachThrows;          // else the attach succeeds
    std::size_t searchesFirst;  // searches that answer before the throwing one (layout only)
};

class ForeignException : public HostFixture, public ::testing::WithParamInterface<ForeignCase> {};

// Scripts one throwing step, after the answers that lead up to it, and checks that the host
// catches the same type with the same text.
TEST_P(ForeignException, ReachesTheHostUnchanged)
{
    const ForeignCase& c = GetParam();
    const std::string text = std::string("vendor failure in ") + c.name;
    if (c.attachThrows) {
        script().onAttach(Outcome::throwsForeign(text));
    } else if (c.checkIn) {
        script().onCheckIn(Outcome::throwsForeign(text));
    } else {
        // Answers for the steps before the throwing one, in the order asked; searchesFirst may be
        // at most 3, the size of this list.
        const std::vector<Outcome> answers{found(kContainerRow), found(kProjectRow), found(kLayoutRow)};
        for (std::size_t i = 0; i < c.searchesFirst; ++i) {
            script().onSearch(answers[i]);
        }
        script().onSearch(Outcome::throwsForeign(text));
    }
    bool present = true;
    // Caught by hand rather than with EXPECT_THROW because the text is compared too. An exception
    // of another type passes this handler and fails the test in the framework.
    try {
        if (c.checkIn) {
            api->checkInDesign("comment", false);
        } else {
            api->hasLayoutActuals(present);
        }
        // Reached when the call returns normally; the failure is not fatal, so the checks below
        // still run.
        ADD_FAILURE() << "no exception reached the host";
    } catch (const scripted::ForeignError& error) {
        EXPECT_EQ(error.text, text);
    }
    if (!c.checkIn) {
        EXPECT_FALSE(present);
        // The throwing search is recorded as well: ActualsSearch expects 3 + 1 = 4 searches, while
        // LayoutAttach expects none.
        EXPECT_EQ(script().callsOf(Call::Search).size(), c.attachThrows ? 0U : c.searchesFirst + 1);
    }
}

// For the layout operation, searchesFirst from 0 to 3 places the exception at the container,
// project, layout and actuals search in turn.
INSTANTIATE_TEST_SUITE_P(AnyStep, ForeignException,
                         ::testing::Values(ForeignCase{"CheckInAttach", true, true, 0},
                                           ForeignCase{"CheckIn", true, false, 0},
                                           ForeignCase{"LayoutAttach", false, true, 0},
                                           ForeignCase{"ContainerSearch", false, false, 0},
                                           ForeignCase{"ProjectSearch", false, false, 1},
                                           ForeignCase{"LayoutSearch", false, false, 2},
                                           ForeignCase{"ActualsSearch", false, false, 3}),
                         CaseName());

// Changes the id between two calls on one object, so an id remembered from the first call would
// show up in the second search.
TEST_F(LayoutActualsTest, ReadsTheSchematicIdCurrentAtEachCall)
{
    api->schematicId = "SCH-2";
    layoutActuals();
    api->schematicId = "SCH-3";
    layoutActuals();
    const auto searches = script().callsOf(Call::Search);
    // Two searches for two calls: with no answers scripted, each lookup ends at its first step, so
    // index 0 belongs to SCH-2 and index 1 to SCH-3.
    ASSERT_EQ(searches.size(), 2U);
    EXPECT_EQ(searches[0].restrictions.at(0).value, "SCH-2");
    EXPECT_EQ(searches[1].restrictions.at(0).value, "SCH-3");
}

}  // namespace
}  // namespace qelext_test

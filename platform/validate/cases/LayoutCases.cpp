// hasLayoutActuals and the project lookup beneath it: schematic -> container -> project -> PDC
// object named PCB -> EXP object. Each step must find exactly one object.
#include <tuple>

#include "CaseSupport.h"

namespace qelext::conformance {

namespace {

// Wraps rows in the outcome of a search that succeeded. An empty list therefore means that the
// client answered and found nothing, which the cases below keep apart from a search that failed.
Outcome found(const Rows& rows)
{
    return Outcome::found(rows);
}

// The texts are compared with the record word for word. The first four tell no row from several
// rows at the container and project steps; the last belongs to a single row that gives no usable
// parent id.
const char kNoContainer[] = "There is no schematic container associated to current schematic";
const char kManyContainers[] = "There is more than one schematic container associated to current schematic";
const char kNoProjectOfContainer[] = "There is no project associated to current schematic container";
const char kManyProjects[] = "There is more than one project associated to current schematic container";
const char kNoProject[] = "There is no project associated to current schematic";

// One case as data. The length of the list of answers is also the number of searches expected, so
// a row has to script exactly the searches up to the step where the operation stops.
struct LayoutRow {
    const char* name;               // Group.Behaviour
    std::vector<Outcome> searches;  // the client's answers, in the order asked
    // Depends on the step, not on the client's status. A failed container or project search gives
    // 8 and a failed layout or actuals search 4, so status 9 or 1000 in the third or fourth search
    // is still reported as 4. A standard exception, or a lookup that does not find exactly one
    // usable object, gives 1.
    std::int32_t code;              // 0: the record reports success
    std::string message;
    bool present;
};

using Condition = std::tuple<std::string, std::string, bool>;

// Turns the restrictions of a recorded search into tuples, so that one comparison covers
// attribute, value, pattern flag, number and order.
std::vector<Condition> conditions(const scripted::RecordedCall& search)
{
    std::vector<Condition> result;
    for (const TVXExtAPI::Restriction& restriction : search.restrictions) {
        result.emplace_back(restriction.attribute, restriction.value, restriction.pattern);
    }
    return result;
}

}  // namespace

// Appends the lookup cases that inspect the searches themselves and so do not fit the table in
// addLayoutCases.
void addLookupCases(std::vector<Case>& table)
{
    table.push_back(
        {"Lookup.FirstParentIdOfARowCounts", [](Context& c) {
             // Only two answers are scripted although three searches are expected. The third is
             // there to show which project id the second answer yielded; its own result is not
             // checked.
             Host host(c);
             script().onSearch(found(
                 {row(kSchematic, {{"name", "S"}, {"parent_id", kContainer}, {"parent_id", "other"}})}));
             script().onSearch(
                 found({row(kContainer, {{"parent_id", kProject}, {"parent_id", "elsewhere"}})}));
             host.layoutActuals();
             const auto searches = script().callsOf(Call::Search);
             REQUIRE_EQ(searches.size(), 3U);
             REQUIRE_EQ(searches[1].restrictions.size(), 1U);
             VERIFY_EQ(searches[1].restrictions[0].value, kContainer);
             REQUIRE_EQ(searches[2].restrictions.size(), 3U);
             // The parent condition is the third of the layout search, after data_type and
             // obj_name, hence index 2.
             VERIFY_EQ(searches[2].restrictions[2].value, kProject);
         }});

    table.push_back({"Lookup.ReadsTheSchematicIdCurrentAtEachCall", [](Context& c) {
                         Host host(c);
                         host.api->schematicId = "SCH-2";
                         // No answer is scripted, and two searches are expected from two
                         // operations, so each lookup ends at its first search. That one search is
                         // enough to show which id was read.
                         host.layoutActuals();
                         host.api->schematicId = "SCH-3";
                         host.layoutActuals();
                         const auto searches = script().callsOf(Call::Search);
                         REQUIRE_EQ(searches.size(), 2U);
                         // Guards the indexing below, which would be undefined on an empty list.
                         REQUIRE(!searches[0].restrictions.empty() && !searches[1].restrictions.empty());
                         VERIFY_EQ(searches[0].restrictions[0].value, "SCH-2");
                         VERIFY_EQ(searches[1].restrictions[0].value, "SCH-3");
                     }});
}

// Appends the table of outcomes first, then two cases that check what is sent to the client and
// what a failed attach prevents. The lists below are the good answers of the four steps; a row
// strings together as many as it needs and ends with the answer under test.
void addLayoutCases(std::vector<Case>& table)
{
    // The row found for the schematic names the container as its parent, and the row found for the
    // container names the project. Each parent id is the value the next step searches with.
    const Rows container = one(kSchematic, kContainer);
    const Rows project = one(kContainer, kProject);
    // The layout object's row carries a misleading obj_id property: its own id must be used.
    const Rows layout = {row(kLayout, {{"obj_id", "not-this"}})};
    // The row needs no properties, as this last step only asks whether exactly one object was
    // found. Two objects count as not present, just like none, and are no error.
    const Rows actuals = {row("EXP-1")};
    const Rows none = {};

    // Answers, and stops at the first failed step.
    const std::vector<LayoutRow> rows = {
        {"Layout.Present", {found(container), found(project), found(layout), found(actuals)}, 0, "", true},
        {"Layout.NoLayoutObject", {found(container), found(project), found(none)}, 0, "", false},
        {"Layout.TwoLayoutObjects", {found(container), found(project), found(twice(layout))}, 0, "", false},
        {"Layout.NoActuals", {found(container), found(project), found(layout), found(none)}, 0, "", false},
        {"Layout.TwoActuals",
         {found(container), found(project), found(layout), found(twice(actuals))},
         0,
         "",
         false},
        {"Layout.LayoutSearchFails",
         {found(container), found(project), Outcome::fail(9, "index offline")},
         4,
         "index offline",
         false},
        {"Layout.LayoutSearchFailsWithEmptyMessage",
         {found(container), found(project), Outcome::fail(4, "")},
         4,
         "",
         false},
        {"Layout.ActualsSearchFails",
         {found(container), found(project), found(layout), Outcome::fail(1000, "busy")},
         4,
         "busy",
         false},
        {"Layout.ActualsSearchFailsWithEmptyMessage",
         {found(container), found(project), found(layout), Outcome::fail(4, "")},
         4,
         "",
         false},
        {"Layout.ActualsSearchThrows",
         {found(container), found(project), found(layout), Outcome::throwsStandard("reset")},
         1,
         "reset",
         false},
        {"Lookup.ContainerSearchFails", {Outcome::fail(8, "no such object")}, 8, "no such object", false},
        {"Lookup.ContainerSearchFailsWithEmptyMessage", {Outcome::fail(8, "")}, 8, "", false},
        {"Lookup.ContainerSearchThrows", {Outcome::throwsStandard("bad_alloc")}, 1, "bad_alloc", false},
        {"Lookup.ProjectSearchFails", {found(container), Outcome::fail(8, "denied")}, 8, "denied", false},
        {"Lookup.ProjectSearchFailsWithEmptyMessage", {found(container), Outcome::fail(8, "")}, 8, "", false},
        {"Lookup.SchematicNotFound", {found(none)}, 1, kNoContainer, false},
        {"Lookup.TwoContainers", {found(twice(container))}, 1, kManyContainers, false},
        {"Lookup.ContainerRowWithoutParent",
         {found({row(kSchematic, {{"name", "x"}})})},
         1,
         kNoProject,
         false},
        {"Lookup.ContainerRowWithEmptyParent", {found(one(kSchematic, ""))}, 1, kNoProject, false},
        {"Lookup.ContainerParentNameInOtherCase",
         {found({row(kSchematic, {{"Parent_ID", kContainer}})})},
         1,
         kNoProject,
         false},
        {"Lookup.ContainerParentNameWithTrailingBlank",
         {found({row(kSchematic, {{"parent_id ", kContainer}})})},
         1,
         kNoProject,
         false},
        {"Lookup.ContainerWithoutProjectRow",
         {found(container), found(none)},
         1,
         kNoProjectOfContainer,
         false},
        {"Lookup.TwoProjects", {found(container), found(twice(project))}, 1, kManyProjects, false},
        {"Lookup.ProjectRowWithoutParent",
         {found(container), found({row(kContainer)})},
         1,
         kNoProject,
         false},
        {"Lookup.EmptyProjectId", {found(container), found(one(kContainer, ""))}, 1, kNoProject, false},
    };
    for (const LayoutRow& r : rows) {
        // The row is captured by copy, because the table it comes from is gone by the time the
        // case runs.
        table.push_back({r.name, [r](Context& c) {
                             Host host(c);
                             for (const Outcome& search : r.searches) {
                                 script().onSearch(search);
                             }
                             const auto answer = host.layoutActuals();
                             // The message is compared only for a failure; for code 0 the row's
                             // empty text plays no part.
                             VERIFY(r.code == 0 ? succeeded(answer.record)
                                                : failedWith(answer.record, r.code, r.message));
                             VERIFY_EQ(answer.present, r.present);
                             // Every scripted answer was asked for, and no search followed the last one.
                             VERIFY_EQ(script().callsOf(Call::Search).size(), r.searches.size());
                             // One attach is expected in failing rows too: a search that fails or
                             // throws must not cause another.
                             VERIFY_EQ(script().callsOf(Call::Attach).size(), 1U);
                         }});
    }

    table.push_back({"Layout.SendsEachSearchItsAttributesAndConditionsWithAnEmptyRowList",
                     [container, project, layout, actuals](Context& c) {
                         // The answers are queued in the order of the steps: container, project,
                         // layout object, actuals.
                         Host host(c);
                         script().onSearch(found(container));
                         script().onSearch(found(project));
                         script().onSearch(found(layout));
                         script().onSearch(found(actuals));
                         // Presence shows that the operation went through all four steps, so the
                         // searches read below are those of a complete run.
                         VERIFY_EQ(host.layoutActuals().present, true);

                         using C = std::vector<Condition>;
                         const auto searches = script().callsOf(Call::Search);
                         REQUIRE_EQ(searches.size(), 4U);
                         VERIFY_EQ(searches[0].attributes, std::vector<std::string>{"parent_id"});
                         VERIFY_EQ(conditions(searches[0]), (C{{"obj_id", kSchematic, false}}));
                         VERIFY_EQ(searches[1].attributes, std::vector<std::string>{"parent_id"});
                         VERIFY_EQ(conditions(searches[1]), (C{{"obj_id", kContainer, false}}));
                         VERIFY_EQ(searches[2].attributes, std::vector<std::string>{"obj_id"});
                         // The conditions are compared in order: type, name, then parent. The
                         // parent is the project's id taken from the second answer.
                         VERIFY_EQ(conditions(searches[2]), (C{{"data_type", "PDC", false},
                                                               {"obj_name", "PCB", false},
                                                               {"parent_id", kProject, false}}));
                         VERIFY_EQ(searches[3].attributes, std::vector<std::string>{"obj_id"});
                         // The layout object's own id, not a property value read from its row.
                         VERIFY_EQ(conditions(searches[3]),
                                   (C{{"data_type", "EXP", false}, {"parent_id", kLayout, false}}));
                         for (const auto& search : searches) {
                             // A list reused between steps would still hold the previous row. If
                             // the next answer were added to it, one match would count as two and
                             // fail the test for exactly one object.
                             VERIFY_EQ(search.rowsOnEntry, 0U);
                         }
                     }});

    table.push_back({"Layout.FailedAttachMakesNoSearch", [](Context& c) {
                         Host host(c);
                         // An attach needs a real failure status here, since status 1000 counts as
                         // success for an attach, though not for a search.
                         script().onAttach(Outcome::fail(2, "expired"));
                         const auto answer = host.layoutActuals();
                         VERIFY(failedWith(answer.record, 2, "expired"));
                         VERIFY_EQ(answer.present, false);
                         // The whole list is compared, so this also rules out a second attempt to
                         // attach within the same operation.
                         VERIFY_EQ(callsSinceConstruction(), std::vector<Call>{Call::Attach});
                     }});
}

}  // namespace qelext::conformance

// Every heap allocation an operation makes is made to fail in turn, on every path. Each run must
// end in an acceptable outcome, leak nothing, and leave the object consistent.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "CQelExtAPIResult.h"
#include "FaultyAllocator.h"
#include "HostFixture.h"

namespace qelext_test {
namespace {

namespace alloc = allocations;
using alloc::Failure;
using Rows = std::vector<TVXExtAPI::SearchResultRow>;

// Messages and ids longer than the small-string buffer, so that copying them allocates.
const std::string kLong = " -- long enough to live on the heap";

enum class Operation { CheckIn, LayoutActuals };

struct Scenario {
    const char* name;
    Operation operation;
    std::vector<Outcome> attach;
    std::vector<Outcome> checkIn;
    std::vector<Outcome> searches;
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

Outcome found(const std::string& id, const std::string& parent)
{
    return Outcome::found({row(id, {{"parent_id", parent}})});
}
Outcome twoRows(const std::string& id)
{
    return Outcome::found({row(id), row(id + "-2")});
}
Outcome failing(const std::string& what)
{
    return Outcome::fail(7, what + kLong);
}

const Outcome kContainer = found("SCH" + kLong, "CON" + kLong);
const Outcome kProject = found("CON" + kLong, "PRJ" + kLong);
const Outcome kLayout = Outcome::found({row("PCB" + kLong)});
const Outcome kActuals = Outcome::found({row("EXP" + kLong)});

// Every module is loaded before anything is counted: the plug-in is opened first, and then the
// modules beside the program are watched. One interface object made and destroyed builds what
// the client library keeps for the whole process, which under Microsoft's STL allocates even
// when empty and would otherwise count as leaked by whichever case runs first.
class LoadedModules : public ::testing::Environment {
public:
    void SetUp() override
    {
        plugin();
        alloc::watchLoadedModules();
        plugin().create().reset();
        script().reset();
    }
};
[[maybe_unused]] ::testing::Environment* const kLoadedModules =
    ::testing::AddGlobalTestEnvironment(new LoadedModules);

const std::vector<Scenario> kScenarios = {
    {"CheckInSucceeds", Operation::CheckIn, {}, {}, {}},
    {"CheckInAttachFails", Operation::CheckIn, {failing("attach")}, {}, {}},
    {"CheckInAttachAlreadyOpen", Operation::CheckIn, {Outcome::fail(1000, "open" + kLong)}, {}, {}},
    {"CheckInFails", Operation::CheckIn, {}, {failing("check-in")}, {}},
    {"CheckInThrows", Operation::CheckIn, {}, {Outcome::throwsStandard("thrown" + kLong)}, {}},
    {"LayoutPresent", Operation::LayoutActuals, {}, {}, {kContainer, kProject, kLayout, kActuals}},
    {"LayoutAttachFails", Operation::LayoutActuals, {failing("attach")}, {}, {}},
    {"LayoutContainerSearchFails", Operation::LayoutActuals, {}, {}, {failing("search 1")}},
    {"LayoutProjectSearchFails", Operation::LayoutActuals, {}, {}, {kContainer, failing("search 2")}},
    {"LayoutPcbSearchFails", Operation::LayoutActuals, {}, {}, {kContainer, kProject, failing("search 3")}},
    {"LayoutExpSearchFails",
     Operation::LayoutActuals,
     {},
     {},
     {kContainer, kProject, kLayout, failing("search 4")}},
    {"LayoutNoContainer", Operation::LayoutActuals, {}, {}, {Outcome::found({})}},
    {"LayoutTwoContainers", Operation::LayoutActuals, {}, {}, {twoRows("SCH" + kLong)}},
    {"LayoutContainerWithoutParent",
     Operation::LayoutActuals,
     {},
     {},
     {Outcome::found({row("SCH" + kLong)})}},
    {"LayoutNoProject", Operation::LayoutActuals, {}, {}, {kContainer, Outcome::found({})}},
    {"LayoutTwoProjects", Operation::LayoutActuals, {}, {}, {kContainer, twoRows("CON" + kLong)}},
    {"LayoutEmptyProjectId", Operation::LayoutActuals, {}, {}, {kContainer, found("CON" + kLong, "")}},
    {"LayoutNoPcb", Operation::LayoutActuals, {}, {}, {kContainer, kProject, Outcome::found({})}},
    {"LayoutTwoActuals", Operation::LayoutActuals, {}, {}, {kContainer, kProject, kLayout, twoRows("EXP")}},
};

struct Answer {
    dorlan::ITVXExternalAPIResult record;
    bool present = false;
};

struct Attempt {
    std::optional<Answer> answer;  // empty when std::bad_alloc reached the host
    bool fired = false;
    std::size_t allocations = 0;
    bool attachedBefore = false;  // an attach had succeeded when the checked call began
    bool attachesAgain = false;   // the next normal call attached
    bool present = true;          // the out flag after the call, however it ended
};

class AllocationFailure
    : public ::testing::TestWithParam<std::tuple<Scenario, bool /* attached first */, Failure>> {
protected:
    const Scenario& scenario() const { return std::get<0>(GetParam()); }
    bool attachedFirst() const { return std::get<1>(GetParam()); }
    Failure failure() const { return std::get<2>(GetParam()); }

    // One run with the n-th allocation of the operation failing (n = 0: none fails).
    Attempt runWithFailureAt(std::size_t n)
    {
        Attempt run;
        auto api = plugin().create();
        api->sessionKey = "key" + kLong;
        api->schematicId = "SCH" + kLong;
        if (attachedFirst()) {
            EXPECT_TRUE(succeeded(api->checkInDesign("", false)));
        }
        for (const Outcome& outcome : scenario().attach) {
            script().onAttach(outcome);
        }
        for (const Outcome& outcome : scenario().checkIn) {
            script().onCheckIn(outcome);
        }
        for (const Outcome& outcome : scenario().searches) {
            script().onSearch(outcome);
        }
        const std::string text = "text" + kLong;

        // True beforehand, so that a flag left unwritten shows, also when the call throws.
        bool present = true;
        alloc::arm(n, failure());
        try {
            // The host's record is built in place by the plug-in; the test copies it only after
            // disarming, so that only the plug-in's and the client's allocations are counted.
            dorlan::ITVXExternalAPIResult record = scenario().operation == Operation::CheckIn
                                                       ? api->checkInDesign(text, true)
                                                       : api->hasLayoutActuals(present);
            alloc::disarm();
            run.answer = Answer{record, scenario().operation == Operation::CheckIn ? false : present};
        } catch (const std::bad_alloc&) {
        }
        alloc::disarm();
        run.present = present;
        run.fired = alloc::fired();
        run.allocations = alloc::attempted();

        // Consistency: the next normal call attaches again exactly when no attach had succeeded.
        run.attachedBefore = script().attachSucceeded(1);
        script().clearOutcomes();
        script().clearCalls();
        EXPECT_TRUE(succeeded(api->checkInDesign("", false)));
        run.attachesAgain = !script().callsOf(Call::Attach).empty();
        return run;
    }
};

TEST_P(AllocationFailure, EveryFailurePointEndsAcceptablyWithoutLeaks)
{
    // Allocations of the parts where std::bad_alloc may reach the host: building the working
    // record at the start, and copying it for the host at the end.
    const std::size_t workingRecord = alloc::countDuring([] { qelextapi::CQelExtAPIResult record; });

    script().reset();
    const Attempt reference = runWithFailureAt(0);
    ASSERT_TRUE(reference.answer.has_value());
    ASSERT_FALSE(reference.fired);
    const std::size_t finalCopy =
        alloc::countDuring([&] { dorlan::ITVXExternalAPIResult copy(reference.answer->record); });

    std::size_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(reference.allocations));
        script().reset();
        const long long baseline = alloc::live();
        std::optional<Attempt> run;
        run = runWithFailureAt(n);
        const bool fired = run->fired;

        if (!fired) {
            ASSERT_TRUE(run->answer.has_value());
            EXPECT_EQ(run->answer->record.success, reference.answer->record.success);
            EXPECT_EQ(run->answer->record.errorCode, reference.answer->record.errorCode);
            EXPECT_EQ(run->answer->record.errorMessage, reference.answer->record.errorMessage);
            EXPECT_EQ(run->answer->present, reference.answer->present);
        } else if (run->answer) {
            EXPECT_TRUE(failedWith(run->answer->record, 1, std::bad_alloc().what()));
            EXPECT_FALSE(run->answer->present);
        }
        if (fired && !run->answer && scenario().operation == Operation::LayoutActuals && n <= workingRecord) {
            // The flag is written false before anything else, the working record included.
            EXPECT_FALSE(run->present) << "present was left as the host set it";
        }
        if (fired && !run->answer && failure() == Failure::Once) {
            const bool inWorkingRecord = n <= workingRecord;
            const bool inFinalCopy = n > reference.allocations - finalCopy;
            EXPECT_TRUE(inWorkingRecord || inFinalCopy)
                << "std::bad_alloc escaped from inside the operation's guarded region";
        }
        EXPECT_EQ(run->attachesAgain, !run->attachedBefore);
        if (attachedFirst()) {
            EXPECT_TRUE(run->attachedBefore);
        }
        run.reset();
        script().reset();
        // A failed expectation keeps its message alive inside the test framework: count only
        // while none has failed.
        if (!::testing::Test::HasFailure()) {
            EXPECT_EQ(alloc::live(), baseline) << "memory leaked";
        }
        if (!fired || ::testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_GT(n, 1U) << "no allocation was ever made to fail";
}

std::string scenarioName(const ::testing::TestParamInfo<AllocationFailure::ParamType>& info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Attached" : "_Fresh") +
           (std::get<2>(info.param) == Failure::Once ? "_Once" : "_FromThenOn");
}

INSTANTIATE_TEST_SUITE_P(Paths, AllocationFailure,
                         ::testing::Combine(::testing::ValuesIn(kScenarios), ::testing::Bool(),
                                            ::testing::Values(Failure::Once, Failure::FromThenOn)),
                         scenarioName);

TEST(InitExtAPIAllocationFailure, LeavesTheVariableNullAndLeaksNothing)
{
    for (const Failure failure : {Failure::Once, Failure::FromThenOn}) {
        for (std::size_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            script().reset();
            const long long baseline = alloc::live();
            dorlan::ITVXExternalAPIInterface* api = nullptr;
            bool escaped = false;
            alloc::arm(n, failure);
            try {
                plugin().initExtAPI()(&api);
            } catch (const std::bad_alloc&) {
                escaped = true;
            }
            const bool fired = alloc::fired();
            alloc::disarm();
            EXPECT_EQ(escaped, fired);
            EXPECT_EQ(api == nullptr, escaped);
            delete api;
            script().reset();
            if (!::testing::Test::HasFailure()) {
                EXPECT_EQ(alloc::live(), baseline) << "memory leaked";
            }
            if (!fired || ::testing::Test::HasFailure()) {
                EXPECT_GT(n, 1U);
                break;
            }
        }
    }
}

// A record assigned from another whose copy runs out of memory midway keeps everything it held:
// no half-copied table, no message of the one with the table of the other.
TEST(RecordAssignment, FailedCopyLeavesTheTargetAsItWas)
{
    dorlan::ITVXExternalAPIResult source(false, 3, "source message" + kLong);
    source.errorTexts = standardTexts();
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        dorlan::ITVXExternalAPIResult target(true, 7, "target message" + kLong);
        target.errorTexts = {{1, "old text" + kLong}, {99, "stale" + kLong}};
        const dorlan::ITVXExternalAPIResult before(target);
        bool escaped = false;
        alloc::arm(n, Failure::Once);
        try {
            target = source;
        } catch (const std::bad_alloc&) {
            escaped = true;
        }
        const bool fired = alloc::fired();
        alloc::disarm();
        EXPECT_EQ(escaped, fired);
        const dorlan::ITVXExternalAPIResult& expected = escaped ? before : source;
        EXPECT_EQ(target.success, expected.success);
        EXPECT_EQ(target.errorCode, expected.errorCode);
        EXPECT_EQ(target.errorMessage, expected.errorMessage);
        EXPECT_EQ(target.errorTexts, expected.errorTexts);
        if (!fired || ::testing::Test::HasFailure()) {
            EXPECT_GT(n, 2U) << "the copy made too few allocations to fail midway";
            break;
        }
    }
}

// A sub-step's working record returned where the move is not elided (from inside a try block,
// say, where some compilers copy) is moved while memory may run out. Under Microsoft's STL even an
// empty table allocates, so the move may fail: it must throw std::bad_alloc into the operation's
// guarded region, not end the process, and leave the source whole. Natively it allocates nothing.
TEST(RecordMove, OutOfMemoryThrowsAndLeavesTheSourceWhole)
{
    // Built on first use and kept: fetched before anything is counted.
    const auto& texts = standardTexts();
    for (const Failure failure : {Failure::Once, Failure::FromThenOn}) {
        SCOPED_TRACE(failure == Failure::Once ? "once" : "from then on");
        qelextapi::CQelExtAPIResult source(false, 3, "source message" + kLong);
        const long long baseline = alloc::live();
        std::optional<qelextapi::CQelExtAPIResult> target;
        bool escaped = false;
        alloc::arm(1, failure);
        try {
            target.emplace(std::move(source));
        } catch (const std::bad_alloc&) {
            escaped = true;
        }
        const bool fired = alloc::fired();
        alloc::disarm();
        EXPECT_EQ(escaped, fired);
        // A move that threw left the source whole; one that did not left its fields in the target.
        // cppcheck-suppress accessMoved
        const qelextapi::CQelExtAPIResult& holder = escaped ? source : *target;
        EXPECT_FALSE(holder.success);
        EXPECT_EQ(holder.errorCode, 3);
        EXPECT_EQ(holder.errorMessage, "source message" + kLong);
        EXPECT_EQ(holder.errorTexts, texts);
        target.reset();
        if (escaped) {
            EXPECT_EQ(alloc::live(), baseline) << "memory leaked";
        }
    }
}

}  // namespace
}  // namespace qelext_test

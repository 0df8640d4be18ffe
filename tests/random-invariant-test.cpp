// Many objects, many calls in random order, random client outcomes: after every call the
// invariants of attachment, reporting and call order must hold. Replay a failure with
// QELEXT_RANDOM_SEED=<the printed seed>.
#include <gtest/gtest.h>

#include <iostream>

#include <cstdlib>
#include <optional>
#include <random>

#include "HostFixture.h"

#if defined(QELEXT_COUNT_ALLOCATIONS)
#include "FaultyAllocator.h"
#endif

namespace qelext_test {
namespace {

using Rows = std::vector<TVXExtAPI::SearchResultRow>;

// Each run drives the objects with one seed: a fixed list that every run repeats, so that the
// suite's coverage does not change from run to run, and one fresh seed that widens it, printed
// so that a failure can be replayed with QELEXT_RANDOM_SEED=<seed>.
struct SeedCase {
    const char* name;
    std::uint64_t seed;  // 0: a fresh one, or QELEXT_RANDOM_SEED when set
};

std::uint64_t seedOf(const SeedCase& c)
{
    if (c.seed != 0) {
        return c.seed;
    }
    if (const char* seed = std::getenv("QELEXT_RANDOM_SEED")) {
        return std::strtoull(seed, nullptr, 10);
    }
    return std::random_device{}();
}

class Generator {
public:
    explicit Generator(std::uint64_t seed) : engine_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
    bool chance(int percent) { return below(100) < percent; }

    std::string text()
    {
        static const char* const kTexts[] = {"",       "a",       "PRJ-1", "message from the client",
                                             "x'; --", "\xFF\xFE"};
        return kTexts[below(6)];
    }

    // Any outcome a client call can have. Searches also get rows.
    Outcome outcome(bool search)
    {
        const int pick = below(100);
        if (pick < 8) {
            static const Outcome::Standard kKinds[] = {
                Outcome::Standard::RuntimeError, Outcome::Standard::LengthError, Outcome::Standard::Derived};
            return Outcome::throwsStandard("standard " + text(), kKinds[below(3)]);
        }
        if (pick < 12) {
            return Outcome::throwsForeign("foreign " + text());
        }
        static const int kStatuses[] = {0, 1, 2, 999, 1000, 1001, -1};
        Outcome result = pick < 70 ? Outcome::ok() : Outcome::fail(0, text());
        result.result.status = kStatuses[below(7)];
        if (search) {
            result.rows = rows();
        }
        return result;
    }

    Rows rows()
    {
        Rows found;
        const int count = below(100) < 70 ? 1 : below(3);
        for (int r = 0; r < count; ++r) {
            std::vector<std::pair<std::string, std::string>> properties;
            switch (below(6)) {
                case 0: break;  // parent_id missing
                case 1: properties = {{"parent_id", "P" + text()}, {"parent_id", "second"}}; break;
                case 2: properties = {{"parent_id", ""}}; break;
                case 3: properties = {{"Parent_Id", "P"}}; break;
                default:
                    properties = {{"obj_name", "n"}, {"parent_id", "P" + std::to_string(below(3))}};
                    break;
            }
            found.push_back(row("O" + std::to_string(below(5)), properties));
        }
        return found;
    }

private:
    std::mt19937_64 engine_;
};

// Which code a failed client call of each kind records; searches 1 and 2 belong to the lookup.
std::int32_t codeOf(Call call, std::size_t searchIndex)
{
    switch (call) {
        case Call::Attach: return 2;
        case Call::CheckIn: return 3;
        case Call::Search: return searchIndex < 2 ? 8 : 4;
        default: return -1;
    }
}

bool isFailure(const Outcome& outcome, Call call)
{
    if (outcome.kind != Outcome::Kind::Return) {
        return true;
    }
    return !outcome.result.succeeded && !(call == Call::Attach && outcome.result.status == 1000);
}

struct Object {
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> api;
    int session = 0;
    bool attached = false;
};

class RandomInvariants : public ::testing::TestWithParam<SeedCase> {};

TEST_P(RandomInvariants, HoldAfterEveryCall)
{
    const std::uint64_t seed = seedOf(GetParam());
    std::cout << "QELEXT_RANDOM_SEED=" << seed << '\n';
    SCOPED_TRACE("QELEXT_RANDOM_SEED=" + std::to_string(seed));
    Generator random(seed);
    script().reset();
#if defined(QELEXT_COUNT_ALLOCATIONS)
    standardTexts();  // built once, on first use: not the plug-in's
    const long long baseline = allocations::live();
#endif

    constexpr int kObjects = 40;
    constexpr int kCalls = 4000;
    std::vector<Object> objects;
    for (int i = 0; i < kObjects; ++i) {
        objects.push_back({plugin().create(), i + 1, false});
    }

    for (int step = 0; step < kCalls && !::testing::Test::HasFailure(); ++step) {
        SCOPED_TRACE("call " + std::to_string(step));
        Object& object = objects[static_cast<std::size_t>(random.below(kObjects))];
        if (random.chance(10)) {
            object.api->sessionKey = "key-" + std::to_string(random.below(4));
        }
        if (random.chance(10)) {
            object.api->schematicId = random.text();
        }

        // Script one outcome per call the operation could make, in the order it would ask.
        script().clearOutcomes();
        script().clearCalls();
        const Outcome attach = random.outcome(false);
        const Outcome checkIn = random.outcome(false);
        std::vector<Outcome> searches;
        for (int s = 0; s < 4; ++s) {
            searches.push_back(random.outcome(true));
        }
        script().onAttach(attach);
        script().onCheckIn(checkIn);
        for (const Outcome& search : searches) {
            script().onSearch(search);
        }

        const bool checkingIn = random.chance(50);
        std::optional<dorlan::ITVXExternalAPIResult> record;
        std::optional<scripted::ForeignError> foreign;
        bool present = random.chance(50);
        try {
            record.emplace(checkingIn ? object.api->checkInDesign(random.text(), random.chance(50))
                                      : object.api->hasLayoutActuals(present));
        } catch (const scripted::ForeignError& error) {
            foreign = error;
        }

        // The calls made, each paired with the outcome it received.
        const std::vector<scripted::RecordedCall>& calls = script().calls();
        std::vector<std::pair<Call, const Outcome*>> made;
        std::size_t searchIndex = 0;
        for (const scripted::RecordedCall& call : calls) {
            ASSERT_EQ(call.session, object.session) << "a call reached another object's session";
            if (call.call == Call::Attach) {
                made.emplace_back(call.call, &attach);
            } else if (call.call == Call::CheckIn) {
                made.emplace_back(call.call, &checkIn);
            } else if (call.call == Call::Search) {
                ASSERT_LT(searchIndex, searches.size()) << "more than four searches";
                made.emplace_back(call.call, &searches[searchIndex++]);
            } else {
                FAIL() << "a Session was built or destroyed during an operation";
            }
        }

        // Attach is called first, and only while no earlier attach on this object succeeded.
        const bool attachedNow = !made.empty() && made.front().first == Call::Attach;
        EXPECT_EQ(attachedNow, !object.attached);
        for (std::size_t i = 1; i < made.size(); ++i) {
            EXPECT_NE(made[i].first, Call::Attach) << "a second attach in one operation";
        }
        if (attachedNow && !isFailure(*made.front().second, Call::Attach)) {
            object.attached = true;
        }
        // Checking in makes at most one check-in and no search; the layout query no check-in.
        for (const auto& [call, outcome] : made) {
            EXPECT_NE(call, checkingIn ? Call::Search : Call::CheckIn);
        }
        EXPECT_LE(script().callsOf(Call::CheckIn).size(), 1U);
        // No client call follows a failed step.
        for (std::size_t i = 0; i + 1 < made.size(); ++i) {
            EXPECT_FALSE(isFailure(*made[i].second, made[i].first))
                << "call " << i << " failed, yet more followed";
        }

        const Outcome* last = made.empty() ? nullptr : made.back().second;
        const Call lastCall = made.empty() ? Call::Construct : made.back().first;
        if (foreign) {
            ASSERT_NE(last, nullptr);
            EXPECT_EQ(last->kind, Outcome::Kind::ThrowForeign);
            EXPECT_EQ(foreign->text, last->text);
            continue;
        }
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->errorTexts, standardTexts());
        if (record->success) {
            EXPECT_EQ(record->errorCode, 0);
            EXPECT_EQ(record->errorMessage, "");
        } else {
            const std::int32_t code = record->errorCode;
            EXPECT_TRUE(code == 1 || code == 2 || code == 3 || code == 4 || code == 8) << code;
        }
        if (!checkingIn) {
            EXPECT_TRUE(!present || record->success) << "present without success";
        }
        if (last != nullptr && last->kind == Outcome::Kind::ThrowForeign) {
            ADD_FAILURE() << "a foreign exception did not reach the host";
        } else if (last != nullptr && last->kind == Outcome::Kind::ThrowStandard) {
            EXPECT_TRUE(failedWith(*record, 1, last->text));
        } else if (last != nullptr && isFailure(*last, lastCall)) {
            // A client failure's message reaches the host unchanged, under the step's code.
            EXPECT_TRUE(failedWith(*record, codeOf(lastCall, searchIndex - 1), last->result.message));
        }
    }
    std::vector<Object>().swap(objects);  // frees the vector itself too
    EXPECT_EQ(script().callsOf(Call::Destruct).size(), static_cast<std::size_t>(kObjects));
#if defined(QELEXT_COUNT_ALLOCATIONS)
    script().reset();
    if (!::testing::Test::HasFailure()) {
        EXPECT_EQ(allocations::live(), baseline) << "the plug-in leaked memory";
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomInvariants,
                         ::testing::Values(SeedCase{"Seed1", 1}, SeedCase{"Seed7", 7},
                                           SeedCase{"Seed4242", 4242}, SeedCase{"Seed20261222", 20261222},
                                           SeedCase{"Fresh", 0}),
                         CaseName());

}  // namespace
}  // namespace qelext_test

// The conformance table's random operations, with a fixed list of seeds that every run repeats
// (so that the suite's coverage does not change from run to run) and one fresh seed that widens
// it, printed so that a failure can be replayed with QELEXT_RANDOM_SEED=<seed>. Where the
// allocator can be counted, the plug-in must also give back every byte it took.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "HostFixture.h"

#if defined(QELEXT_COUNT_ALLOCATIONS)
#include "FaultyAllocator.h"
#endif

namespace qelext_test {
namespace {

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

class RandomInvariants : public ::testing::TestWithParam<SeedCase> {};

TEST_P(RandomInvariants, HoldAfterEveryCall)
{
    const std::uint64_t seed = seedOf(GetParam());
    std::cout << "QELEXT_RANDOM_SEED=" << seed << '\n';
    script().reset();
#if defined(QELEXT_COUNT_ALLOCATIONS)
    standardTexts();  // built once, on first use: not the plug-in's
    const long long baseline = allocations::live();
#endif
    qelext::conformance::Context context{plugin(), seed, {}, nullptr};
    qelext::conformance::randomOperations(context, 40, 4000);
    for (const std::string& failure : context.failures) {
        ADD_FAILURE() << failure;
    }
#if defined(QELEXT_COUNT_ALLOCATIONS)
    script().reset();
    if (context.failures.empty()) {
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

// The conformance table that qelext-validate runs, against the plug-in of this tree: one test per
// case, failing with each difference the case found.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "BuiltPlugin.h"
#include "Conformance.h"

namespace qelext_test {
namespace {

using qelext::conformance::Case;

// Random choices of the table repeat from run to run here; qelext-validate takes a fresh seed.
constexpr std::uint64_t kSeed = 20261222;

class Conformance : public ::testing::TestWithParam<const Case*> {};

TEST_P(Conformance, Holds)
{
    for (const std::string& difference : qelext::conformance::runCase(*GetParam(), plugin(), kSeed)) {
        ADD_FAILURE() << difference;
    }
}

std::vector<const Case*> everyCase()
{
    std::vector<const Case*> all;
    for (const Case& which : qelext::conformance::cases()) {
        all.push_back(&which);
    }
    return all;
}

// GoogleTest names take letters, digits and underscores.
std::string testName(const ::testing::TestParamInfo<const Case*>& info)
{
    std::string name = info.param->name;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Conformance, ::testing::ValuesIn(everyCase()), testName);

}  // namespace
}  // namespace qelext_test

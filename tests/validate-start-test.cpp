// When qelext-validate tries to start a case's process again: only while the failure may pass,
// three tries at most, with a growing pause between them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Isolation.h"

namespace qelext_test {
namespace {

using qelext::validate::ChildEnd;
using Kind = ChildEnd::Kind;

// An end whose process ran; mayStartLater, which only a start that failed sets, must not matter.
ChildEnd started(bool mayStartLater = false)
{
    ChildEnd end;
    end.kind = Kind::Exited;
    end.mayStartLater = mayStartLater;
    return end;
}

// An end whose process could not be started, told from the others by its reason.
ChildEnd notStarted(bool mayStartLater, const char* because)
{
    ChildEnd end;
    end.notStartedBecause = because;
    end.mayStartLater = mayStartLater;
    return end;
}

struct Row {
    const char* name;
    std::vector<ChildEnd> ends;  // what each try gives, in order
    unsigned calls;
    std::vector<unsigned> pauses;
    Kind kind;
};

// By its name: the row's bytes, which GoogleTest would print else, hold padding.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class Start : public ::testing::TestWithParam<Row> {};

TEST_P(Start, IsTriedWhileItMayPass)
{
    const Row& row = GetParam();
    unsigned calls = 0;
    std::vector<unsigned> pauses;
    const ChildEnd end = qelext::validate::triedUntilStarted(
        [&] { return row.ends.at(calls++); }, [&](unsigned milliseconds) { pauses.push_back(milliseconds); });
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(end.tries, row.calls);
    EXPECT_EQ(pauses, row.pauses);
    EXPECT_EQ(end.kind, row.kind);
    EXPECT_EQ(end.notStartedBecause, row.ends.at(row.calls - 1).notStartedBecause) << "the last try's end";
}

INSTANTIATE_TEST_SUITE_P(
    Tries, Start,
    ::testing::Values(Row{"StartedAtOnce", {started()}, 1, {}, Kind::Exited},
                      Row{"StartedThoughMarkedMayStart", {started(true), started()}, 1, {}, Kind::Exited},
                      Row{"StartedAtTheThird",
                          {notStarted(true, "1"), notStarted(true, "2"), started()},
                          3,
                          {250, 500},
                          Kind::Exited},
                      Row{"NeverStarted",
                          {notStarted(true, "1"), notStarted(true, "2"), notStarted(true, "3"), started()},
                          3,
                          {250, 500},
                          Kind::NotStarted},
                      Row{"CannotStartLater", {notStarted(false, "1"), started()}, 1, {}, Kind::NotStarted},
                      Row{"MayThenCannot",
                          {notStarted(true, "1"), notStarted(false, "2"), started()},
                          2,
                          {250},
                          Kind::NotStarted}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qelext_test

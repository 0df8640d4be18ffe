// What the GoogleTest programs share: the built plug-in, the scripted client's vocabulary and the
// conformance table's values, and its checks of a record as GoogleTest assertions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BuiltPlugin.h"
#include "CaseSupport.h"
#include "ITVXExternalAPIInterface.h"
#include "ScriptedClient.h"

namespace qelext_test {

using scripted::Call;
using scripted::Outcome;
using scripted::row;
using scripted::script;

// The values of the conformance table.
using qelext::conformance::kContainer;
using qelext::conformance::kLayout;
using qelext::conformance::kProject;
using qelext::conformance::standardTexts;

// Names a parameterized case after its row's name.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const
    {
        return row.param.name;
    }
};

namespace {
// Prints a table row by its name. Declared in each test file's unnamed namespace, where its rows
// are, so that the test framework finds it instead of dumping the row's bytes, padding included.
template <typename Case>
auto operator<<(std::ostream& out, const Case& row) -> decltype(row.name, out)
{
    return out << row.name;
}
}  // namespace

::testing::AssertionResult succeeded(const dorlan::ITVXExternalAPIResult& record);
::testing::AssertionResult failedWith(const dorlan::ITVXExternalAPIResult& record, std::int32_t code,
                                      const std::string& message);

}  // namespace qelext_test

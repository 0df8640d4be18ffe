// The conformance table: every behaviour a host may rely on, as cases that drive a plug-in
// through the scripted TVXExtAPI. qelext-validate runs them against any build of the plug-in;
// the behaviour tests instantiate the same table against the build of this tree.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PluginLibrary.h"

namespace qelext::conformance {

// The plug-in a case drives, and the number its random choices start from.
struct Context {
    const PluginLibrary& plugin;
    std::uint64_t seed;
    // One line per difference found: what was checked, what was expected and what was seen.
    std::vector<std::string> failures;
    // Told of each difference as it is found, when set: a case that then crashes has said it.
    std::function<void(const std::string&)> onDifference;
};

struct Case {
    std::string name;  // Group.Behaviour, letters and digits only on either side of the dot
    std::function<void(Context&)> run;
};

// Every case, grouped and in a fixed order.
const std::vector<Case>& cases();

// Runs one case in this process on a freshly reset script. An exception that escapes the case
// counts as a difference. Returns the differences, each also handed to onDifference as it is
// found; none means the case holds.
std::vector<std::string> runCase(const Case& which, const PluginLibrary& plugin, std::uint64_t seed,
                                 std::function<void(const std::string&)> onDifference = nullptr);

// The eight texts that every record reaching the host carries.
const std::map<std::uint32_t, std::string>& standardTexts();

}  // namespace qelext::conformance

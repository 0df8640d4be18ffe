// The plug-in built by this tree, opened once per test process as a host opens it.
#pragma once

#include "PluginLibrary.h"

namespace qelext_test {

using qelext::PluginLibrary;

const PluginLibrary& plugin();

}  // namespace qelext_test

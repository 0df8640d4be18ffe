// The plug-in's operations written directly on a TVXExtAPI::Session: the same attach, searches and
// check-in, without the plug-in, to set its cost against.
#pragma once

#include <string>

#include "TVXExtAPI.h"

namespace bench {

bool directCheckIn(TVXExtAPI::Session& session, const std::string& schematic, const std::string& text);

// True when the schematic's project holds exactly one PCB object with exactly one EXP under it.
bool directLayoutActuals(TVXExtAPI::Session& session, const std::string& schematic);

}  // namespace bench

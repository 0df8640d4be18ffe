// The largest trace: the recorders take no limit above it (QELEXT_TRACE_MAX_MB), and the replay
// reads every trace up to it, so that whatever the recorders write is read.
#pragma once

#include <cstdint>

namespace qelext::record {

inline constexpr std::uint64_t kMostTraceMiB = 1024;

}  // namespace qelext::record

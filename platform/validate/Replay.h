// Replay of a recorded session: the plug-in is driven with the trace's host operations, in their
// order and with their objects' lifetimes, and its client calls are answered from the trace by the
// scripted client. Every call must equal the recorded one in function and inputs, and every
// operation's record and present the recorded ones; the first divergence is the verdict.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "PluginLibrary.h"

namespace qelext::validate {

// NOLINTNEXTLINE(bugprone-exception-escape): the implicit members of a json are not noexcept.
struct Trace {
    nlohmann::json header;
    std::vector<nlohmann::json> lines;  // after the header, in order
};

// Reads a trace; throws std::runtime_error with one sentence when the file is no trace, is
// truncated, or is of a newer major version.
Trace readTrace(const std::string& path);

struct Divergence {
    std::uint64_t seq = 0;             // the recorded line where it diverged; 0 past the last one
    std::string operation;             // the host operation in progress, as "2 (hasLayoutActuals)"
    std::vector<std::string> fields;   // expected against seen, one per differing field
    std::vector<std::string> matched;  // the last calls that matched, oldest first
};

// Replays the trace against the plug-in; nothing when the session was reproduced.
std::optional<Divergence> replay(const Trace& trace, const PluginLibrary& plugin);

// The divergence as the lines of a report.
std::vector<std::string> describe(const Divergence& divergence);

}  // namespace qelext::validate

// Replay of a recorded session: the plug-in is driven with the trace's host operations, one at a
// time in the order they began and with their objects' lifetimes, and each operation's client
// calls are answered from the calls recorded in that operation by the scripted client. Every call
// must equal the next recorded call of its own operation in function, session and inputs, and
// every operation's record and present the recorded ones; the first divergence is the verdict. So
// a host that ran two objects on two threads, whose calls interleave in the trace, replays as
// well as one that ran them in turn. An object the recorded host never deleted is not deleted.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "PluginLibrary.h"
#include "TraceReader.h"

namespace qelext::validate {

struct Divergence {
    std::uint64_t seq = 0;             // the recorded line where it diverged
    std::string operation;             // the host operation in progress, as "2 (hasLayoutActuals)"
    std::vector<std::string> fields;   // expected against seen, one per differing field
    std::vector<std::string> matched;  // the last calls that matched, oldest first
};

// Replays the trace against the plug-in; nothing when the session was reproduced.
std::optional<Divergence> replay(const Trace& trace, const PluginLibrary& plugin);

// The divergence as the lines of a report.
std::vector<std::string> describe(const Divergence& divergence);

}  // namespace qelext::validate

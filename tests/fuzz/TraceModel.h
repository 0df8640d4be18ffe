// A second reading of a trace's structure, written from docs/trace-format.md alone and kept plain
// (one pass, one map per kind of thing), so that the fuzz target can hold the replay's reader to
// the rules as documented: a trace the reader accepts must keep every rule, and a trace of
// well-formed lines that keeps every rule must not be refused. The order in which the recorders
// hand out numbers is no rule here: a number is only a name, and the replay maps it.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// The first line that breaks a rule: its index among the lines after the header, and the rule.
struct Breach {
    std::size_t line = 0;
    std::string rule;
};

// One host operation as the rules see it; indexes into the lines after the header.
struct ModelOperation {
    int number = 0;
    std::string host;
    int object = 0;
    std::size_t begin = 0;
    bool ended = false;
    std::size_t end = 0;
    std::vector<std::size_t> calls;
};

struct StructureReading {
    std::optional<Breach> breach;
    std::vector<ModelOperation> operations;  // in the order they began, up to the breach
    std::vector<std::size_t> outsideCalls;   // the calls marked outside, up to the breach
};

// Reads the lines after the header (each one a JSON object) against the structure rules.
StructureReading readStructure(const std::vector<nlohmann::json>& lines);

}  // namespace fuzz

// Reading a trace for replay: every line checked against the published schema of the format, then
// the session's structure checked as a whole (numbering, each operation's begin and end, the
// objects and sessions they act on), so that damage to the file is refused with one sentence that
// names its line and is never taken for a divergence of the plug-in.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace qelext::validate {

// A trace that cannot be replayed; what() is one sentence naming the file, the line and the remedy.
struct TraceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One host operation as recorded, with the client calls made inside it; indexes into Trace::lines.
struct Operation {
    int number = 0;
    std::string host;  // InitExtAPI, checkInDesign, hasLayoutActuals or delete
    int object = 0;
    std::size_t begin = 0;
    std::size_t end = 0;  // meaningful when ended
    bool ended = false;
    std::vector<std::size_t> calls;  // in their order
};

// NOLINTNEXTLINE(bugprone-exception-escape): the implicit members of a json are not noexcept.
struct Trace {
    std::string name;  // as messages name the file
    nlohmann::json header;
    std::vector<nlohmann::json> lines;      // after the header, in order
    std::vector<Operation> operations;      // in the order they began
    std::vector<int> objectsNeverDeleted;   // created and never deleted, in the order created
    std::vector<std::size_t> outsideCalls;  // client calls made outside any host operation
    bool cutShort = false;                  // the last line was cut short and is left out
    std::size_t cutLine = 0;                // and its number in the file
};

// Reads and checks the trace at path; name is how its sentences call the file. Throws TraceError.
Trace readTrace(const std::string& path, const std::string& name);
// The same on the text of a trace.
Trace parseTrace(const std::string& text, const std::string& name);

// The operations that began and did not end, as "3 (checkInDesign)" joined with "and".
std::string unendedOperations(const Trace& trace);

// Whether the trace holds the whole session: every operation that began ended, and no line is cut
// short, since the line a recorder stopped writing may have begun one more.
bool wholeSession(const Trace& trace);

}  // namespace qelext::validate

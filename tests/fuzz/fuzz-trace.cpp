// The trace reader that --replay runs, with its structure checks: any text is refused with one
// sentence or accepted, and an accepted trace written out again through the recorders' own line
// writer reads back equal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Oracle.h"
#include "TraceFormat.h"
#include "TraceReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    qelext::validate::Trace trace;
    try {
        trace = qelext::validate::parseTrace(text, "fuzzed.jsonl");
    } catch (const qelext::validate::TraceError& error) {
        fuzz::expectSentence(error.what());
        return 0;
    }
    std::string again = qelext::record::lineText(trace.header) + "\n";
    for (const nlohmann::json& line : trace.lines) {
        again += qelext::record::lineText(line) + "\n";
    }
    qelext::validate::Trace reread;
    try {
        reread = qelext::validate::parseTrace(again, "fuzzed.jsonl");
    } catch (const qelext::validate::TraceError& error) {
        fuzz::broken(std::string("an accepted trace, written out again, is refused: ") + error.what());
    }
    fuzz::expect(reread.header == trace.header, "the header reads back equal");
    fuzz::expect(reread.lines == trace.lines, "every line reads back equal");
    fuzz::expect(reread.operations.size() == trace.operations.size(), "the operations read back alike");
    return 0;
}

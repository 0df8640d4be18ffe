// The records a case's child sends to qelext-validate: any bytes on that channel give a verdict,
// and only the end record of this case with this child's token ends the case.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "Oracle.h"
#include "Verdicts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string channel(reinterpret_cast<const char*>(data), size);
    const std::string caseName = "Layout.Present";
    const std::string token = "6c2f0a9e41d3b7a85e0f1c2d3b4a5968";
    const qelext::validate::Verdict verdict = qelext::validate::readVerdict(channel, caseName, token);
    if (verdict.ended) {
        // Some line of the channel must be that record, however its texts are escaped.
        bool found = false;
        std::istringstream lines(channel);
        for (std::string line; std::getline(lines, line) && !found;) {
            const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
            found = record.is_object() && record.value("end", nlohmann::json()) == caseName &&
                    record.value("token", nlohmann::json()) == token;
        }
        fuzz::expect(found, "a case ends only by the end record with its token");
    }
    return 0;
}

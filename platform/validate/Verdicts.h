// The records a case's child process sends its parent over a channel of their own, never over
// standard output or standard error, which belong to the plug-in. One JSON object per line: the
// encoder escapes every control character, so no text inside a record can end it early.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qelext::validate {

std::string differenceRecord(const std::string& difference);
// The library could not be loaded; the sentence is the loader's.
std::string refusedRecord(const std::string& sentence);
// An allocation failed at the memory limit.
std::string memoryRecord();
// The verdict: the case's name, the token its parent chose for this child, and how many
// differences preceded it, so that a lost record shows.
std::string endRecord(const std::string& caseName, const std::string& token, std::size_t differences);

// What a parent reads of the channel of one child.
struct Verdict {
    std::vector<std::string> differences;
    std::optional<std::string> refused;
    bool ended = false;  // an end record for this case with this child's token arrived
    bool overMemory = false;
    std::size_t strangeLines = 0;  // lines that are no record of this run
};
Verdict readVerdict(const std::string& channel, const std::string& caseName, const std::string& token);

// A token no other child of this run shares: 128 random bits in hexadecimal.
std::string freshToken();

}  // namespace qelext::validate

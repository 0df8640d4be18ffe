// Reading one line of outside input with a bound, so that a file such as /dev/zero or a folder
// given where a small text belongs ends with a sentence instead of filling memory.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace qelext {

enum class LineRead { Line, End, TooLong, Unreadable };

// Reads up to the next '\n' (not kept) into line, dropping one trailing '\r' so that CR LF and LF
// files read alike. TooLong when the line holds more than limit bytes (line then holds the
// first limit); End when nothing was left to read; Unreadable when the stream failed.
LineRead readLine(std::istream& in, std::string& line, std::size_t limit);

// The text without the spaces, tabs, CRs and LFs around it. Inline, so that the recorders use it
// without this library's file-system calls, which Wine's Microsoft runtime lacks.
inline std::string trimmed(const std::string& text)
{
    constexpr const char* kSpace = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(kSpace);
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(kSpace) + 1 - first);
}

}  // namespace qelext

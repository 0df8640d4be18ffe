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

// A session key: the first line of the file (or of standard input for "-"), at most
// kMaxKeyBytes, as sessionKeyOf reads it. Throws std::runtime_error with one sentence when the
// file cannot be read, is a folder, or its first line is longer.
constexpr std::size_t kMaxKeyBytes = 4096;
std::string readKeyFile(const std::string& file);
std::string readKey(std::istream& in, const std::string& source);
// The key in a text as people save it: without a UTF-8 byte-order mark and without the spaces,
// tabs, CRs and LFs around it. Throws std::runtime_error with one sentence naming source when the
// key is empty, is longer than kMaxKeyBytes, or the text is UTF-16.
std::string sessionKeyOf(const std::string& text, const std::string& source);

}  // namespace qelext

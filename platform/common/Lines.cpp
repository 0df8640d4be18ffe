/*
 * Reads one line straight from the stream's buffer, so the limit is checked before each byte is
 * stored and line never grows past it.
 */
#include "Lines.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "Utf8.h"

namespace qelext {

LineRead readLine(std::istream& in, std::string& line, std::size_t limit)
{
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr || !in.good()) {
        return in.eof() ? LineRead::End : LineRead::Unreadable;
    }
    bool any = false;
    for (;;) {
        const std::streambuf::int_type next = buffer->sbumpc();
        if (next == std::streambuf::traits_type::eof()) {
            // Only eofbit is set, without failbit: a last line lacking '\n' still comes back as
            // Line, and the next call finds the stream no longer good and answers End.
            in.setstate(std::ios::eofbit);
            break;
        }
        any = true;
        const char c = std::streambuf::traits_type::to_char_type(next);
        if (c == '\n') {
            break;
        }
        if (line.size() == limit) {
            // One byte over: a '\r' that ends a line of exactly limit bytes still fits.
            if (c == '\r' && buffer->sgetc() == '\n') {
                continue;
            }
            return LineRead::TooLong;
        }
        line += c;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // An empty line gives Line with empty text, since its '\n' was read.
    return any ? LineRead::Line : LineRead::End;
}

}  // namespace qelext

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
    return any ? LineRead::Line : LineRead::End;
}

namespace {

std::runtime_error keyTooLong(const std::string& source)
{
    return std::runtime_error("The session key in " + source + " is longer than " +
                              std::to_string(kMaxKeyBytes) +
                              " bytes; a key is the one line that tvx-store new-session prints.");
}

}  // namespace

std::string sessionKeyOf(const std::string& text, const std::string& source)
{
    // A byte-order mark of UTF-16, or the NUL bytes of its ASCII letters.
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0 ||
        text.find('\0') != std::string::npos) {
        throw std::runtime_error("The session key in " + source +
                                 " is saved as UTF-16; save it as plain text (ASCII or UTF-8) instead.");
    }
    const std::size_t mark = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    std::string key = trimmed(text.substr(mark));
    if (key.empty()) {
        throw std::runtime_error("The session key in " + source +
                                 " is empty; it must hold the line that tvx-store new-session prints.");
    }
    if (key.size() > kMaxKeyBytes) {
        throw keyTooLong(source);
    }
    return key;
}

std::string readKey(std::istream& in, const std::string& source)
{
    std::string key;
    // Room for a byte-order mark and the spaces around a key of the largest size.
    switch (readLine(in, key, kMaxKeyBytes + 64)) {
        case LineRead::Line:
        case LineRead::End: {
            // The line as read held the key too; it leaves no copy behind, whatever happens.
            struct Wipe {
                std::string& text;
                ~Wipe() { std::fill(text.begin(), text.end(), '\0'); }
            } wipe{key};
            return sessionKeyOf(key, source);
        }
        case LineRead::TooLong: throw keyTooLong(source);
        case LineRead::Unreadable: break;
    }
    throw std::runtime_error("Cannot read the session key from " + source + ".");
}

std::string readKeyFile(const std::string& file)
{
    if (file == "-") {
        return readKey(std::cin, "standard input");
    }
    std::error_code error;
    if (std::filesystem::is_directory(pathOf(file), error)) {
        throw std::runtime_error("Cannot read the session key file " + file +
                                 ": it is a folder; name the file that holds the key.");
    }
    std::ifstream in(pathOf(file), std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot read the session key file " + file +
                                 "; check that it exists and is readable.");
    }
    return readKey(in, "the file " + file);
}

}  // namespace qelext

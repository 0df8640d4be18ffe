#include "TextFile.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "Lines.h"
#include "Text.h"
#include "Utf8.h"

namespace qelext {

namespace {

// Whoever reads a key file leaves no copy of its bytes behind in freed memory.
struct Wiped {
    std::string& text;
    ~Wiped() { std::fill(text.begin(), text.end(), '\0'); }
};

// Asked of the system itself: the build for Microsoft's C++ ABI links no std::filesystem.
bool isFolder(const std::string& file)
{
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(toWide(file).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat status {};
    return stat(file.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
#endif
}

std::string sizeText(std::size_t bytes)
{
    constexpr std::size_t kMiB = std::size_t{1024} * 1024;
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

std::string capitalised(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

std::string bytesOf(std::istream& in, const std::string& source, std::size_t limit)
{
    std::string bytes;
    char block[65536];
    while (in.read(block, sizeof(block)) || in.gcount() > 0) {
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > limit) {
            std::fill(bytes.begin(), bytes.end(), '\0');
            throw std::runtime_error(capitalised(source) + " is longer than " + sizeText(limit) +
                                     "; shorten it.");
        }
    }
    if (in.bad()) {
        throw std::runtime_error("Cannot read " + source + ".");
    }
    return bytes;
}

std::string decoded(std::string bytes, const std::string& source)
{
    const Wiped wipe{bytes};
    std::optional<std::string> text = textOfBytes(bytes);
    if (!text) {
        throw std::runtime_error(capitalised(source) +
                                 " is neither UTF-8 nor UTF-16 with a byte-order mark; save it as UTF-8 "
                                 "and try again.");
    }
    const Wiped wipeText{*text};
    // No comment or key holds a NUL; a file saved as UTF-16 without its byte-order mark reads so.
    if (text->find('\0') != std::string::npos) {
        throw std::runtime_error(capitalised(source) +
                                 " holds NUL characters, as a file saved as UTF-16 or UTF-32 without a "
                                 "byte-order mark does; save it as UTF-8 and try again.");
    }
    return std::string(*text);
}

std::runtime_error keyTooLong(const std::string& source)
{
    return std::runtime_error("The session key in " + source + " is longer than " +
                              std::to_string(kMaxKeyBytes) +
                              " bytes; a key is the one line that tvx-store new-session prints.");
}

}  // namespace

std::string readText(std::istream& in, const std::string& source, std::size_t limit)
{
    return decoded(bytesOf(in, source, limit), source);
}

std::string readTextFile(const std::string& file, const std::string& what, std::size_t limit)
{
    if (file == "-") {
        return readText(std::cin, "standard input", limit);
    }
    const std::string source = "the " + what + " " + file;
    if (isFolder(file)) {
        throw std::runtime_error("Cannot read " + source + ": it is a folder; name the file itself.");
    }
    std::ifstream in(pathOf(file), std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot read " + source + "; check that it exists and is readable.");
    }
    return readText(in, source, limit);
}

std::string commentOf(const std::string& text)
{
    std::string comment;
    comment.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;  // the LF that follows stands for the pair
        }
        comment += text[i];
    }
    if (!comment.empty() && comment.back() == '\n') {
        comment.pop_back();
    }
    return comment;
}

std::string sessionKeyOf(const std::string& text, const std::string& source)
{
    // A key saved by an editor that wrote UTF-16 without a byte-order mark cannot be told from
    // one holding NUL bytes; neither is a key.
    if (text.find('\0') != std::string::npos) {
        throw std::runtime_error("The session key in " + source +
                                 " holds NUL bytes; save it as plain text (UTF-8) instead.");
    }
    std::string key;
    for (std::size_t start = 0; start < text.size() && key.empty();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        key = trimmed(text.substr(start, end - start));
        // A byte-order mark opens the text, or a text pasted in after a blank line.
        if (key.rfind("\xEF\xBB\xBF", 0) == 0) {
            key = trimmed(key.substr(3));
        }
        start = end + 1;
    }
    if (key.empty()) {
        throw std::runtime_error("The session key in " + source +
                                 " is empty; it must hold the line that tvx-store new-session prints.");
    }
    // No key holds a control character; one that does was typed or pasted by mistake.
    if (key.find("\xEF\xBB\xBF") != std::string::npos || std::any_of(key.begin(), key.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        })) {
        const Wiped wipe{key};
        throw std::runtime_error(
            "The session key in " + source +
            " holds a control character or a byte-order mark; it must hold only the line "
            "that tvx-store new-session prints.");
    }
    if (key.size() > kMaxKeyBytes) {
        const Wiped wipe{key};
        throw keyTooLong(source);
    }
    return key;
}

std::string readKeyFile(const std::string& file)
{
    // Room for a key of the largest size in UTF-16, with blank lines and spaces around it.
    constexpr std::size_t kMaxKeyFileBytes = std::size_t{64} * 1024;
    std::string text = readTextFile(file, "session key file", kMaxKeyFileBytes);
    const Wiped wipe{text};
    return sessionKeyOf(text, file == "-" ? "standard input" : "the file " + file);
}

}  // namespace qelext

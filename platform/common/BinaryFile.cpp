#include "BinaryFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#if !defined(NOMINMAX)
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace qelext::binary {

namespace {

#if defined(_WIN32)
// Its own conversion, so that the readers build on their own beside the example host.
std::wstring toWide(const std::string& utf8)
{
    // The length is passed explicitly, so the size counts no terminator; an empty path gives size
    // 0 and an empty result.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}
#endif

// Plug-ins are small; a file past this is no plug-in and is not read whole.
constexpr std::size_t kLargestLibrary = 512U << 20;

}  // namespace

std::string notAFile(const std::string& path)
{
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "missing" : "";
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "a folder" : "";
#else
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        // ENOTDIR means that a parent in the path is itself a file. Other errors, such as a denied
        // permission, give the empty text, so the path is not reported as missing.
        return errno == ENOENT || errno == ENOTDIR ? "missing" : "";
    }
    return S_ISDIR(status.st_mode) ? "a folder" : "";
#endif
}

Contents readFile(const std::string& path)
{
    if (std::string what = notAFile(path); !what.empty()) {
        return {std::nullopt, std::move(what)};
    }
#if defined(_WIN32)
    std::FILE* file = _wfopen(toWide(path).c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (file == nullptr) {
        return {std::nullopt, "a file that cannot be read (" + std::string(std::strerror(errno)) + ")"};
    }
    // A file too large is refused by its size, before any of it is read.
#if defined(_WIN32)
    const bool sized = _fseeki64(file, 0, SEEK_END) == 0;
    const long long size = sized ? _ftelli64(file) : -1;
    const bool rewound = _fseeki64(file, 0, SEEK_SET) == 0;
#else
    const bool sized = fseeko(file, 0, SEEK_END) == 0;
    const long long size = sized ? static_cast<long long>(ftello(file)) : -1;
    const bool rewound = fseeko(file, 0, SEEK_SET) == 0;
#endif
    if (sized && !rewound) {
        std::fclose(file);
        return {std::nullopt, "a file that cannot be read (" + std::string(std::strerror(errno)) + ")"};
    }
    if (size > static_cast<long long>(kLargestLibrary)) {
        std::fclose(file);
        return {std::nullopt, "a file of " + std::to_string(size >> 20) + " MiB, larger than any library"};
    }
    Bytes bytes;
    if (size > 0) {
        bytes.reserve(static_cast<std::size_t>(size));
    }
    unsigned char buffer[1 << 16];
    std::size_t got = 0;
    while (bytes.size() <= kLargestLibrary && (got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (bytes.size() > kLargestLibrary) {
        return {std::nullopt, "a file of more than " + std::to_string(kLargestLibrary >> 20) +
                                  " MiB, larger than any library"};
    }
    if (failed) {
        return {std::nullopt, "a file that cannot be read (" + std::string(std::strerror(error)) + ")"};
    }
    return {std::move(bytes), ""};
}

std::optional<Bytes> readAll(const std::string& path)
{
    return readFile(path).bytes;
}

std::string shapeOf(const Bytes& bytes)
{
    if (bytes.empty()) {
        return "0 bytes";
    }
    // Text as people write it: printable ASCII, UTF-8's bytes and white space, no NUL.
    const std::size_t looked = std::min<std::size_t>(bytes.size(), 4096);
    const bool text =
        std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(looked),
                    [](unsigned char ch) { return ch >= 0x20 || ch == '\t' || ch == '\n' || ch == '\r'; });
    return (text ? "a text file of " : "a file of ") + std::to_string(bytes.size()) +
           (bytes.size() == 1 ? " byte" : " bytes") + (text ? "" : " in no library's format");
}

std::string lower(std::string text)
{
    // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

}  // namespace qelext::binary

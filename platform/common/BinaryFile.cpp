/*
 * Tells whether a path can be read as a file and loads whole files into memory up to a size limit,
 * for code that examines plug-in libraries. Paths come in as UTF-8 and on Windows are converted to
 * UTF-16 before each system call. Failures are reported through return values, and no state is
 * kept between calls.
 */
#include "BinaryFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#if defined(_WIN32)
#if !defined(NOMINMAX)
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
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

std::optional<Bytes> readAll(const std::string& path)
{
#if defined(_WIN32)
    std::FILE* file = _wfopen(toWide(path).c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (file == nullptr) {
        return std::nullopt;
    }
    Bytes bytes;
    unsigned char buffer[1 << 16];
    std::size_t got = 0;
    // The limit is tested before each read, so bytes can pass it by at most one 64 KiB buffer. A
    // file of exactly 512 MiB is accepted; one byte more is refused below.
    while (bytes.size() <= kLargestLibrary && (got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    // fread returns 0 at the end and on an error alike, so the flags decide, and they must be read
    // before fclose.
    const bool complete = std::feof(file) != 0 && std::ferror(file) == 0;
    std::fclose(file);
    if (!complete || bytes.size() > kLargestLibrary) {
        return std::nullopt;
    }
    return bytes;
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

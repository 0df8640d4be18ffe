/*
 * Carries text between the system's encoding and UTF-8: on Windows names and paths go out through
 * toWide and answers come back through toUtf8, while elsewhere the bytes pass unchanged.
 * runProgram is the way in for a tool: it builds Arguments from main's parameters, lends their
 * char* view to the body and turns an escaping std::exception into an exit status. Lookups the
 * system cannot answer give an empty text, nullopt or the input back instead of throwing.
 */
#include "Utf8.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qelext {

#if defined(_WIN32)

std::string toUtf8(const std::wstring& wide)
{
    if (wide.empty()) {
        return std::string();
    }
    // The first call only measures and the second fills. The length is passed explicitly, so no
    // terminator is counted, and since the API rejects a length of zero, empty text has to return
    // before this.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                        nullptr);
    return utf8;
}

std::wstring toWide(const std::string& utf8)
{
    if (utf8.empty()) {
        return std::wstring();
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(toWide(utf8));
}

std::string utf8Of(const std::filesystem::path& path)
{
    return toUtf8(path.wstring());
}

std::wstring commandLineArgument(const std::wstring& argument)
{
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    // Backslashes are doubled only where a quote follows them.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1: the pairs read back as n and the odd one
        // escapes the quote, so \" is written \\\". Before any other character they stay as they
        // are.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::string withLfLineEnds(const std::string& text)
{
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Only a CR directly before an LF is dropped; a lone CR stays, even as the last character.
        if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
            lines += text[at];
        }
    }
    return lines;
}

std::wstring fullPathOf(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (size == 0) {
            return {};
        }
        // On success the count leaves out the terminator, on a short buffer it includes it. A path
        // of 300 characters first answers 301, then 300 in a buffer of 301, which ends the loop.
        if (size < full.size()) {
            full.resize(size);
            return full;
        }
        full.resize(size);
    }
}

std::string absolutePath(const std::string& utf8)
{
    const std::wstring full = fullPathOf(toWide(utf8));
    return full.empty() ? utf8 : toUtf8(full);
}

std::string ownProgram()
{
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (size == 0) {
            return std::string();
        }
        // A truncated name returns the full buffer size and not the size needed, so the buffer
        // doubles, 260 to 520 and on, until the count is smaller.
        if (size < self.size()) {
            self.resize(size);
            return toUtf8(self);
        }
        self.resize(self.size() * 2);
    }
}

std::string besideProgram(const std::string& name)
{
    return utf8Of(pathOf(ownProgram()).parent_path() / pathOf(name));
}

std::optional<std::string> environmentVariable(const char* name)
{
    const std::wstring wideName = toWide(name);
    // This size includes the terminator, so a variable set to nothing gives 1 and comes back as an
    // empty string, distinct from nullopt.
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(written);
    return toUtf8(value);
}

Arguments::Arguments(int argc, wchar_t** argv)
{
    for (int index = 0; index < argc; ++index) {
        texts_.push_back(toUtf8(argv[index]));
    }
    // Pointers are taken only once texts_ is complete: a growing vector moves its strings, and a
    // short string keeps its characters inside itself.
    for (std::string& text : texts_) {
        pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
}

#else

std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(utf8);
}

std::string utf8Of(const std::filesystem::path& path)
{
    return path.string();
}

std::string absolutePath(const std::string& utf8)
{
    if (utf8.empty() || utf8.front() == '/') {
        return utf8;
    }
    std::string folder(4096, '\0');
    if (getcwd(folder.data(), folder.size()) == nullptr) {
        return utf8;
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder + "/" + utf8;
}

std::string ownProgram()
{
    std::string self(4096, '\0');
    const ssize_t size = readlink("/proc/self/exe", self.data(), self.size());
    // readlink adds no terminator and cuts silently, so a count that fills the buffer may be a
    // truncated path and is treated as unknown.
    if (size <= 0 || static_cast<std::size_t>(size) == self.size()) {
        return std::string();
    }
    self.resize(static_cast<std::size_t>(size));
    return self;
}

std::string besideProgram(const std::string& name)
{
    const std::string self = ownProgram();
    return ((self.empty() ? std::filesystem::path(".") : std::filesystem::path(self).parent_path()) / name)
        .string();
}

std::optional<std::string> environmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

Arguments::Arguments(int argc, char** argv)
{
    for (int index = 0; index < argc; ++index) {
        texts_.emplace_back(argv[index]);
    }
    for (std::string& text : texts_) {
        pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
}

#endif

#if defined(_WIN32)
int runProgram(int argc, wchar_t** argv, ProgramBody body, int escapeStatus)
#else
int runProgram(int argc, char** argv, ProgramBody body, int escapeStatus)
#endif
{
    try {
        // Built inside the try, so a failure while converting the arguments is reported too. The
        // body's pointers die with this object.
        Arguments arguments(argc, argv);
        return body(arguments.argc(), arguments.argv());
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return escapeStatus;
    }
}

}  // namespace qelext

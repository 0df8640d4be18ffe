// Texts from the command line and the environment, and the paths made from them, as UTF-8 on
// every platform. On Windows they arrive in UTF-16 and paths go back to it, so that a store or a
// plug-in in a folder named with letters outside the ANSI code page works.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qelext {

// A UTF-8 path as the file system takes it.
std::filesystem::path pathOf(const std::string& utf8);
// A path as UTF-8.
std::string utf8Of(const std::filesystem::path& path);

// The running program's own file; empty when the system cannot tell.
std::string ownProgram();
// The file of that name in the folder of the running program.
std::string besideProgram(const std::string& name);

// The path made absolute against the current folder; as given when the system cannot tell.
std::string absolutePath(const std::string& utf8);

// The value of an environment variable, when it is set.
std::optional<std::string> environmentVariable(const char* name);

#if defined(_WIN32)
std::string toUtf8(const std::wstring& wide);
std::wstring toWide(const std::string& utf8);
// The full path of a path, as GetFullPathNameW makes it; empty on failure, with the error left
// for GetLastError.
std::wstring fullPathOf(const std::wstring& path);
// One argument quoted for a command line of CreateProcessW, so that the C runtime splits it back
// out unchanged.
std::wstring commandLineArgument(const std::wstring& argument);
// A child's standard output with its CR LF line ends folded to LF.
std::string withLfLineEnds(const std::string& text);
#endif

// The arguments of main (wmain on Windows) as UTF-8, with a char* view for parsers that take one.
class Arguments {
public:
#if defined(_WIN32)
    Arguments(int argc, wchar_t** argv);
#else
    Arguments(int argc, char** argv);
#endif
    int argc() const
    {
        return static_cast<int>(pointers_.size()) - 1;
    }
    char** argv()
    {
        return pointers_.data();
    }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// What a tool's main (wmain on Windows) does: runs body on the arguments as UTF-8. An exception
// that escapes body (only printing its last error could still throw) is printed as one line and
// ends the program with escapeStatus.
using ProgramBody = int (*)(int argc, char** argv);
#if defined(_WIN32)
int runProgram(int argc, wchar_t** argv, ProgramBody body, int escapeStatus);
#else
int runProgram(int argc, char** argv, ProgramBody body, int escapeStatus);
#endif

}  // namespace qelext

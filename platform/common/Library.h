// The system's loader, as the tools and the recorders use it: libraries opened by full path, their
// symbols looked up by name, and the folder of the library that holds some code.
#pragma once

#include <string>

namespace qelext {

// Where, on Windows, what a library imports is looked for. Never in the current folder, so that a
// TVXExtAPI.dll planted there is not picked up.
enum class ImportSearch {
    // Its own folder, the program's folder and the system folders: a host deployed beside it.
    LibraryFolder,
    // The program's folder and the system folder alone: a checker whose own client library must
    // serve a plug-in from anywhere.
    ProgramFolder,
};

// The library at path (UTF-8; on Windows made absolute first, as the search flags need), or null
// with the system's reason in problem.
void* openLibrary(const std::string& path, ImportSearch search, std::string& problem);
void* symbolOf(void* library, const char* name);
void closeLibrary(void* library);

// The file of that name in folder, joined with the platform's separator.
std::string inFolder(const std::string& folder, const std::string& name);

// The folder of the library that holds address (a function of that library), as UTF-8; "." when
// the system cannot tell.
std::string folderOfLibraryAt(const void* address);

// The symbol of that name in the library of that file name already loaded into the process, also
// where only another library's dependency brought it (on Linux: else in any library loaded
// globally).
void* loadedSymbol(const char* libraryName, const char* name);

}  // namespace qelext

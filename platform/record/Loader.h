// How the recorders find and load the real libraries: by full path, from the folder of the
// recorder itself, with the system's own loader.
#pragma once

#include <string>

namespace qelext::record {

// The folder of the library that holds address (a function of that library), as UTF-8; "." when
// the system cannot tell.
std::string folderOfLibraryAt(const void* address);

// An opened library, or null. deep: on Linux its references to its own symbols bind to its own
// definitions, never to those of a library of the same names loaded before it (AddressSanitizer
// refuses this, so a sanitized build binds as usual).
// The recorders never close what they open: a host may end its objects while the process exits.
void* openLibrary(const std::string& path, bool deep);
void* symbolOf(void* library, const char* name);

// The symbol of that name in the library of that file name already loaded into the process (on
// Linux: in any library loaded globally).
void* loadedSymbol(const char* libraryName, const char* name);

}  // namespace qelext::record

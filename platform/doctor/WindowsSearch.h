// Where Windows looks for a DLL that a library loaded by a host imports, in the order it looks:
// the DLLs the system always takes from its own folder and the API sets it resolves itself, then
// the host's folder (the plug-in's, when the host loads it with LOAD_WITH_ALTERED_SEARCH_PATH or
// LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR), the system folders and the folders of PATH. The current
// folder is left out: it is the host's at run time, which a folder on disk does not tell.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qelext::doctor {

struct Place {
    std::string path;
    std::string where;   // "the host's folder", "the system folder", "PATH"
    bool risky = false;  // another program's copy can stand there
};

struct WindowsPlaces {
    std::string hostFolder;
    std::string pluginFolder;  // searched first when the host loads the plug-in so
    bool pluginFolderFirst = false;
    std::vector<std::string> systemFolders;  // none when the folder was copied from another machine
    std::vector<std::string> path;
    // Each folder's files by their names in lower case, listed at the first look: a file may
    // import from thousands of DLLs, and a system folder holds thousands of files.
    mutable std::map<std::string, std::map<std::string, std::string>> listed;
};

// The places of the machine the doctor runs on, for a host of that size: its system folders when
// it runs on Windows, and PATH; none on Linux.
WindowsPlaces windowsPlacesFor(const std::string& hostFolder, const std::string& pluginFolder, int bits);

// Every file of that name in the search order, the first the one the loader takes.
std::vector<Place> windowsCandidates(const WindowsPlaces& places, const std::string& name);

// An API set, which the system resolves to its own DLLs without a file of that name.
bool isApiSet(const std::string& name);
// A DLL of Windows itself, which every installation has in its system folder.
bool isSystemDll(const std::string& name);
// Microsoft's Visual C++ runtime, installed into the system folder by its redistributable.
bool isVisualCppRuntime(const std::string& name);

}  // namespace qelext::doctor

// Where the dynamic loader looks for a library that a library loaded by a host needs, in its
// order: the needing file's RPATH and then the program's (both only where the file has no
// RUNPATH), LD_LIBRARY_PATH, the file's RUNPATH, the folders of /etc/ld.so.conf and the system's
// library folders, with $ORIGIN the folder of the file that asks.
#pragma once

#include <string>
#include <vector>

#include "ElfFile.h"
#include "WindowsSearch.h"

namespace qelext::doctor {

struct LinuxPlaces {
    std::vector<std::string> libraryPath;    // LD_LIBRARY_PATH
    std::vector<std::string> systemFolders;  // ld.so.conf's and the defaults
};

// The places of the machine the doctor runs on.
LinuxPlaces linuxPlaces();

// Every file of that name in the loader's order, for a library needed by object (in its folder),
// loaded into program (null when no host is known).
std::vector<Place> linuxCandidates(const LinuxPlaces& places, const std::string& name, const ElfFile& object,
                                   const std::string& objectFolder, const ElfFile* program,
                                   const std::string& programFolder);

}  // namespace qelext::doctor

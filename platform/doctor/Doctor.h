// A host's folder as the system's loader will see it when the host loads the plug-in: every
// library found and where, and one sentence for each reason loading would stop or the first call
// would crash. It reads files only and runs none of them.
#pragma once

#include <string>
#include <vector>

namespace qelext::doctor {

struct Request {
    std::string folder;
    std::string host;                // empty: the one program in the folder, or none
    std::string plugin;              // empty: the plug-in's file name in the folder
    bool pluginFolderFirst = false;  // the host loads it with LOAD_WITH_ALTERED_SEARCH_PATH
};

struct Library {
    std::string name;
    std::string path;   // empty where no file was read: an API set, a DLL assumed or missing
    std::string found;  // where: "the host's folder", "assumed: a DLL of Windows"
    int bits = 0;
    std::string world;    // "MinGW's C++ runtime (libstdc++-6.dll)", "no C++"
    std::string version;  // empty when the file carries none
};

enum class Severity {
    Stops,  // the loader refuses, or the first call crashes
    Risk,   // it loads here, but may not elsewhere
    Note,   // what the doctor assumed or could not tell
};

struct Problem {
    Severity severity;
    std::string says;
};

struct Report {
    std::string system;  // "Windows" or "Linux"
    std::string host;    // path, or empty
    std::string plugin;
    std::vector<Library> libraries;
    std::vector<Problem> problems;  // most severe first
    bool loads() const;
};

// Throws std::invalid_argument with one sentence when the request names what is not there.
Report examine(const Request& request);

const char* severityName(Severity severity);

}  // namespace qelext::doctor

/*
 * Finds the files that could answer a library's name on Linux, in the order the loader would try
 * them. linuxPlaces gathers the folders that depend on the environment and the system's
 * configuration, not on the library being looked up. linuxCandidates merges these with the folder
 * lists inside the object and the host program. The order of its steps is the result: an earlier
 * candidate takes precedence over a later one.
 */
#include "LinuxSearch.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "Folder.h"

namespace qelext::doctor {

namespace {

// $ORIGIN and ${ORIGIN} in a list of folders, the folder of the file that holds the list.
std::vector<std::string> expanded(const std::string& list, const std::string& origin)
{
    // With the origin "/opt/host", the list "$ORIGIN/../lib:/usr/x" becomes "/opt/host/../lib" and
    // "/usr/x".
    std::vector<std::string> folders;
    for (std::string folder : splitList(list, ':')) {
        for (const std::string token : {"${ORIGIN}", "$ORIGIN"}) {
            for (std::size_t at = folder.find(token); at != std::string::npos; at = folder.find(token)) {
                folder.replace(at, token.size(), origin);
            }
        }
        folders.push_back(folder);
    }
    return folders;
}

// Appends folders in the order of the lines, with an included file's folders at the place of its
// include. The depth starts at 0 and nothing is read from 4 on, which ends files that include each
// other.
void readConf(const std::string& path, std::vector<std::string>& folders, int depth)
{
    std::ifstream conf(path);
    std::string line;
    while (depth < 4 && std::getline(conf, line)) {
        // Without a '#', find gives npos and min keeps the whole line.
        line.resize(std::min(line.size(), line.find('#')));
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (line.rfind("include ", 0) == 0) {
            // "include /etc/ld.so.conf.d/*.conf": the one form of pattern the systems use.
            const std::string pattern = line.substr(8);
            const std::string folder = folderOf(pattern);
            // "*.conf" leaves ".conf"; without a star, npos + 1 wraps to 0 and the whole name is
            // the suffix.
            const std::string suffix = nameOf(pattern).substr(nameOf(pattern).find('*') + 1);
            std::vector<std::string> files = filesIn(folder);
            // A listing has no fixed order, and the order here decides which folder is searched
            // first.
            std::sort(files.begin(), files.end());
            for (const std::string& file : files) {
                if (file.size() >= suffix.size() &&
                    file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    readConf(joined(folder, file), folders, depth + 1);
                }
            }
        } else if (!line.empty() && line[0] == '/') {
            folders.push_back(line);
        }
    }
}

}  // namespace

LinuxPlaces linuxPlaces()
{
    LinuxPlaces places;
    if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
        places.libraryPath = splitList(path, ':');
    }
    readConf("/etc/ld.so.conf", places.systemFolders, 0);
    // Folders of both 64-bit and 32-bit libraries are listed, after the configured ones; repeats
    // do no harm, since linuxCandidates drops a file it already has.
    for (const char* folder :
         {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib/i386-linux-gnu",
          "/usr/lib/i386-linux-gnu", "/lib32", "/usr/lib32", "/lib", "/usr/lib"}) {
        places.systemFolders.emplace_back(folder);
    }
    return places;
}

std::vector<Place> linuxCandidates(const LinuxPlaces& places, const std::string& name, const ElfFile& object,
                                   const std::string& objectFolder, const ElfFile* program,
                                   const std::string& programFolder)
{
    std::vector<Place> found;
    const auto look = [&](const std::string& folder, const std::string& where, bool risky) {
        if (const std::optional<std::string> path = fileNamed(folder, name, false)) {
            // One file is often reached through several folders, as where /lib is a link to
            // /usr/lib; the first place that finds it is the one reported.
            if (std::none_of(found.begin(), found.end(),
                             [&](const Place& place) { return sameFile(place.path) == sameFile(*path); })) {
                found.push_back({*path, where, risky});
            }
        }
    };
    if (name.find('/') != std::string::npos) {
        look(folderOf(name), "the path it names", false);
        return found;
    }
    // A RUNPATH in the object switches off its own RPATH and the host's; the host's RPATH also
    // needs a host without RUNPATH.
    if (!object.hasRunpath) {
        for (const std::string& folder : expanded(object.rpath, objectFolder)) {
            look(folder, "its RPATH (" + folder + ")", false);
        }
        if (program != nullptr && !program->hasRunpath) {
            for (const std::string& folder : expanded(program->rpath, programFolder)) {
                look(folder, "the host's RPATH (" + folder + ")", false);
            }
        }
    }
    // Marked risky because the variable belongs to the doctor's own environment, and the host may
    // be started with another.
    for (const std::string& folder : places.libraryPath) {
        look(folder, "LD_LIBRARY_PATH (" + folder + ")", true);
    }
    // Comes after LD_LIBRARY_PATH, unlike RPATH, and only the object's own list counts: a RUNPATH
    // in the host is not consulted.
    for (const std::string& folder : expanded(object.runpath, objectFolder)) {
        look(folder, "its RUNPATH (" + folder + ")", false);
    }
    for (const std::string& folder : places.systemFolders) {
        look(folder, "the system's library folder " + folder, false);
    }
    return found;
}

}  // namespace qelext::doctor

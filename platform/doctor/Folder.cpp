/*
 * Lists a folder's files, finds one by name and takes paths apart or joins them as plain text.
 * Both separators are understood whichever system this is built for, so a Windows folder can be
 * examined on Linux. Only the listing and the comparison of two paths call on the system directly
 * and differ between builds. No state is kept between calls, and a folder that cannot be listed
 * looks the same as an empty one.
 */
#include "Folder.h"

#include "BinaryFile.h"

#if defined(_WIN32)
#include <windows.h>

#include "Utf8.h"
#else
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#endif

namespace qelext::doctor {

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
#if defined(_WIN32)
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(toWide(joined(folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            names.push_back(toUtf8(found.cFileName));
        }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
#else
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return names;
    }
    // readdir_r is deprecated; one listing is read by one thread.
    // cppcheck-suppress readdirCalled
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        struct stat status {};
        // stat follows links, so a library that is a link to a regular file is listed, while
        // folders and dangling links are left out.
        if (stat(joined(folder, name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            names.push_back(name);
        }
    }
    closedir(listing);
#endif
    return names;
}

std::optional<std::string> fileNamed(const std::string& folder, const std::string& name, bool caseless)
{
    if (!caseless) {
        const std::string path = joined(folder, name);
        // An empty answer from notAFile means that the path is a file.
        return binary::notAFile(path).empty() ? std::optional(path) : std::nullopt;
    }
    const std::string wanted = binary::lower(name);
    for (const std::string& file : filesIn(folder)) {
        if (binary::lower(file) == wanted) {
            // Returns the name as the folder spells it, not as the caller asked, so the path also
            // opens where case matters.
            return joined(folder, file);
        }
    }
    return std::nullopt;
}

std::string joined(const std::string& folder, const std::string& name)
{
    if (folder.empty()) {
        return name;
    }
    // A backslash or a drive colon marks a Windows folder: "C:\Host" and "a.dll" give
    // "C:\Host\a.dll", while "plugins" gets a slash.
    const bool windows = folder.find('\\') != std::string::npos || (folder.size() > 1 && folder[1] == ':');
    const char separator = windows ? '\\' : '/';
    return folder.back() == '/' || folder.back() == '\\' ? folder + name : folder + separator + name;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    // "a.so" gives "." and "/a.so" gives "/", so the result is never empty.
    return slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string sameFile(const std::string& path)
{
#if defined(_WIN32)
    return binary::lower(toUtf8(fullPathOf(toWide(path))));
#else
    char resolved[PATH_MAX];
    // realpath fails for a path that does not exist, which then comes back unchanged.
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
#endif
}

std::vector<std::string> splitList(const std::string& list, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // start may equal the size after a trailing separator; the empty part found there is dropped,
    // as in "a::b", which gives "a" and "b".
    while (start <= list.size()) {
        const std::size_t end = list.find(separator, start);
        const std::string part =
            list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

}  // namespace qelext::doctor

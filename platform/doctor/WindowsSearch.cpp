/*
 * Turns the name of an imported DLL into the ordered list of files that could answer it, using
 * folder listings and name tables and loading nothing. windowsPlacesFor collects the folders
 * first, asking the system for them only in a Windows build. windowsCandidates then walks those
 * folders in search order and keeps each folder's listing in the WindowsPlaces it was given, so
 * later lookups read the disk less. The name tests compare in lower case and touch no file.
 */
#include "WindowsSearch.h"

#include <algorithm>
#include <optional>

#include "BinaryFile.h"
#include "Folder.h"

#if defined(_WIN32)
#include <windows.h>

#include "Utf8.h"
#endif

namespace qelext::doctor {

namespace {

// The DLLs of Windows that hosts and their libraries import; on Windows (and under Wine) the
// system folder answers for them, in a folder from another machine these names are assumed.
constexpr const char* kSystemDlls[] = {
    "advapi32.dll", "bcrypt.dll",  "combase.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll",
    "dbghelp.dll",  "gdi32.dll",   "imm32.dll",   "iphlpapi.dll", "kernel32.dll", "kernelbase.dll",
    "msvcrt.dll",   "ncrypt.dll",  "ntdll.dll",   "ole32.dll",    "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll",   "sechost.dll", "secur32.dll", "setupapi.dll", "shell32.dll",  "shlwapi.dll",
    "ucrtbase.dll", "user32.dll",  "userenv.dll", "uxtheme.dll",  "version.dll",  "winhttp.dll",
    "wininet.dll",  "winmm.dll",   "ws2_32.dll",
};

// The known DLLs: taken from the system folder whatever lies beside the host.
constexpr const char* kKnownDlls[] = {
    "advapi32.dll", "combase.dll", "comdlg32.dll", "gdi32.dll",  "imm32.dll",  "kernel32.dll",
    "msvcrt.dll",   "ole32.dll",   "oleaut32.dll", "psapi.dll",  "rpcrt4.dll", "sechost.dll",
    "setupapi.dll", "shell32.dll", "shlwapi.dll",  "user32.dll", "ws2_32.dll", "ntdll.dll",
};

// Lowers only the name it is given, so entries of the tables must be written in lower case to
// match.
bool among(const std::string& name, const char* const* begin, const char* const* end)
{
    const std::string wanted = binary::lower(name);
    return std::any_of(begin, end, [&](const char* known) { return wanted == known; });
}

}  // namespace

bool isApiSet(const std::string& name)
{
    const std::string wanted = binary::lower(name);
    return wanted.rfind("api-ms-win-", 0) == 0 || wanted.rfind("ext-ms-", 0) == 0;
}

bool isSystemDll(const std::string& name)
{
    return among(name, std::begin(kSystemDlls), std::end(kSystemDlls));
}

// Tests prefixes, so numbered siblings count too: "MSVCP140_1.dll" is lowered and matches
// "msvcp140", while "msvcp120.dll" does not.
bool isVisualCppRuntime(const std::string& name)
{
    const std::string wanted = binary::lower(name);
    return wanted.rfind("msvcp140", 0) == 0 || wanted.rfind("vcruntime140", 0) == 0 ||
           wanted.rfind("concrt140", 0) == 0;
}

WindowsPlaces windowsPlacesFor(const std::string& hostFolder, const std::string& pluginFolder,
                               [[maybe_unused]] int bits)
{
    WindowsPlaces places;
    places.hostFolder = hostFolder;
    places.pluginFolder = pluginFolder;
#if defined(_WIN32)
    wchar_t folder[MAX_PATH];
    // A 32-bit host on 64-bit Windows has its system DLLs from SysWOW64.
    UINT length = bits == 32 && sizeof(void*) == 8 ? GetSystemWow64DirectoryW(folder, MAX_PATH) : 0;
    // Zero means that the host is not 32-bit under a 64-bit doctor, or that the call failed; both
    // fall back to the plain system folder.
    if (length == 0) {
        length = GetSystemDirectoryW(folder, MAX_PATH);
    }
    // With too small a buffer the call returns the size it needs, not a length, so only a result
    // below MAX_PATH describes text in the buffer.
    if (length > 0 && length < MAX_PATH) {
        places.systemFolders.push_back(toUtf8(std::wstring(folder, length)));
    }
    length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        places.systemFolders.push_back(toUtf8(std::wstring(folder, length)));
    }
    if (const std::optional<std::string> path = environmentVariable("PATH")) {
        places.path = splitList(*path, ';');
    }
#endif
    // pluginFolderFirst is still false here; a caller whose host loads that way sets it before
    // searching.
    return places;
}

// Writes to places.listed although places is const, so threads sharing one WindowsPlaces need a
// lock, and files added after a folder's first look go unseen.
std::vector<Place> windowsCandidates(const WindowsPlaces& places, const std::string& name)
{
    std::vector<Place> found;
    const std::string wanted = binary::lower(name);
    const auto named = [&](const std::string& folder) -> std::optional<std::string> {
        auto listing = places.listed.find(folder);
        if (listing == places.listed.end()) {
            std::map<std::string, std::string> files;
            for (const std::string& file : filesIn(folder)) {
                // Of two names that differ only in case, emplace keeps the first listed.
                files.emplace(binary::lower(file), file);
            }
            listing = places.listed.emplace(folder, std::move(files)).first;
        }
        // The path gets the spelling on disk: a wanted "zlib1.dll" can yield "ZLIB1.dll", which a
        // case-sensitive file system needs.
        const auto file = listing->second.find(wanted);
        return file == listing->second.end() ? std::nullopt : std::optional(joined(folder, file->second));
    };
    const auto look = [&](const std::string& folder, const std::string& where, bool risky) {
        if (const std::optional<std::string> path = named(folder)) {
            // A folder may be reached twice, as when PATH repeats the system folder; the first
            // look wins and keeps its label and risk.
            const bool again = std::any_of(found.begin(), found.end(), [&](const Place& place) {
                return sameFile(place.path) == sameFile(*path);
            });
            if (!again) {
                found.push_back({*path, where, risky});
            }
        }
    };
    // Returns before the host's folder is looked at, so a copy there is not reported; without
    // system folders the result is empty.
    if (isSystemDll(name) && among(name, std::begin(kKnownDlls), std::end(kKnownDlls))) {
        for (const std::string& folder : places.systemFolders) {
            look(folder, "the system folder", false);
        }
        return found;
    }
    if (places.pluginFolderFirst) {
        look(places.pluginFolder, "the plug-in's folder", false);
    }
    look(places.hostFolder, "the host's folder", false);
    for (const std::string& folder : places.systemFolders) {
        look(folder, "the system folder", false);
    }
    for (const std::string& folder : places.path) {
        look(folder, "PATH (" + folder + ")", true);
    }
    return found;
}

}  // namespace qelext::doctor

// The smallest complete host of the qelextapi70 plug-in: check that the plug-in is of this
// program's C++ world, load the library, look up InitExtAPI, fill in the session key and the
// schematic, call both operations, print their records, delete the object, unload the library.
// Build it with the same compiler and C++ runtime as the plug-in and the client library, against
// the declarations in include/, with PluginWorld.cpp beside it; with MinGW it needs -municode
// (wmain takes the command line in UTF-16):
//
//   g++ -std=c++17 -municode -I include minimal-host.cpp PluginWorld.cpp -o minimal-host.exe
//
//   minimal-host PLUGIN SCHEMATIC       (the session key comes from TVX_SESSION_KEY)
//
// Exit status: 0 both operations succeeded, 1 one failed, 2 a usage error or a plug-in that cannot
// be loaded, 4 a plug-in refused before loading (missing, no library, or of another C++ world).
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "ITVXExternalAPIInterface.h"
#include "PluginWorld.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// A plug-in of another C++ world would crash on the first text handed to it: refuse it unloaded.
bool refused(const std::string& plugin)
{
    const std::optional<std::string> refusal =
        qelext::refusal(plugin, "minimal-host", "build the host with the plug-in's compiler and C++ runtime");
    if (refusal) {
        std::cerr << *refusal << '\n';
    }
    return refusal.has_value();
}

void print(const char* operation, const dorlan::ITVXExternalAPIResult& record)
{
    std::cout << operation << ": success " << (record.success ? "true" : "false") << ", code "
              << record.errorCode << ", message \"" << record.errorMessage << "\", "
              << record.errorTexts.size() << " standard texts\n";
}

// Everything between InitExtAPI and the delete; the records die before the library is unloaded.
int drive(InitExtAPIFunction initExtAPI, const std::string& schematic)
{
    const char* setting = std::getenv("TVX_SESSION_KEY");
    // The key without the white space around it: cmd keeps the space in "set K=V && ...".
    std::string key = setting != nullptr ? setting : "";
    key.erase(0, key.find_first_not_of(" \t\r\n"));
    key.erase(key.find_last_not_of(" \t\r\n") + 1);
    if (key.empty()) {
        std::cerr << "No session key: set TVX_SESSION_KEY to the line that tvx-store new-session prints.\n";
        return 2;
    }
    dorlan::ITVXExternalAPIInterface* api = nullptr;
    initExtAPI(&api);
    api->sessionKey = key;
    api->schematicId = schematic;
    bool present = false;
    bool succeeded = false;
    try {
        const dorlan::ITVXExternalAPIResult layout = api->hasLayoutActuals(present);
        print("hasLayoutActuals", layout);
        std::cout << "layout actuals present: " << (present ? "true" : "false") << '\n';
        const dorlan::ITVXExternalAPIResult checkIn = api->checkInDesign("checked in by minimal-host", false);
        print("checkInDesign", checkIn);
        succeeded = layout.success && checkIn.success;
    } catch (...) {
        // Only the client library's own exceptions reach a host; end the object all the same.
        delete api;
        throw;
    }
    // The host owns the object and ends it only this way: the plug-in frees its own memory.
    delete api;
    return succeeded ? 0 : 1;
}

}  // namespace

#if defined(_WIN32)
namespace {

std::string utf8Of(const wchar_t* wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::cerr << "Usage: minimal-host PLUGIN SCHEMATIC\n";
        return 2;
    }
    const std::string plugin = utf8Of(argv[1]);
    if (refused(plugin)) {
        return 4;
    }
    // A full path and these flags: the plug-in's imports are found beside it, in the program's
    // folder and in the system folders, never in the current folder.
    wchar_t full[MAX_PATH];
    if (GetFullPathNameW(argv[1], MAX_PATH, full, nullptr) == 0) {
        std::cerr << "The plug-in path " << plugin << " is not valid; pass the path of qelextapi70.dll.\n";
        return 2;
    }
    HMODULE library =
        LoadLibraryExW(full, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr) {
        // Read before anything else runs: writing to std::cerr may change the last error.
        const DWORD error = GetLastError();
        std::cerr << "Cannot load the plug-in " << plugin << " (Windows error " << error
                  << "); check that the DLLs it imports are beside it.\n";
        return 2;
    }
    // Through void*: a FARPROC names no particular signature.
    const auto initExtAPI =
        reinterpret_cast<InitExtAPIFunction>(reinterpret_cast<void*>(GetProcAddress(library, "InitExtAPI")));
    int status = 2;
    if (initExtAPI == nullptr) {
        std::cerr << "The library " << plugin
                  << " does not export InitExtAPI; pass the qelextapi70 plug-in.\n";
    } else {
        status = drive(initExtAPI, utf8Of(argv[2]));
    }
    FreeLibrary(library);
    return status;
}
#else
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "Usage: minimal-host PLUGIN SCHEMATIC\n";
        return 2;
    }
    if (refused(argv[1])) {
        return 4;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::cerr << "Cannot load the plug-in " << argv[1] << ": " << dlerror() << ".\n";
        return 2;
    }
    const auto initExtAPI = reinterpret_cast<InitExtAPIFunction>(dlsym(library, "InitExtAPI"));
    int status = 2;
    if (initExtAPI == nullptr) {
        std::cerr << "The library " << argv[1]
                  << " does not export InitExtAPI; pass the qelextapi70 plug-in.\n";
    } else {
        status = drive(initExtAPI, argv[2]);
    }
    dlclose(library);
    return status;
}
#endif

// The smallest complete host of the qelextapi70 plug-in: load the library, look up InitExtAPI,
// fill in the session key and the schematic, call both operations, print their records, delete
// the object, unload the library. Build it with the same compiler and C++ runtime as the plug-in
// and the client library, against the declarations in include/.
//
//   minimal-host PLUGIN SCHEMATIC       (the session key comes from TVX_SESSION_KEY)
#include <cstdlib>
#include <iostream>
#include <string>

#include "ITVXExternalAPIInterface.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

void print(const char* operation, const dorlan::ITVXExternalAPIResult& record)
{
    std::cout << operation << ": success " << (record.success ? "true" : "false") << ", code "
              << record.errorCode << ", message \"" << record.errorMessage << "\", "
              << record.errorTexts.size() << " standard texts\n";
}

// Everything between InitExtAPI and the delete; the records die before the library is unloaded.
int drive(InitExtAPIFunction initExtAPI, const std::string& schematic)
{
    const char* key = std::getenv("TVX_SESSION_KEY");
    if (key == nullptr) {
        std::cerr << "No session key: set TVX_SESSION_KEY.\n";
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
int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::cerr << "Usage: minimal-host PLUGIN SCHEMATIC\n";
        return 2;
    }
    // A full path and these flags: the plug-in's imports are found beside it, in the program's
    // folder and in the system folders, never in the current folder.
    wchar_t full[MAX_PATH];
    if (GetFullPathNameW(argv[1], MAX_PATH, full, nullptr) == 0) {
        std::cerr << "The plug-in path is not valid.\n";
        return 2;
    }
    HMODULE library =
        LoadLibraryExW(full, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr) {
        std::cerr << "Cannot load the plug-in (error " << GetLastError() << ").\n";
        return 2;
    }
    // Through void*: a FARPROC names no particular signature.
    const auto initExtAPI =
        reinterpret_cast<InitExtAPIFunction>(reinterpret_cast<void*>(GetProcAddress(library, "InitExtAPI")));
    char schematic[1024];
    WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, schematic, sizeof(schematic), nullptr, nullptr);
    const int status = initExtAPI != nullptr ? drive(initExtAPI, schematic) : 2;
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
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::cerr << "Cannot load the plug-in: " << dlerror() << '\n';
        return 2;
    }
    const auto initExtAPI = reinterpret_cast<InitExtAPIFunction>(dlsym(library, "InitExtAPI"));
    const int status = initExtAPI != nullptr ? drive(initExtAPI, argv[2]) : 2;
    dlclose(library);
    return status;
}
#endif

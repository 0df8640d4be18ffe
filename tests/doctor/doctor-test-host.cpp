// A host as small as a host can be, placed in each deployment folder of the doctor's table: it
// loads the plug-in beside it as a host does (a plain LoadLibraryW, the standard search order;
// dlopen with RTLD_NOW), calls InitExtAPI and one operation, and says what happened on one line:
// "answers", or "load-fails CODE" with the system's error.
#include <cstdio>
#include <string>

#include "ITVXExternalAPIInterface.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

int main(int argc, char** argv)
{
    std::string folder = argc > 0 ? argv[0] : ".";
    folder.resize(folder.find_last_of("/\\") == std::string::npos ? 0 : folder.find_last_of("/\\") + 1);
#if defined(_WIN32)
    const std::string path = folder + "qelextapi70.dll";
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) {
        std::printf("load-fails %lu\n", GetLastError());
        return 3;
    }
    auto init =
        reinterpret_cast<InitExtAPIFunction>(reinterpret_cast<void*>(GetProcAddress(library, "InitExtAPI")));
#else
    const std::string path = (folder.empty() ? std::string("./") : folder) + "qelextapi70.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::printf("load-fails %s\n", dlerror());
        return 3;
    }
    auto init = reinterpret_cast<InitExtAPIFunction>(dlsym(library, "InitExtAPI"));
#endif
    // The library stays loaded until the process ends, as a host's plug-in does.
    if (init == nullptr) {
        std::printf("no-entry\n");
        return 4;  // cppcheck-suppress resourceLeak
    }
    dorlan::ITVXExternalAPIInterface* api = nullptr;
    try {
        init(&api);
        if (api == nullptr) {
            std::printf("no-object\n");
            return 4;  // cppcheck-suppress resourceLeak
        }
        api->sessionKey = "doctor";
        api->schematicId = "doctor";
        bool present = false;
        const dorlan::ITVXExternalAPIResult result = api->hasLayoutActuals(present);
        std::printf("answers %d\n", result.errorCode);
        delete api;
    } catch (const std::exception& error) {
        std::printf("throws %s\n", error.what());
        return 5;
    }
    std::fflush(stdout);
    return 0;
}

// A host for recording where no qelext-host is built (Microsoft's C++ ABI): loads the plug-in
// named on its command line from the folder it is deployed in, as a host does, runs a layout
// query and a check-in on one object, and prints both records.
//
//   record-host [--at-exit] CLIENT PLUGIN SCHEMATIC     (the key from TVX_SESSION_KEY)
//
// CLIENT is the TVXExtAPI beside the plug-in, which the process loads itself first on Linux, as
// a host's process does; on Windows the plug-in imports it from its own folder. --at-exit keeps
// the library and the object in a static object, as some hosts do, so that both end while the
// process exits.
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "ITVXExternalAPIInterface.h"
#include "PluginLibrary.h"
#include "Utf8.h"

namespace {

void print(const char* operation, const dorlan::ITVXExternalAPIResult& record)
{
    std::cout << operation << ": " << (record.success ? "succeeded" : "failed") << " " << record.errorCode
              << " " << record.errorMessage << '\n';
}

// The plug-in's library and its object, ended in that order: by run(), or with --at-exit while the
// process exits.
struct Kept {
    Kept() {}  // not constant-initialised: a static one ends after what the plug-in makes
    std::unique_ptr<qelext::PluginLibrary> library;
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> api;
};

int run(int argc, char** argv)
{
    const bool atExit = argc == 5 && std::string(argv[1]) == "--at-exit";
    if (atExit) {
        --argc;
        ++argv;
    }
    if (argc != 4) {
        std::cerr << "Usage: record-host [--at-exit] CLIENT PLUGIN SCHEMATIC\n";
        return 2;
    }
#if !defined(_WIN32)
    // Kept loaded until the process ends, as a host's client library is.
    void* client = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (client == nullptr) {
        std::cerr << "Cannot load the client library " << argv[1] << ": " << dlerror() << ".\n";
        return 2;
    }
#endif
    static Kept untilExit;
    Kept untilReturn;
    Kept& kept = atExit ? untilExit : untilReturn;
    try {
        kept.library = std::make_unique<qelext::PluginLibrary>(argv[2]);
        kept.api = kept.library->create();
        dorlan::ITVXExternalAPIInterface* api = kept.api.get();
        api->sessionKey = qelext::environmentVariable("TVX_SESSION_KEY").value_or("");
        api->schematicId = argv[3];
        bool present = false;
        print("hasLayoutActuals", api->hasLayoutActuals(present));
        print("checkInDesign", api->checkInDesign("recorded by record-host", false));
    } catch (const std::exception& error) {
        // Handled while the plug-in is loaded: an exception it threw points into its code.
        std::cerr << error.what() << '\n';
        return 3;
    }
#if !defined(_WIN32)
    static_cast<void>(client);  // loaded until the process ends, as a host's client library is
#endif
    return 0;
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return qelext::runProgram(argc, argv, run, 3);
}

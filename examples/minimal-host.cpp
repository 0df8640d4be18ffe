// The smallest complete host of the qelextapi70 plug-in: check that the plug-in is of this
// program's C++ world, load the library, look up InitExtAPI, fill in the session key and the
// schematic, ask whether the schematic has layout actuals, check a new version of it in with the
// comment given, print both records, delete the object, unload the library. The check-in is real:
// against a TVX server it stores a version of that schematic, so name one that may take it.
// Build it with the same compiler and C++ runtime as the plug-in and the client library, against
// the declarations in include/, with PluginWorld.cpp and its file readers beside it; with MinGW it needs
// -municode (wmain takes the command line in UTF-16):
//
//   g++ -std=c++17 -municode -I include minimal-host.cpp PluginWorld.cpp BinaryFile.cpp PeFile.cpp
//       ElfFile.cpp -o minimal-host.exe
//
//   minimal-host PLUGIN --schematic ID --comment TEXT   (the session key from TVX_SESSION_KEY)
//
// Exit status: 0 both operations succeeded, 1 one failed, 2 a usage error or a plug-in that cannot
// be loaded, 3 the plug-in raised an exception, 4 a plug-in refused before loading (missing, no
// library, or of another C++ world).
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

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

// What the command line names: the plug-in, the schematic and the comment of its new version.
struct Request {
    std::string plugin;
    std::string schematic;
    std::string comment;
};

// Each of the three must be named: nothing is checked in to a schematic by default.
std::optional<Request> requestOf(const std::vector<std::string>& args)
{
    Request request;
    bool schematic = false;
    bool comment = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--schematic" && i + 1 < args.size()) {
            request.schematic = args[++i];
            schematic = true;
        } else if (args[i] == "--comment" && i + 1 < args.size()) {
            request.comment = args[++i];
            comment = true;
        } else if (request.plugin.empty() && args[i].rfind("--", 0) != 0) {
            request.plugin = args[i];
        } else {
            return std::nullopt;
        }
    }
    if (request.plugin.empty() || !schematic || !comment) {
        return std::nullopt;
    }
    return request;
}

// One sentence for an exception that InitExtAPI or an operation let through: the client library's
// Session constructor (a recording kit set up wrongly, say) or an allocation that failed. Called
// inside a handler only.
void reportException(const char* where)
{
    try {
        throw;
    } catch (const std::exception& error) {
        std::string what = error.what();
        what.erase(what.find_last_not_of(" \t\r\n") + 1);
        const bool stop = !what.empty() && (what.back() == '.' || what.back() == '!' || what.back() == '?');
        std::cerr << where << " raised an exception: " << what << (stop ? "\n" : ".\n");
    } catch (...) {
        std::cerr << where << " raised an exception of an unknown type; check that the client library "
                  << "beside the plug-in is of its build and set up as its documentation says.\n";
    }
}

const char* const kUsage =
    "Usage: minimal-host PLUGIN --schematic ID --comment TEXT; it asks whether ID has layout actuals and "
    "checks a new version of ID in with the comment TEXT.\n";

// Everything between InitExtAPI and the delete; the records die before the library is unloaded.
int drive(InitExtAPIFunction initExtAPI, const Request& request)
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
    // InitExtAPI lets the client library's exceptions through, with api still null.
    try {
        initExtAPI(&api);
    } catch (...) {
        reportException("InitExtAPI");
        return 3;
    }
    if (api == nullptr) {
        std::cerr << "InitExtAPI stored no interface object; pass the qelextapi70 plug-in.\n";
        return 2;
    }
    api->sessionKey = key;
    api->schematicId = request.schematic;
    bool present = false;
    bool succeeded = false;
    try {
        const dorlan::ITVXExternalAPIResult layout = api->hasLayoutActuals(present);
        print("hasLayoutActuals", layout);
        std::cout << "layout actuals present: " << (present ? "true" : "false") << '\n';
        const dorlan::ITVXExternalAPIResult checkIn = api->checkInDesign(request.comment, false);
        print("checkInDesign", checkIn);
        succeeded = layout.success && checkIn.success;
    } catch (...) {
        // Only the client library's own exceptions reach a host; end the object all the same.
        reportException("The plug-in");
        delete api;
        return 3;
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
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(utf8Of(argv[i]));
    }
    const std::optional<Request> request = requestOf(args);
    if (!request) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string& plugin = request->plugin;
    if (refused(plugin)) {
        return 4;
    }
    // A full path and these flags: the plug-in's imports are found beside it, in the program's
    // folder and in the system folders, never in the current folder.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, plugin.c_str(), -1, nullptr, 0);
    std::wstring named(static_cast<std::size_t>(wide > 0 ? wide : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, plugin.c_str(), -1, named.data(), wide);
    wchar_t full[MAX_PATH];
    if (GetFullPathNameW(named.c_str(), MAX_PATH, full, nullptr) == 0) {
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
        status = drive(initExtAPI, *request);
    }
    FreeLibrary(library);
    return status;
}
#else
int main(int argc, char** argv)
{
    const std::optional<Request> request = requestOf(std::vector<std::string>(argv + 1, argv + argc));
    if (!request) {
        std::cerr << kUsage;
        return 2;
    }
    const char* plugin = request->plugin.c_str();
    if (refused(plugin)) {
        return 4;
    }
    void* library = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::cerr << "Cannot load the plug-in " << plugin << ": " << dlerror() << ".\n";
        return 2;
    }
    const auto initExtAPI = reinterpret_cast<InitExtAPIFunction>(dlsym(library, "InitExtAPI"));
    int status = 2;
    if (initExtAPI == nullptr) {
        std::cerr << "The library " << plugin
                  << " does not export InitExtAPI; pass the qelextapi70 plug-in.\n";
    } else {
        status = drive(initExtAPI, *request);
    }
    dlclose(library);
    return status;
}
#endif

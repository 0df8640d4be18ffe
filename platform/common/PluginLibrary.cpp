#include "PluginLibrary.h"

#include <stdexcept>
#include <string>

#include "Utf8.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qelext {

namespace {

#if defined(_WIN32)
void* openLibrary(const std::string& path, PluginLibrary::Search search, std::string& problem)
{
    // The search flags need a full path; the plug-in's own folder then serves its imports.
    const std::wstring full = fullPathOf(toWide(path));
    if (full.empty()) {
        problem = "error " + std::to_string(GetLastError());
        return nullptr;
    }
    const DWORD places = search == PluginLibrary::Search::ProgramFolder
                             ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                             : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    HMODULE module = LoadLibraryExW(full.c_str(), nullptr, places);
    if (module == nullptr) {
        problem = "error " + std::to_string(GetLastError());
    }
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* handle, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeLibrary(void* handle)
{
    FreeLibrary(static_cast<HMODULE>(handle));
}
#else
// The run path of the program and of the library decide; a client library already loaded by the
// program serves the plug-in whatever its folder holds.
void* openLibrary(const std::string& path, PluginLibrary::Search /*search*/, std::string& problem)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        problem = dlerror();
    }
    return handle;
}

void* findSymbol(void* handle, const char* name)
{
    return dlsym(handle, name);
}

void closeLibrary(void* handle)
{
    dlclose(handle);
}
#endif

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path, Search search)
{
    std::string problem;
    handle_ = openLibrary(path, search, problem);
    if (handle_ == nullptr) {
        throw std::runtime_error("Cannot load the plug-in " + path + " (" + problem +
                                 "); check the path and that the client library TVXExtAPI is beside it.");
    }
    init_ = reinterpret_cast<InitExtAPIFunction>(findSymbol(handle_, "InitExtAPI"));
    if (init_ == nullptr) {
        closeLibrary(handle_);
        throw std::runtime_error("The plug-in " + path +
                                 " does not export InitExtAPI; it is not a qelextapi70 build.");
    }
}

PluginLibrary::~PluginLibrary()
{
    closeLibrary(handle_);
}

std::unique_ptr<dorlan::ITVXExternalAPIInterface> PluginLibrary::create() const
{
    dorlan::ITVXExternalAPIInterface* api = nullptr;
    init_(&api);
    if (api == nullptr) {
        throw std::runtime_error("InitExtAPI stored no interface object");
    }
    return std::unique_ptr<dorlan::ITVXExternalAPIInterface>(api);
}

bool PluginLibrary::exports(const char* name) const
{
    return findSymbol(handle_, name) != nullptr;
}

}  // namespace qelext

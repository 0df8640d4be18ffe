/*
 * Loads a shared library by path and keeps its handle and the address of InitExtAPI as long as the
 * object lives. What create() returns runs code inside that library, so it must be destroyed
 * before the PluginLibrary that made it.
 */
#include "PluginLibrary.h"

#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qelext_test {

namespace {

void* openLibrary(const std::string& path)
{
#if defined(_WIN32)
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
    // RTLD_NOW makes an unresolved symbol fail here and not at some later call; RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded afterwards.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void* findSymbol(void* handle, const char* name)
{
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : handle_(openLibrary(path))
{
    if (handle_ == nullptr) {
#if defined(_WIN32)
        throw std::runtime_error("Cannot load the plug-in " + path + " (error " +
                                 std::to_string(GetLastError()) + ").");
#else
        throw std::runtime_error("Cannot load the plug-in " + path + ": " + dlerror() + ".");
#endif
    }
    init_ = reinterpret_cast<InitExtAPIFunction>(findSymbol(handle_, "InitExtAPI"));
    if (init_ == nullptr) {
        throw std::runtime_error("The plug-in " + path + " does not export InitExtAPI.");
    }
}

PluginLibrary::~PluginLibrary()
{
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

std::unique_ptr<dorlan::ITVXExternalAPIInterface> PluginLibrary::create() const
{
    // Null beforehand, so an init_ that stores nothing gives an empty pointer.
    dorlan::ITVXExternalAPIInterface* api = nullptr;
    init_(&api);
    return std::unique_ptr<dorlan::ITVXExternalAPIInterface>(api);
}

bool PluginLibrary::exports(const char* name) const
{
    return findSymbol(handle_, name) != nullptr;
}

const PluginLibrary& plugin()
{
    // Opened by the first call; if that throws, the next call tries again.
    static const PluginLibrary library(QELEXT_PLUGIN_PATH);
    return library;
}

}  // namespace qelext_test

/*
 * Wraps the system's loader in one set of functions with two implementations, LoadLibraryExW and
 * its kin on Windows and dlopen and its kin elsewhere. A caller gets a folder from an address,
 * opens a library by path, and passes the handle to symbolOf; loadedSymbol needs no handle.
 */
#include "Loader.h"

#if defined(_WIN32)
#include <windows.h>

#include "Utf8.h"
#else
#include <dlfcn.h>
#endif

namespace qelext::record {

#if defined(_WIN32)
std::string folderOfLibraryAt(const void* address)
{
    HMODULE self = nullptr;
    wchar_t path[MAX_PATH];
    // The lookup by address leaves the module's reference count alone, so there is no handle to
    // release afterwards.
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &self) == 0 ||
        GetModuleFileNameW(self, path, MAX_PATH) == 0) {
        return ".";
    }
    const std::string file = qelext::toUtf8(path);
    return file.substr(0, file.find_last_of("\\/"));
}

// What the library imports is found beside it and in the system's folders.
void* openLibrary(const std::string& path, bool)
{
    return LoadLibraryExW(qelext::toWide(path).c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void* symbolOf(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void* loadedSymbol(const char* libraryName, const char* name)
{
    // Finds only a module that is already loaded, and never loads one.
    HMODULE library = GetModuleHandleW(qelext::toWide(libraryName).c_str());
    return library != nullptr ? symbolOf(library, name) : nullptr;
}
#else
std::string folderOfLibraryAt(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return ".";
    }
    const std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    // For "/opt/rec/libx.so" the last slash is at 8, which gives "/opt/rec".
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

void* openLibrary(const std::string& path, bool deep)
{
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's names from satisfying the references of libraries loaded later.
    int flags = RTLD_NOW | RTLD_LOCAL;
#if !defined(__SANITIZE_ADDRESS__)
    if (deep) {
        flags |= RTLD_DEEPBIND;
    }
#else
    static_cast<void>(deep);
#endif
    return dlopen(path.c_str(), flags);
}

void* symbolOf(void* library, const char* name)
{
    return dlsym(library, name);
}

void* loadedSymbol(const char*, const char* name)
{
    return dlsym(RTLD_DEFAULT, name);
}
#endif

}  // namespace qelext::record

#include "Library.h"

#include "Utf8.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qelext {

#if defined(_WIN32)
namespace {

// The system's reason for an error, in words and by number: "Windows error 126: The specified
// module could not be found".
std::string systemError(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = length > 0 && text != nullptr ? toUtf8(std::wstring(text, length)) : std::string();
    LocalFree(text);
    // Its sentence's own end and line break give way to the caller's.
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.')) {
        words.pop_back();
    }
    return "Windows error " + std::to_string(error) + (words.empty() ? "" : ": " + words);
}

}  // namespace

void* openLibrary(const std::string& path, ImportSearch search, std::string& problem)
{
    // The search flags need a full path; the library's own folder then serves its imports.
    const std::wstring full = fullPathOf(toWide(path));
    if (full.empty()) {
        problem = systemError(GetLastError());
        return nullptr;
    }
    const DWORD places = search == ImportSearch::ProgramFolder
                             ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                             : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    HMODULE library = LoadLibraryExW(full.c_str(), nullptr, places);
    if (library == nullptr) {
        problem = systemError(GetLastError());
    }
    return reinterpret_cast<void*>(library);
}

void* symbolOf(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

std::string inFolder(const std::string& folder, const std::string& name)
{
    return folder + "\\" + name;
}

std::string folderOfLibraryAt(const void* address)
{
    HMODULE self = nullptr;
    wchar_t path[MAX_PATH];
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &self) == 0 ||
        GetModuleFileNameW(self, path, MAX_PATH) == 0) {
        return ".";
    }
    const std::string file = toUtf8(path);
    return file.substr(0, file.find_last_of("\\/"));
}

void* loadedSymbol(const char* libraryName, const char* name)
{
    HMODULE library = GetModuleHandleW(toWide(libraryName).c_str());
    return library != nullptr ? symbolOf(library, name) : nullptr;
}
#else
// The run path of the program and of the library decide; a client library already loaded by the
// program serves a plug-in whatever its folder holds.
void* openLibrary(const std::string& path, ImportSearch /*search*/, std::string& problem)
{
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        problem = dlerror();
    }
    return library;
}

void* symbolOf(void* library, const char* name)
{
    return dlsym(library, name);
}

void closeLibrary(void* library)
{
    dlclose(library);
}

std::string inFolder(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

std::string folderOfLibraryAt(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return ".";
    }
    const std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

void* loadedSymbol(const char* libraryName, const char* name)
{
    // The library of that name that the process holds, however it came: also one loaded only as
    // a dependency of a library opened with RTLD_LOCAL, which the global scope does not show.
    if (void* library = dlopen(libraryName, RTLD_NOW | RTLD_NOLOAD)) {
        void* symbol = dlsym(library, name);
        dlclose(library);  // only the reference that RTLD_NOLOAD took
        if (symbol != nullptr) {
            return symbol;
        }
    }
    return dlsym(RTLD_DEFAULT, name);
}
#endif

}  // namespace qelext

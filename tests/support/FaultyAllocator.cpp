/*
 * Counts the allocations of the program under test and makes chosen ones fail, so that tests can
 * see how code behaves when memory runs out. A test calls arm(), runs the code, calls disarm(),
 * and then reads fired() and attempted(); live() runs on regardless of arming. Each watched
 * allocation first asks failsNow() and, if it may go ahead, passes its block through counted();
 * each release passes through uncount(). Outside Windows the replaced global operators at the end
 * lead here, while on Windows watchLoadedModules() patches the import tables of the loaded
 * modules.
 */
#include "FaultyAllocator.h"

#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <cstring>
#include <cwchar>
#endif

namespace qelext_test::allocations {

namespace {

bool armed = false;
// Set by the first forced failure and cleared only by arm(), so it can still be read after
// disarm().
bool failed = false;
std::size_t failAt = 0;  // 0: count only
Failure mode = Failure::Once;
std::size_t count = 0;
// Blocks handed out and not yet released, whether armed or not. Signed, because on Windows a block
// allocated before the imports are redirected and freed afterwards is only ever subtracted.
long long outstanding = 0;

// Counts an allocation attempted while armed; true when it is one that must fail.
bool failsNow()
{
    if (!armed) {
        return false;
    }
    ++count;
    // With failAt 3, attempts 1 and 2 succeed and attempt 3 fails; attempt 4 succeeds again under
    // Once but fails under FromThenOn. The count goes up before the test, so the first attempt is
    // number 1 and 0 is free to mean no failure.
    if (failAt != 0 && (count == failAt || (mode == Failure::FromThenOn && count > failAt))) {
        failed = true;
        return true;
    }
    return false;
}

// A null result is no block: counting it would leave the balance one too high, since nothing is
// released for it.
void* counted(void* memory)
{
    if (memory != nullptr) {
        ++outstanding;
    }
    return memory;
}

// Releasing null is allowed and frees nothing, so it must not lower the balance.
void uncount(const void* memory)
{
    if (memory != nullptr) {
        --outstanding;
    }
}

#if defined(_WIN32)
// Every module of Microsoft's ABI links an operator new of its own, which takes its memory from
// the C runtime's malloc: the program's definition reaches no library. So the modules beside the
// program (itself, the plug-in, the client library) have their imports of the runtime's heap
// functions pointed here instead; the runtime's own are called by address.
using Malloc = void*(__cdecl*)(std::size_t);
using Free = void(__cdecl*)(void*);
using AlignedMalloc = void*(__cdecl*)(std::size_t, std::size_t);

struct Heap {
    Malloc malloc;
    Free free;
    AlignedMalloc alignedMalloc;
    Free alignedFree;
};

// Looked up once, on the first use. The watched functions must go through these addresses: the
// program's own import of malloc is redirected too, so a plain call from here would come back to
// watchedMalloc() without end.
const Heap& runtimeHeap()
{
    static const Heap heap = [] {
        const HMODULE runtime = GetModuleHandleW(L"ucrtbase.dll");
        return Heap{
            reinterpret_cast<Malloc>(reinterpret_cast<void*>(GetProcAddress(runtime, "malloc"))),
            reinterpret_cast<Free>(reinterpret_cast<void*>(GetProcAddress(runtime, "free"))),
            reinterpret_cast<AlignedMalloc>(
                reinterpret_cast<void*>(GetProcAddress(runtime, "_aligned_malloc"))),
            reinterpret_cast<Free>(reinterpret_cast<void*>(GetProcAddress(runtime, "_aligned_free")))};
    }();
    return heap;
}

// Null is what malloc returns when memory runs out; the module's own operator new turns it into
// std::bad_alloc.
void* __cdecl watchedMalloc(std::size_t size)
{
    return failsNow() ? nullptr : counted(runtimeHeap().malloc(size));
}
void __cdecl watchedFree(void* memory)
{
    uncount(memory);
    runtimeHeap().free(memory);
}
void* __cdecl watchedAlignedMalloc(std::size_t size, std::size_t alignment)
{
    return failsNow() ? nullptr : counted(runtimeHeap().alignedMalloc(size, alignment));
}
// Memory from _aligned_malloc must go back through _aligned_free, not free, hence a second pair of
// functions.
void __cdecl watchedAlignedFree(void* memory)
{
    uncount(memory);
    runtimeHeap().alignedFree(memory);
}

// Points the module's imports of the runtime's heap functions at the watched ones.
void redirectHeapImports(HMODULE module)
{
    const struct {
        const char* name;
        void* function;
    } redirections[] = {
        {"malloc", reinterpret_cast<void*>(&watchedMalloc)},
        {"free", reinterpret_cast<void*>(&watchedFree)},
        {"_aligned_malloc", reinterpret_cast<void*>(&watchedAlignedMalloc)},
        {"_aligned_free", reinterpret_cast<void*>(&watchedAlignedFree)},
    };
    // Offsets in a loaded image are counted in bytes from its base, hence the byte pointer.
    auto* const base = reinterpret_cast<unsigned char*>(module);
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* const headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return;
    }
    // The list of imported libraries has no stored length; an entry whose Name is 0 ends it.
    for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         library->Name != 0; ++library) {
        // The runtime DLL itself, or the API set that Microsoft's own toolchain links against.
        const char* const libraryName = reinterpret_cast<const char*>(base + library->Name);
        // Without OriginalFirstThunk the names of the imports cannot be read, since the loader has
        // overwritten the other table with addresses.
        if ((_stricmp(libraryName, "ucrtbase.dll") != 0 &&
             _stricmp(libraryName, "api-ms-win-crt-heap-l1-1-0.dll") != 0) ||
            library->OriginalFirstThunk == 0) {
            continue;
        }
        // Two parallel tables: one still holds the names, the other the addresses that the module
        // calls through. They must advance together, so that the slot matches the name.
        const auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) {
                continue;
            }
            const auto* imported =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
            for (const auto& redirection : redirections) {
                if (std::strcmp(reinterpret_cast<const char*>(imported->Name), redirection.name) != 0) {
                    continue;
                }
                // The table of addresses may be read-only once loaded, so the page is made
                // writable for the one store and then given back its former protection.
                DWORD protection = 0;
                VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
                slot->u1.Function = reinterpret_cast<decltype(slot->u1.Function)>(redirection.function);
                VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
            }
        }
    }
}
#else
// aligned_alloc wants a size that is a multiple of the alignment. Only called for alignments
// above max_align_t, never 0.
void* alignedAllocate(std::size_t size, std::size_t alignment)
{
    // cppcheck-suppress zerodiv
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocate(std::size_t size, std::size_t alignment)
{
    if (failsNow()) {
        return nullptr;
    }
    // operator new must return a real pointer for size 0 as well, while malloc(0) may return null,
    // which would pass for a failure.
    if (size == 0) {
        size = 1;
    }
    // Callers without an alignment pass 0 and get malloc. Larger alignments have the size rounded
    // up: 40 bytes at alignment 32 become (40 + 31) / 32 * 32 = 64.
    return counted(alignment > alignof(std::max_align_t) ? alignedAllocate(size, alignment)
                                                         : std::malloc(size));
}

// Memory from malloc and from aligned_alloc both go back through free, so one function serves
// every form of delete.
void release(void* memory)
{
    uncount(memory);
    std::free(memory);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* memory = allocate(size, alignment);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}
#endif

}  // namespace

// Starts a new count but leaves the balance of live blocks alone. With n = 0 nothing fails, and
// attempted() then tells how many attempts there were to fail one by one.
void arm(std::size_t n, Failure failure)
{
    armed = true;
    failed = false;
    failAt = n;
    mode = failure;
    count = 0;
}

// Leaves the count and the failed flag as they are, for reading afterwards.
void disarm()
{
    armed = false;
}
bool fired()
{
    return failed;
}
std::size_t attempted()
{
    return count;
}
// Not reset by arm(), so a leak shows as the difference between two readings, not as the value
// itself.
long long live()
{
    return outstanding;
}

#if defined(_WIN32)
// Reaches only modules already loaded when it is called, so the plug-in has to be loaded first.
void watchLoadedModules()
{
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    const wchar_t* const programName = std::wcsrchr(program, L'\\');
    if (length == 0 || length == MAX_PATH || programName == nullptr) {
        return;
    }
    // The length of the folder with its closing backslash: for C:\t\run.exe it is 4 + 1 = 5.
    // C:\t\a.dll then matches, while C:\t\sub\b.dll is passed over for the further backslash after
    // the prefix.
    const std::size_t folder = static_cast<std::size_t>(programName - program) + 1;
    HMODULE modules[512];
    DWORD bytes = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) {
        return;
    }
    // The byte count reported is the room needed for all modules, which may exceed the array,
    // hence the second bound.
    for (std::size_t i = 0; i < bytes / sizeof(HMODULE) && i < sizeof modules / sizeof(HMODULE); ++i) {
        wchar_t path[MAX_PATH];
        const DWORD pathLength = GetModuleFileNameW(modules[i], path, MAX_PATH);
        if (pathLength > folder && pathLength < MAX_PATH && _wcsnicmp(path, program, folder) == 0 &&
            std::wcschr(path + folder, L'\\') == nullptr) {
            redirectHeapImports(modules[i]);
        }
    }
}
#else
void watchLoadedModules() {}
#endif

}  // namespace qelext_test::allocations

#if !defined(_WIN32)
using qelext_test::allocations::allocate;
using qelext_test::allocations::allocateOrThrow;
using qelext_test::allocations::release;

void* operator new(std::size_t size)
{
    return allocateOrThrow(size, 0);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
// The nothrow forms report a failure, forced or real, as null instead of an exception.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, 0);
}
void operator delete(void* memory) noexcept
{
    release(memory);
}
void operator delete[](void* memory) noexcept
{
    release(memory);
}
// The size and alignment that some forms of delete receive are not needed, as free finds the block
// from its address alone.
void operator delete(void* memory, std::size_t) noexcept
{
    release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    release(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept
{
    release(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept
{
    release(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    release(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    release(memory);
}
// Called when a constructor throws inside a nothrow new expression; without it that block would
// not leave the balance through release() directly.
void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    release(memory);
}
#endif

// The global allocation functions of every module, on the C runtime's heap, so that memory
// allocated in one module can be freed in another.
#include <malloc.h>
#include <stdlib.h>
#include <new>

// Gives the module its operators new and delete in two families: the plain forms take blocks from
// malloc and return them with free, while the forms with std::align_val_t pair _aligned_malloc
// with _aligned_free. A block must go back through its own family, since an aligned address need
// not be the start of the underlying heap block. In each family the throwing scalar form holds the
// allocation loop, and the array and nothrow forms lead to it. When the heap has nothing to give,
// the loop has _callnewh run the installed new handler before it tries again.
extern "C" _ACRTIMP int __cdecl _callnewh(size_t size);

namespace std {
nothrow_t const nothrow{};
}

void* __cdecl operator new(size_t size)
{
    for (;;) {
        // A request for 0 bytes asks for 1, so that it too yields a block of its own and null can
        // only mean failure.
        if (void* block = malloc(size == 0 ? 1 : size)) {
            return block;
        }
        // Non-zero means a handler ran and may have released memory, so the loop tries again; zero
        // ends it. A handler can also leave the loop by throwing.
        if (_callnewh(size) == 0) {
            throw std::bad_alloc();
        }
    }
}

void* __cdecl operator new(size_t size, std::nothrow_t const&) noexcept
{
    // Catches everything, not just bad_alloc: a new handler may throw another type, which would
    // end the process if it left a noexcept function.
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* __cdecl operator new[](size_t size)
{
    return operator new(size);
}

void* __cdecl operator new[](size_t size, std::nothrow_t const& tag) noexcept
{
    return operator new(size, tag);
}

void __cdecl operator delete(void* block) noexcept
{
    free(block);
}

void __cdecl operator delete(void* block, std::nothrow_t const&) noexcept
{
    free(block);
}

void __cdecl operator delete[](void* block) noexcept
{
    free(block);
}

void __cdecl operator delete[](void* block, std::nothrow_t const&) noexcept
{
    free(block);
}

// The size goes unused, as the heap keeps the size of each block itself.
void __cdecl operator delete(void* block, size_t) noexcept
{
    free(block);
}

void __cdecl operator delete[](void* block, size_t) noexcept
{
    free(block);
}

void* __cdecl operator new(size_t size, std::align_val_t alignment)
{
    for (;;) {
        if (void* block = _aligned_malloc(size == 0 ? 1 : size, static_cast<size_t>(alignment))) {
            return block;
        }
        if (_callnewh(size) == 0) {
            throw std::bad_alloc();
        }
    }
}

void* __cdecl operator new(size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept
{
    try {
        return operator new(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

void* __cdecl operator new[](size_t size, std::align_val_t alignment)
{
    return operator new(size, alignment);
}

void* __cdecl operator new[](size_t size, std::align_val_t alignment, std::nothrow_t const& tag) noexcept
{
    return operator new(size, alignment, tag);
}

// The alignment is not needed here: _aligned_free finds the underlying block from the address
// alone.
void __cdecl operator delete(void* block, std::align_val_t) noexcept
{
    _aligned_free(block);
}

void __cdecl operator delete(void* block, std::align_val_t, std::nothrow_t const&) noexcept
{
    _aligned_free(block);
}

void __cdecl operator delete[](void* block, std::align_val_t) noexcept
{
    _aligned_free(block);
}

void __cdecl operator delete[](void* block, std::align_val_t, std::nothrow_t const&) noexcept
{
    _aligned_free(block);
}

void __cdecl operator delete(void* block, size_t, std::align_val_t) noexcept
{
    _aligned_free(block);
}

void __cdecl operator delete[](void* block, size_t, std::align_val_t) noexcept
{
    _aligned_free(block);
}

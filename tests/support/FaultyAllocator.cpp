#include "FaultyAllocator.h"

#include <cstdlib>
#include <new>

namespace qelext_test::allocations {

namespace {

bool armed = false;
bool failed = false;
std::size_t failAt = 0;  // 0: count only
Failure mode = Failure::Once;
std::size_t count = 0;
long long outstanding = 0;

// aligned_alloc wants a size that is a multiple of the alignment. Only called for alignments
// above max_align_t, never 0.
void* alignedAllocate(std::size_t size, std::size_t alignment)
{
    // cppcheck-suppress zerodiv
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocate(std::size_t size, std::size_t alignment)
{
    if (armed) {
        ++count;
        if (failAt != 0 && (count == failAt || (mode == Failure::FromThenOn && count > failAt))) {
            failed = true;
            return nullptr;
        }
    }
    if (size == 0) {
        size = 1;
    }
    void* memory =
        alignment > alignof(std::max_align_t) ? alignedAllocate(size, alignment) : std::malloc(size);
    if (memory != nullptr) {
        ++outstanding;
    }
    return memory;
}

void release(void* memory)
{
    if (memory != nullptr) {
        --outstanding;
        std::free(memory);
    }
}

void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* memory = allocate(size, alignment);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

void arm(std::size_t n, Failure failure)
{
    armed = true;
    failed = false;
    failAt = n;
    mode = failure;
    count = 0;
}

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
long long live()
{
    return outstanding;
}

}  // namespace qelext_test::allocations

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
void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    release(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    release(memory);
}

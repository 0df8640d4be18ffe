// The global allocation functions as Microsoft's runtime declares them. Each module defines them
// in its start-up library, on the C runtime's malloc and free, so that every module shares one heap.
#pragma once

#include <vcruntime.h>

#pragma pack(push, _CRT_PACKING)

extern "C++" {

namespace std {
// A distinct type rather than a plain size_t, so that operator delete(void*, size_t) and operator
// delete(void*, std::align_val_t) are separate overloads and a number does not convert to an
// alignment by itself.
enum class align_val_t : size_t {};
struct nothrow_t {
    // Being explicit keeps a bare {} argument from turning into nothrow_t and picking the
    // non-throwing overload.
    explicit nothrow_t() = default;
};
extern nothrow_t const nothrow;
}  // namespace std

[[nodiscard]] void* __cdecl operator new(size_t _Size);
// Reports failure by returning null; being noexcept, it makes the new expression test for null
// before running the constructor. The plain form reports failure by throwing.
[[nodiscard]] void* __cdecl operator new(size_t _Size, std::nothrow_t const&) noexcept;
[[nodiscard]] void* __cdecl operator new[](size_t _Size);
[[nodiscard]] void* __cdecl operator new[](size_t _Size, std::nothrow_t const&) noexcept;
void __cdecl operator delete(void* _Block) noexcept;
// A delete expression does not choose this form; the compiler calls it when a constructor throws
// inside new (std::nothrow).
void __cdecl operator delete(void* _Block, std::nothrow_t const&) noexcept;
void __cdecl operator delete[](void* _Block) noexcept;
void __cdecl operator delete[](void* _Block, std::nothrow_t const&) noexcept;
void __cdecl operator delete(void* _Block, size_t _Size) noexcept;
void __cdecl operator delete[](void* _Block, size_t _Size) noexcept;

// Chosen by the compiler for types aligned beyond the default for new. A block from an aligned
// form must go back through a delete that takes the same alignment.
[[nodiscard]] void* __cdecl operator new(size_t _Size, std::align_val_t _Al);
[[nodiscard]] void* __cdecl operator new(size_t _Size, std::align_val_t _Al, std::nothrow_t const&) noexcept;
[[nodiscard]] void* __cdecl operator new[](size_t _Size, std::align_val_t _Al);
[[nodiscard]] void* __cdecl operator new[](size_t _Size, std::align_val_t _Al,
                                           std::nothrow_t const&) noexcept;
void __cdecl operator delete(void* _Block, std::align_val_t _Al) noexcept;
void __cdecl operator delete(void* _Block, std::align_val_t _Al, std::nothrow_t const&) noexcept;
void __cdecl operator delete[](void* _Block, std::align_val_t _Al) noexcept;
void __cdecl operator delete[](void* _Block, std::align_val_t _Al, std::nothrow_t const&) noexcept;
void __cdecl operator delete(void* _Block, size_t _Size, std::align_val_t _Al) noexcept;
void __cdecl operator delete[](void* _Block, size_t _Size, std::align_val_t _Al) noexcept;

#ifndef __PLACEMENT_NEW_INLINE
#define __PLACEMENT_NEW_INLINE
// Hands back the caller's address without checking its size or alignment; both are the caller's
// duty.
[[nodiscard]] inline void* __cdecl operator new(size_t, void* _Where) noexcept
{
    return _Where;
}
// Runs if a constructor throws during placement new. It frees nothing, because the storage still
// belongs to the caller.
inline void __cdecl operator delete(void*, void*) noexcept {}
#endif

#ifndef __PLACEMENT_VEC_NEW_INLINE
#define __PLACEMENT_VEC_NEW_INLINE
[[nodiscard]] inline void* __cdecl operator new[](size_t, void* _Where) noexcept
{
    return _Where;
}
inline void __cdecl operator delete[](void*, void*) noexcept {}
#endif

}  // extern "C++"

#pragma pack(pop)

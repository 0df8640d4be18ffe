// What the C++ library headers expect of the compiler's runtime header, on top of Wine's C runtime
// declarations, with the layouts of Microsoft's runtime on x86.
#pragma once

#include <corecrt.h>
#include <stdarg.h>
#include <stddef.h>

#define _VCRUNTIME_H
// The headers that declare runtime types push this packing, so their layouts stay the same even if
// the including code has set a tighter one.
#define _CRT_PACKING 8
#define _HAS_EXCEPTIONS 1

#define _CRT_STRINGIZE_(x) #x
// The extra step lets the argument expand before # applies: _CRT_STRINGIZE(_CRT_PACKING) gives
// "8", while _CRT_STRINGIZE_(_CRT_PACKING) gives "_CRT_PACKING". The wide and concatenating pairs
// below work the same way.
#define _CRT_STRINGIZE(x) _CRT_STRINGIZE_(x)
#define _CRT_WIDE_(s) L##s
#define _CRT_WIDE(s) _CRT_WIDE_(s)
#define _CRT_CONCATENATE_(a, b) a##b
#define _CRT_CONCATENATE(a, b) _CRT_CONCATENATE_(a, b)
#define _CRT_UNPARENTHESIZE_(...) __VA_ARGS__
// Strips one pair of parentheses by letting them serve as the inner macro's argument list:
// _CRT_UNPARENTHESIZE((a, b)) becomes _CRT_UNPARENTHESIZE_ (a, b), then a, b.
#define _CRT_UNPARENTHESIZE(...) _CRT_UNPARENTHESIZE_ __VA_ARGS__

#ifdef __cplusplus
#define _CRT_BEGIN_C_HEADER extern "C" {
#define _CRT_END_C_HEADER }
#else
#define _CRT_BEGIN_C_HEADER
#define _CRT_END_C_HEADER
#endif

#ifndef _VCRTIMP
#define _VCRTIMP __declspec(dllimport)
#endif
#ifndef _CRTIMP2
#define _CRTIMP2 __declspec(dllimport)
#endif
#ifndef __CRTDECL
#define __CRTDECL __cdecl
#endif
#ifndef _VCRT_NOALIAS
#define _VCRT_NOALIAS __declspec(noalias)
#endif
#ifndef _VCRT_RESTRICT
#define _VCRT_RESTRICT __declspec(restrict)
#endif
#ifndef _VCRT_ALLOCATOR
#define _VCRT_ALLOCATOR __declspec(allocator)
#endif
#ifndef _CRTALLOCATOR
#define _CRTALLOCATOR __declspec(allocator)
#endif
#ifndef _CRTRESTRICT
#define _CRTRESTRICT __declspec(restrict)
#endif
#ifndef _CRT_ALIGN
#define _CRT_ALIGN(x) __declspec(align(x))
#endif
#ifndef _CRT_GUARDOVERFLOW
#define _CRT_GUARDOVERFLOW
#endif
#ifndef _CRT_HYBRIDPATCHABLE
#define _CRT_HYBRIDPATCHABLE
#endif
#ifndef _CRT_SECURE_CPP_NOTHROW
#define _CRT_SECURE_CPP_NOTHROW throw()
#endif
#ifndef _CONST_RETURN
#define _CONST_RETURN const
#endif
#ifndef _CRT_DEPRECATE_TEXT
#define _CRT_DEPRECATE_TEXT(text) __declspec(deprecated(text))
#endif
#ifndef _CRT_INSECURE_DEPRECATE
#define _CRT_INSECURE_DEPRECATE(replacement)
#endif
#ifndef _CRT_INSECURE_DEPRECATE_MEMORY
#define _CRT_INSECURE_DEPRECATE_MEMORY(replacement)
#endif
#ifndef _VCRUNTIME_DISABLE_WARNINGS
#define _VCRUNTIME_DISABLE_WARNINGS
#define _VCRUNTIME_RESTORE_WARNINGS
#endif
#ifndef _UCRT_DISABLE_CLANG_WARNINGS
#define _UCRT_DISABLE_CLANG_WARNINGS
#define _UCRT_RESTORE_CLANG_WARNINGS
#endif
#ifndef _CRT_BEGIN_C_HEADER
#define _CRT_BEGIN_C_HEADER
#endif

// The language mode, as Microsoft's compiler reports it.
#ifdef _MSVC_LANG
#define _STL_LANG _MSVC_LANG
#else
#define _STL_LANG __cplusplus
#endif
#ifndef _HAS_CXX17
#if _STL_LANG > 201402L
// The comparisons are strict, so a mode counts as soon as the value passes the previous
// standard's. With 201703L, _HAS_CXX17 is 1 and _HAS_CXX20 is 0, as 201703 is not greater than
// itself; with 202002L, _HAS_CXX20 is 1 and _HAS_CXX23 is 0.
#define _HAS_CXX17 1
#else
#define _HAS_CXX17 0
#endif
#endif
#ifndef _HAS_CXX20
#if _HAS_CXX17 && _STL_LANG > 201703L
// Requiring the earlier mode as well means that a build which sets _HAS_CXX17 to 0 beforehand also
// gets 0 here, and then for _HAS_CXX23.
#define _HAS_CXX20 1
#else
#define _HAS_CXX20 0
#endif
#endif
#ifndef _HAS_CXX23
#if _HAS_CXX20 && _STL_LANG > 202002L
#define _HAS_CXX23 1
#else
#define _HAS_CXX23 0
#endif
#endif
#undef _STL_LANG

#ifndef _HAS_NODISCARD
#define _HAS_NODISCARD 1
#endif
#ifndef _NODISCARD
#define _NODISCARD [[nodiscard]]
#endif

typedef bool __vcrt_bool;

#define __CLR_OR_THIS_CALL
#define __CLRCALL_OR_CDECL __cdecl
#define __CLRCALL_PURE_OR_CDECL __cdecl
#define __CLRCALL_PURE_OR_STDCALL __stdcall
// Follows whatever _CRTIMP2 is at the point of use, as _MRTIMP2 does, so a build that predefines
// _CRTIMP2 changes these too. The _IMPORT names below are fixed to dllimport.
#define _CRTIMP2_PURE _CRTIMP2
#define _CRTIMP2_PURE_IMPORT __declspec(dllimport)
#define _CRTIMP2_IMPORT __declspec(dllimport)
#define _CRTDATA2_IMPORT __declspec(dllimport)
#define _CRTIMP_PURE
#define _CRT_SATELLITE_1 __declspec(dllimport)
#define _CRT_SATELLITE_2 __declspec(dllimport)
#define _CRT_SATELLITE_CODECVT_IDS __declspec(dllimport)
#define _CRT_SATELLITE_CODECVT_IDS_NOIMPORT
#define _MRTIMP2 _CRTIMP2
#define _PGLOBAL

// The conversion state of Microsoft's runtime: 8 bytes.
#ifndef _MBSTATET_DEFINED
#define _MBSTATET_DEFINED
// The field order and widths are binary interface: 4 + 2 + 2 bytes, since unsigned long has 32
// bits on Windows. The guard macro keeps a second header from defining the type again.
typedef struct _Mbstatet {
    unsigned long _Wchar;
    unsigned short _Byte;
    unsigned short _State;
} _Mbstatet;
#endif

#ifndef _CRT_USE_BUILTIN_OFFSETOF
#define _CRT_USE_BUILTIN_OFFSETOF
#endif

_CRT_BEGIN_C_HEADER
extern uintptr_t __security_cookie;
// The start-up code calls this before the initialisers. A function that saved the old cookie on
// entry and checked it after this call would see a mismatch, which is why the entry points are
// marked safebuffers.
void __cdecl __security_init_cookie(void);
// The compiler emits calls to this at the end of functions with protected buffers. On x86,
// __fastcall passes the cookie in ecx, so the convention must stay as it is.
void __fastcall __security_check_cookie(uintptr_t cookie);
__declspec(noreturn) void __cdecl __report_gsfailure(uintptr_t cookie);
_CRT_END_C_HEADER

_CRT_BEGIN_C_HEADER
__declspec(noreturn) _ACRTIMP void __cdecl _invalid_parameter_noinfo_noreturn(void);
_CRT_END_C_HEADER
#ifndef _CRT_SECURE_INVALID_PARAMETER
#define _CRT_SECURE_INVALID_PARAMETER(expression) ::_invalid_parameter_noinfo_noreturn()
#endif

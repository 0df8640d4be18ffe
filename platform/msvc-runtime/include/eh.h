// eh.h as Microsoft's runtime declares it: Wine's declares terminate and its neighbours with C++
// linkage, which no DLL exports (ucrtbase exports them by their C names), so that std::terminate,
// which std::thread calls, could not link. Stands in for Wine's header as a whole.
#pragma once
#define __WINE_EH_H

#include <corecrt.h>

#ifndef __cplusplus
#error "eh.h is meant only for C++ applications"
#endif

struct _EXCEPTION_POINTERS;

typedef void(__cdecl* terminate_handler)(void);
typedef void(__cdecl* terminate_function)(void);
typedef void(__cdecl* unexpected_handler)(void);
typedef void(__cdecl* unexpected_function)(void);
typedef void(__cdecl* _se_translator_function)(unsigned int code, struct _EXCEPTION_POINTERS* info);

extern "C" {
_ACRTIMP terminate_function __cdecl set_terminate(terminate_function func);
_ACRTIMP unexpected_function __cdecl set_unexpected(unexpected_function func);
_ACRTIMP _se_translator_function __cdecl set_se_translator(_se_translator_function func);
_ACRTIMP __declspec(noreturn) void __cdecl terminate(void);
_ACRTIMP __declspec(noreturn) void __cdecl unexpected(void);
_ACRTIMP terminate_handler __cdecl _get_terminate(void);
_ACRTIMP unexpected_handler __cdecl _get_unexpected(void);
}

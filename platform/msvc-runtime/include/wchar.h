// Wine's wchar.h, with the C99 declarations that the C++ library names and Wine leaves out.
#pragma once

#include_next <wchar.h>

extern "C" {
_ACRTIMP int __cdecl fwide(FILE* _Stream, int _Mode);
_ACRTIMP int __cdecl mbsinit(mbstate_t const* _State);
_ACRTIMP int __cdecl vfwscanf(FILE* _Stream, wchar_t const* _Format, va_list _Args);
_ACRTIMP int __cdecl vswscanf(wchar_t const* _Buffer, wchar_t const* _Format, va_list _Args);
_ACRTIMP int __cdecl vwscanf(wchar_t const* _Format, va_list _Args);
_ACRTIMP long double __cdecl wcstold(wchar_t const* _String, wchar_t** _End);
}

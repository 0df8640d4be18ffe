// Wine's stdio.h, with the C99 declarations that the C++ library names and Wine leaves out.
#pragma once

#include_next <stdio.h>

extern "C" {
_ACRTIMP int __cdecl vfscanf(FILE* _Stream, char const* _Format, va_list _Args);
_ACRTIMP int __cdecl vscanf(char const* _Format, va_list _Args);
_ACRTIMP int __cdecl vsscanf(char const* _Buffer, char const* _Format, va_list _Args);
// What the C++ library's file streams read a FILE's buffer through.
_ACRTIMP errno_t __cdecl _get_stream_buffer_pointers(FILE* _Stream, char*** _Base, char*** _Pointer,
                                                     int** _Count);
}

// Wine's stdlib.h, with the declarations that the C++ library names and Wine leaves out.
#pragma once

#include <errno.h>
#include <math.h>
#include_next <stdlib.h>

extern "C" {
_ACRTIMP int __cdecl at_quick_exit(void(__cdecl* _Function)(void));
__declspec(noreturn) _ACRTIMP void __cdecl quick_exit(int _Code);
_ACRTIMP unsigned int __cdecl _set_abort_behavior(unsigned int _Flags, unsigned int _Mask);
// CLI11 reads the environment with it.
_ACRTIMP errno_t __cdecl _dupenv_s(char** _Buffer, size_t* _BufferCount, const char* _VarName);
}

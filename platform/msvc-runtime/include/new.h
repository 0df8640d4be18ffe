// Microsoft's new.h: the C runtime's allocation-failure handler, which every module's operator
// new calls through _callnewh. Wine's headers have none.
#pragma once

#include <stddef.h>
#include <new>

extern "C" {
typedef int(__cdecl* _PNH)(size_t);
_ACRTIMP _PNH __cdecl _set_new_handler(_PNH handler);
}

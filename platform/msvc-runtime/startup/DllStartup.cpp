// The entry point of a DLL: initialisers when it is loaded, its own exit table and type-name
// cache when it is unloaded, the module's DllMain in between.
#include <vcruntime_typeinfo.h>

#include "Sections.h"

extern "C" {
int __stdcall DllMain(void* instance, unsigned long reason, void* reserved);

// safebuffers: the cookie changes in here (SecurityCookie.cpp).
__declspec(safebuffers) int __stdcall _DllMainCRTStartup(void* instance, unsigned long reason, void* reserved)
{
    constexpr unsigned long processDetach = 0;
    constexpr unsigned long processAttach = 1;
    if (reason == processAttach) {
        __security_init_cookie();
        if (!qelext_run_initializers()) {
            return 0;
        }
    }
    const int result = DllMain(instance, reason, reserved);
    if (reason == processDetach || (reason == processAttach && result == 0)) {
        qelext_run_module_exit_table();
        __std_type_info_destroy_list(&__type_info_root_node);
    }
    return result;
}
}

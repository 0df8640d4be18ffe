// The entry point of a console program with wmain, which takes its arguments in UTF-16; otherwise
// as in ExeStartup.cpp.
#include <corecrt_startup.h>
#include <stdlib.h>
#include <vcruntime.h>

#include "Sections.h"

extern "C" {
int __cdecl wmain(int argc, wchar_t** argv, wchar_t** envp);

// safebuffers: the cookie changes in here (SecurityCookie.cpp).
__declspec(safebuffers) int __cdecl wmainCRTStartup(void)
{
    __security_init_cookie();
    qelext_use_process_exit_table();
    _set_app_type(_crt_console_app);
    if (_configure_wide_argv(_crt_argv_unexpanded_arguments) != 0 || _initialize_wide_environment() != 0 ||
        !qelext_run_initializers()) {
        _exit(255);
    }
    exit(wmain(*__p___argc(), *__p___wargv(), _get_initial_wide_environment()));
}
}

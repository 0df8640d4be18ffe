// The entry point of a console program with main: arguments and environment from the C runtime,
// the initialisers, main, then exit, which runs the process's exit table. WideExeStartup.cpp is
// the same for wmain; each is its own object, so that a program links the one it needs.
#include <corecrt_startup.h>
#include <stdlib.h>
#include <vcruntime.h>

#include "Sections.h"

extern "C" {
int __cdecl main(int argc, char** argv, char** envp);

// safebuffers: the cookie changes in here (SecurityCookie.cpp).
__declspec(safebuffers) int __cdecl mainCRTStartup(void)
{
    __security_init_cookie();
    qelext_use_process_exit_table();
    _set_app_type(_crt_console_app);
    if (_configure_narrow_argv(_crt_argv_unexpanded_arguments) != 0 ||
        _initialize_narrow_environment() != 0 || !qelext_run_initializers()) {
        _exit(255);
    }
    exit(main(*__p___argc(), *__p___argv(), _get_initial_narrow_environment()));
}
}

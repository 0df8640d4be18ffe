// What every module links statically from its runtime: the bounds of the initialiser tables that
// the compiler fills, and the module's own table of functions to run at exit.
#pragma once

extern "C" {
typedef void(__cdecl* _PVFV)(void);
typedef int(__cdecl* _PIFV)(void);

// The C initialisers (returning non-zero on failure) and the C++ dynamic initialisers, in the
// order the linker sorts their sections.
extern _PIFV __xi_a[];
extern _PIFV __xi_z[];
extern _PVFV __xc_a[];
extern _PVFV __xc_z[];

void __cdecl _initterm(_PVFV* first, _PVFV* last);
int __cdecl _initterm_e(_PIFV* first, _PIFV* last);

// Runs the initialisers; false when one of the C initialisers failed.
bool qelext_run_initializers(void);

// Makes atexit and _onexit register with the process (an executable) instead of with this
// module's own table (a DLL, whose functions run when it unloads).
void qelext_use_process_exit_table(void);
// Runs and empties this module's table (a DLL unloading).
void qelext_run_module_exit_table(void);
}

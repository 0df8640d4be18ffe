#include "Sections.h"

#include <corecrt_startup.h>
#include <stdlib.h>

// The linker sorts sections of one name by the text after '$', so these markers bound what the
// compiler places in .CRT$XCU and .CRT$XIU.
#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)

static _onexit_table_t moduleExitTable;
static bool processExitTable = false;

extern "C" {
__declspec(allocate(".CRT$XIA")) _PIFV __xi_a[] = {nullptr};
__declspec(allocate(".CRT$XIZ")) _PIFV __xi_z[] = {nullptr};
__declspec(allocate(".CRT$XCA")) _PVFV __xc_a[] = {nullptr};
__declspec(allocate(".CRT$XCZ")) _PVFV __xc_z[] = {nullptr};

bool qelext_run_initializers(void)
{
    if (_initialize_onexit_table(&moduleExitTable) != 0) {
        return false;
    }
    if (_initterm_e(__xi_a, __xi_z) != 0) {
        return false;
    }
    _initterm(__xc_a, __xc_z);
    return true;
}

void qelext_use_process_exit_table(void)
{
    processExitTable = true;
}

void qelext_run_module_exit_table(void)
{
    _execute_onexit_table(&moduleExitTable);
}

_onexit_t __cdecl _onexit(_onexit_t function)
{
    if (processExitTable) {
        return _crt_atexit(reinterpret_cast<_PVFV>(function)) == 0 ? function : nullptr;
    }
    return _register_onexit_function(&moduleExitTable, function) == 0 ? function : nullptr;
}

int __cdecl atexit(_PVFV function)
{
    return _onexit(reinterpret_cast<_onexit_t>(function)) == nullptr ? -1 : 0;
}

// Referenced by every object that uses floating point.
int _fltused = 0x9875;
}

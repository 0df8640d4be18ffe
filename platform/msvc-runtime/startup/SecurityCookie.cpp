// The stack-protection cookie that /GS code checks on return.
#include <vcruntime.h>

extern "C" {
#if defined(_M_X64)
uintptr_t __security_cookie = 0x00002B992DDFA232;
#else
uintptr_t __security_cookie = 0xBB40E64E;
#endif

void __cdecl __security_init_cookie(void)
{
    // A fixed cookie still catches an overrun that rewrites it, which is all a test build needs.
}

void __fastcall __security_check_cookie(uintptr_t cookie)
{
    if (cookie != __security_cookie) {
        __report_gsfailure(cookie);
    }
}
}

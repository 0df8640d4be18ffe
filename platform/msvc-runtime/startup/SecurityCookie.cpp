// The stack-protection cookie that /GS code checks on return, and what ends the process when a
// check fails.
#include <vcruntime.h>
#include <windows.h>

extern "C" {
// The value every image carries in the file. The loader replaces it when the load configuration
// names the cookie (LoadConfig.cpp); __security_init_cookie derives one when nobody has.
#if defined(_M_X64)
constexpr uintptr_t kDefaultCookie = 0x00002B992DDFA232;
#else
constexpr uintptr_t kDefaultCookie = 0xBB40E64E;
#endif
uintptr_t __security_cookie = kDefaultCookie;

// No cookie check in here: the cookie changes while it runs, and a check on the way out would
// compare the new cookie with the old one. Its callers keep none either.
__declspec(safebuffers) void __cdecl __security_init_cookie(void)
{
    if (__security_cookie != kDefaultCookie) {
        return;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    // What differs between two starts of one program, mixed so that each part moves every bit.
    unsigned long long mixed =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) ^ now.dwLowDateTime;
    mixed ^= static_cast<unsigned long long>(GetCurrentProcessId()) << 16;
    mixed ^= static_cast<unsigned long long>(GetCurrentThreadId()) << 40;
    mixed ^= static_cast<unsigned long long>(counter.QuadPart) * 0x9E3779B97F4A7C15ULL;
    mixed ^= reinterpret_cast<uintptr_t>(&now);  // where the stack lies, which ASLR moves
    mixed ^= mixed >> 29;
    mixed *= 0xBF58476D1CE4E5B9ULL;
    mixed ^= mixed >> 32;
#if defined(_M_X64)
    // The top 16 bits stay clear, as every 64-bit cookie's do, so that it is never a valid address.
    uintptr_t cookie = static_cast<uintptr_t>(mixed & 0x0000FFFFFFFFFFFFULL);
#else
    uintptr_t cookie = static_cast<uintptr_t>(mixed ^ (mixed >> 32));
#endif
    if (cookie == kDefaultCookie || cookie == 0) {
        cookie = kDefaultCookie + 1;
    }
    __security_cookie = cookie;
}

void __fastcall __security_check_cookie(uintptr_t cookie)
{
    if (cookie != __security_cookie) {
        __report_gsfailure(cookie);
    }
}

// The stack is overrun: end the process at once, as the system does for a fast failure, with no
// handler, no unwinding and no library code that could run on the damaged stack.
__declspec(noreturn) void __cdecl __report_gsfailure(uintptr_t /*cookie*/)
{
    __fastfail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE);
}
}

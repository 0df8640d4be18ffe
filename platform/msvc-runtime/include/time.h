// Wine's time.h, with the C11 time span that the C++ library names and Wine leaves out; time_t
// is 64 bits, so timespec_get is the runtime's 64-bit one.
#pragma once

#include_next <time.h>

extern "C" {
#ifndef _CRT_TIMESPEC_DEFINED
#define _CRT_TIMESPEC_DEFINED
struct timespec {
    time_t tv_sec;
    long tv_nsec;
};
struct _timespec64 {
    __time64_t tv_sec;
    long tv_nsec;
};
#endif
#ifndef TIME_UTC
#define TIME_UTC 1
#endif
_ACRTIMP errno_t __cdecl _localtime64_s(struct tm* _Tm, __time64_t const* _Time);
_ACRTIMP errno_t __cdecl _gmtime64_s(struct tm* _Tm, __time64_t const* _Time);
inline errno_t __cdecl localtime_s(struct tm* const _Tm, time_t const* const _Time)
{
    return _localtime64_s(_Tm, _Time);
}
inline errno_t __cdecl gmtime_s(struct tm* const _Tm, time_t const* const _Time)
{
    return _gmtime64_s(_Tm, _Time);
}
_ACRTIMP int __cdecl _timespec64_get(struct _timespec64* _Ts, int _Base);
inline int __cdecl timespec_get(struct timespec* const _Ts, int const _Base)
{
    return _timespec64_get(reinterpret_cast<struct _timespec64*>(_Ts), _Base);
}
}

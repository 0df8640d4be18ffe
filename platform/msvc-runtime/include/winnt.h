// Wine's winnt.h defines the 64-bit interlocked functions itself on x86, and the 128-bit exchange
// on x86-64, where clang-cl already has them built in: its definitions are renamed out of the
// way, and the built-ins stay.
#pragma once

#define _InterlockedAnd64 qelext_wine_InterlockedAnd64
#define _InterlockedCompareExchange128 qelext_wine_InterlockedCompareExchange128
#define _InterlockedCompareExchangePointer qelext_wine_InterlockedCompareExchangePointer
#define _InterlockedDecrement64 qelext_wine_InterlockedDecrement64
#define _InterlockedExchangeAdd64 qelext_wine_InterlockedExchangeAdd64
#define _InterlockedExchangePointer qelext_wine_InterlockedExchangePointer
#define _InterlockedIncrement64 qelext_wine_InterlockedIncrement64
#define _InterlockedOr64 qelext_wine_InterlockedOr64
#define _InterlockedXor64 qelext_wine_InterlockedXor64
#include_next <winnt.h>
#undef _InterlockedAnd64
#undef _InterlockedCompareExchange128
#undef _InterlockedCompareExchangePointer
#undef _InterlockedDecrement64
#undef _InterlockedExchangeAdd64
#undef _InterlockedExchangePointer
#undef _InterlockedIncrement64
#undef _InterlockedOr64
#undef _InterlockedXor64

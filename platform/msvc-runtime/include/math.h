// Wine's math.h, with what the C++ library names and Wine leaves out. long double is double under
// Microsoft's ABI, so its functions are the double ones.
#pragma once

#include_next <math.h>

extern "C" {
// These are only declared: the runtime library defines them, and C linkage makes the linker look
// for their plain names. The double forms must come before the long double wrappers below, which
// call erfc, fma, nan and nexttoward.
_ACRTIMP double __cdecl erfc(double _X);
_ACRTIMP float __cdecl erfcf(float _X);
_ACRTIMP double __cdecl fma(double _X, double _Y, double _Z);
_ACRTIMP float __cdecl fmaf(float _X, float _Y, float _Z);
_ACRTIMP double __cdecl nan(char const* _Tag);
_ACRTIMP float __cdecl nanf(char const* _Tag);
_ACRTIMP double __cdecl nexttoward(double _X, long double _Y);
_ACRTIMP float __cdecl nexttowardf(float _X, long double _Y);
// <cmath> brings both names into std, so they have to exist at global scope.
typedef float float_t;
typedef double double_t;
}

// Microsoft's math.h makes the classification macros C++ templates, which <cmath> then names.
#undef fpclassify
#undef signbit
#undef isinf
#undef isnan
#undef isnormal
#undef isfinite

extern "C++" {
// A template cannot have C linkage, so the extern "C++" block keeps these valid even when the
// header is included inside an extern "C" block. The cast to double also lets integers in.
template <class _Ty>
int fpclassify(_Ty _X) noexcept
{
    // The builtin returns one of its first five arguments by position, so their order must stay as
    // it is: a zero gives the fifth, FP_ZERO.
    return __builtin_fpclassify(FP_NAN, FP_INFINITE, FP_NORMAL, FP_SUBNORMAL, FP_ZERO,
                                static_cast<double>(_X));
}
template <class _Ty>
bool signbit(_Ty _X) noexcept
{
    // Reads the sign itself and does not compare with zero, so -0.0 gives true although -0.0 < 0
    // is false.
    return __builtin_signbit(static_cast<double>(_X));
}
template <class _Ty>
bool isinf(_Ty _X) noexcept
{
    // True for both infinities; the conversion to bool drops any sign the builtin's int may carry.
    return __builtin_isinf(static_cast<double>(_X));
}
template <class _Ty>
bool isnan(_Ty _X) noexcept
{
    // Widening a float keeps a NaN a NaN, so the cast does not change the answer.
    return __builtin_isnan(static_cast<double>(_X));
}
template <class _Ty>
bool isnormal(_Ty _X) noexcept
{
    return __builtin_isnormal(static_cast<double>(_X));
}
template <class _Ty>
bool isfinite(_Ty _X) noexcept
{
    // Zero counts as finite. For a floating-point value exactly one of isfinite, isinf and isnan
    // is true.
    return __builtin_isfinite(static_cast<double>(_X));
}

// From here on the long double functions are defined inline on top of the double ones. As both
// types have the same format, the casts and the returns change the type but not the value.
inline long double __cdecl nanl(char const* _Tag) noexcept
{
    return nan(_Tag);
}
inline long double __cdecl acosl(long double _X) noexcept
{
    // The cast makes the argument exactly double, so the call binds to the double function even
    // where a long double overload is in view; an overload that itself calls acosl would otherwise
    // recurse without end. The same holds for the casts in the wrappers below.
    return acos(static_cast<double>(_X));
}
inline long double __cdecl acoshl(long double _X) noexcept
{
    return acosh(static_cast<double>(_X));
}
inline long double __cdecl asinl(long double _X) noexcept
{
    return asin(static_cast<double>(_X));
}
inline long double __cdecl asinhl(long double _X) noexcept
{
    return asinh(static_cast<double>(_X));
}
inline long double __cdecl atanl(long double _X) noexcept
{
    return atan(static_cast<double>(_X));
}
inline long double __cdecl atanhl(long double _X) noexcept
{
    return atanh(static_cast<double>(_X));
}
inline long double __cdecl cbrtl(long double _X) noexcept
{
    return cbrt(static_cast<double>(_X));
}
inline long double __cdecl ceill(long double _X) noexcept
{
    return ceil(static_cast<double>(_X));
}
inline long double __cdecl cosl(long double _X) noexcept
{
    return cos(static_cast<double>(_X));
}
inline long double __cdecl coshl(long double _X) noexcept
{
    return cosh(static_cast<double>(_X));
}
inline long double __cdecl erfl(long double _X) noexcept
{
    return erf(static_cast<double>(_X));
}
inline long double __cdecl erfcl(long double _X) noexcept
{
    // Not written as 1 - erf: for 10 erf rounds to 1 and the difference would be 0, while erfc
    // gives about 2e-45.
    return erfc(static_cast<double>(_X));
}
inline long double __cdecl expl(long double _X) noexcept
{
    return exp(static_cast<double>(_X));
}
inline long double __cdecl exp2l(long double _X) noexcept
{
    return exp2(static_cast<double>(_X));
}
inline long double __cdecl expm1l(long double _X) noexcept
{
    // Calls expm1 and not exp(x) - 1, which loses the digits of a tiny argument: for 1e-20 the
    // subtraction gives 0. log1pl calls log1p for the like reason.
    return expm1(static_cast<double>(_X));
}
inline long double __cdecl fabsl(long double _X) noexcept
{
    return fabs(static_cast<double>(_X));
}
inline long double __cdecl floorl(long double _X) noexcept
{
    return floor(static_cast<double>(_X));
}
inline long double __cdecl lgammal(long double _X) noexcept
{
    // This is the logarithm of the absolute value of gamma, so the sign of gamma is not in the
    // result.
    return lgamma(static_cast<double>(_X));
}
inline long double __cdecl log10l(long double _X) noexcept
{
    return log10(static_cast<double>(_X));
}
inline long double __cdecl log1pl(long double _X) noexcept
{
    return log1p(static_cast<double>(_X));
}
inline long double __cdecl log2l(long double _X) noexcept
{
    return log2(static_cast<double>(_X));
}
inline long double __cdecl logbl(long double _X) noexcept
{
    // Gives the binary exponent as a floating value, 3.0 for 10; ilogbl gives the same exponent as
    // an int.
    return logb(static_cast<double>(_X));
}
inline long double __cdecl logl(long double _X) noexcept
{
    return log(static_cast<double>(_X));
}
inline long double __cdecl nearbyintl(long double _X) noexcept
{
    return nearbyint(static_cast<double>(_X));
}
inline long double __cdecl rintl(long double _X) noexcept
{
    // Rounds by the current rounding mode, where the default sends 2.5 to 2; roundl sends halves
    // away from zero, 2.5 to 3 and -2.5 to -3.
    return rint(static_cast<double>(_X));
}
inline long double __cdecl roundl(long double _X) noexcept
{
    return round(static_cast<double>(_X));
}
inline long double __cdecl sinl(long double _X) noexcept
{
    return sin(static_cast<double>(_X));
}
inline long double __cdecl sinhl(long double _X) noexcept
{
    return sinh(static_cast<double>(_X));
}
inline long double __cdecl sqrtl(long double _X) noexcept
{
    return sqrt(static_cast<double>(_X));
}
inline long double __cdecl tanl(long double _X) noexcept
{
    return tan(static_cast<double>(_X));
}
inline long double __cdecl tanhl(long double _X) noexcept
{
    return tanh(static_cast<double>(_X));
}
inline long double __cdecl tgammal(long double _X) noexcept
{
    return tgamma(static_cast<double>(_X));
}
inline long double __cdecl truncl(long double _X) noexcept
{
    return trunc(static_cast<double>(_X));
}
inline long double __cdecl atan2l(long double _X, long double _Y) noexcept
{
    // The first argument is the ordinate, whatever its name suggests: (1, -1) gives 3π/4, and
    // swapped arguments would give -π/4.
    return atan2(static_cast<double>(_X), static_cast<double>(_Y));
}
inline long double __cdecl copysignl(long double _X, long double _Y) noexcept
{
    // Magnitude comes from the first argument and sign from the second, even from a zero: (3,
    // -0.0) gives -3.
    return copysign(static_cast<double>(_X), static_cast<double>(_Y));
}
inline long double __cdecl fdiml(long double _X, long double _Y) noexcept
{
    return fdim(static_cast<double>(_X), static_cast<double>(_Y));
}
inline long double __cdecl fmaxl(long double _X, long double _Y) noexcept
{
    // A single NaN is passed over and the other argument returned, which a plain comparison would
    // not ensure; fminl does the same.
    return fmax(static_cast<double>(_X), static_cast<double>(_Y));
}
inline long double __cdecl fminl(long double _X, long double _Y) noexcept
{
    return fmin(static_cast<double>(_X), static_cast<double>(_Y));
}
inline long double __cdecl fmodl(long double _X, long double _Y) noexcept
{
    // The quotient is cut towards zero, so the result has the sign of _X: (7, 4) gives 3 and (-7,
    // 4) gives -3. remainderl rounds the quotient to the nearest integer, so its (7, 4) gives -1.
    return fmod(static_cast<double>(_X), static_cast<double>(_Y));
}
inline long double __cdecl hypotl(long double _X, long double _Y) noexcept
{
    return hypot(static_cast<double>(_X), static_cast<double>(_Y));
}
inline long double __cdecl nextafterl(long double _X, long double _Y) noexcept
{
    return nextafter(static_cast<double>(_X), static_cast<double>(_Y));
}
inline long double __cdecl nexttowardl(long double _X, long double _Y) noexcept
{
    // The second cast is undone at the call, since nexttoward takes a long double there; no digits
    // are lost because the formats agree.
    return nexttoward(static_cast<double>(_X), static_cast<double>(_Y));
}
inline long double __cdecl powl(long double _X, long double _Y) noexcept
{
    return pow(static_cast<double>(_X), static_cast<double>(_Y));
}
inline long double __cdecl remainderl(long double _X, long double _Y) noexcept
{
    return remainder(static_cast<double>(_X), static_cast<double>(_Y));
}
inline long double __cdecl fmal(long double _X, long double _Y, long double _Z) noexcept
{
    // fma rounds once, after the addition; _X * _Y + _Z could round twice and differ in the last
    // digit.
    return fma(static_cast<double>(_X), static_cast<double>(_Y), static_cast<double>(_Z));
}
inline long double __cdecl frexpl(long double _X, int* _Exp) noexcept
{
    // Splits into a fraction from 0.5 up to but not including 1 in size and a power of two: 8
    // gives 0.5 with 4 in *_Exp. ldexpl puts them together again.
    return frexp(static_cast<double>(_X), _Exp);
}
inline long double __cdecl ldexpl(long double _X, int _Exp) noexcept
{
    return ldexp(static_cast<double>(_X), _Exp);
}
inline long double __cdecl modfl(long double _X, long double* _Int) noexcept
{
    // modf wants a double*, and long double* is a different type even at the same size, so the
    // whole part goes through a local.
    double _Part;
    // Both parts keep the sign of the argument: -3.25 gives -0.25 here and -3 in _Part.
    double const _Frac = modf(static_cast<double>(_X), &_Part);
    *_Int = _Part;
    return _Frac;
}
inline long double __cdecl remquol(long double _X, long double _Y, int* _Quo) noexcept
{
    // Returns the same remainder as remainderl and stores the low bits of the rounded quotient
    // with its sign: (7, 4) gives -1 and stores 2.
    return remquo(static_cast<double>(_X), static_cast<double>(_Y), _Quo);
}
inline long double __cdecl scalbnl(long double _X, int _N) noexcept
{
    return scalbn(static_cast<double>(_X), _N);
}
inline long double __cdecl scalblnl(long double _X, long _N) noexcept
{
    return scalbln(static_cast<double>(_X), _N);
}
inline int __cdecl ilogbl(long double _X) noexcept
{
    return ilogb(static_cast<double>(_X));
}
// long has 32 bits on Windows, so a value such as 3e9 does not fit; llrintl and llroundl return 64
// bits for those.
inline long __cdecl lrintl(long double _X) noexcept
{
    return lrint(static_cast<double>(_X));
}
inline long __cdecl lroundl(long double _X) noexcept
{
    return lround(static_cast<double>(_X));
}
inline long long __cdecl llrintl(long double _X) noexcept
{
    return llrint(static_cast<double>(_X));
}
inline long long __cdecl llroundl(long double _X) noexcept
{
    return llround(static_cast<double>(_X));
}

// The comparisons pass both arguments on without a cast, so mixed types such as float and double
// meet in the builtin. With a NaN they give false without raising the invalid flag, which the
// operator > may raise.
template <class _Ty1, class _Ty2>
bool isgreater(_Ty1 _X, _Ty2 _Y) noexcept
{
    return __builtin_isgreater(_X, _Y);
}
template <class _Ty1, class _Ty2>
bool isgreaterequal(_Ty1 _X, _Ty2 _Y) noexcept
{
    return __builtin_isgreaterequal(_X, _Y);
}
template <class _Ty1, class _Ty2>
bool isless(_Ty1 _X, _Ty2 _Y) noexcept
{
    return __builtin_isless(_X, _Y);
}
template <class _Ty1, class _Ty2>
bool islessequal(_Ty1 _X, _Ty2 _Y) noexcept
{
    return __builtin_islessequal(_X, _Y);
}
template <class _Ty1, class _Ty2>
bool islessgreater(_Ty1 _X, _Ty2 _Y) noexcept
{
    // Differs from != on a NaN: this gives false where != gives true.
    return __builtin_islessgreater(_X, _Y);
}
template <class _Ty1, class _Ty2>
bool isunordered(_Ty1 _X, _Ty2 _Y) noexcept
{
    // True when either argument is a NaN, the case in which the five comparisons above are all
    // false.
    return __builtin_isunordered(_X, _Y);
}
}

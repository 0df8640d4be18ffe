// What x86 code from Microsoft's compilers calls for 64-bit division and for stack frames larger
// than a page: the runtime links these into every module. Written without 64-bit division, which
// would call them back. x86-64 divides in its registers; its stack probe is in StackProbe.cpp.
#include <vcruntime.h>

#if defined(_M_IX86)

namespace {

unsigned long long divide(unsigned long long dividend, unsigned long long divisor,
                          unsigned long long* remainder)
{
    if ((divisor >> 32) == 0) {
        // Two 32-bit divisions; a zero divisor faults in the first, as a division by zero should.
        unsigned const narrow = static_cast<unsigned>(divisor);
        unsigned high = static_cast<unsigned>(dividend >> 32);
        unsigned const quotientHigh = high / narrow;
        high %= narrow;
        unsigned quotientLow;
        unsigned rest;
        __asm__("divl %4"
                : "=a"(quotientLow), "=d"(rest)
                : "a"(static_cast<unsigned>(dividend)), "d"(high), "rm"(narrow));
        *remainder = rest;
        return (static_cast<unsigned long long>(quotientHigh) << 32) | quotientLow;
    }
    unsigned long long quotient = 0;
    unsigned long long rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = (rest << 1) | ((dividend >> bit) & 1U);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= 1ULL << bit;
        }
    }
    *remainder = rest;
    return quotient;
}

unsigned long long magnitude(long long value)
{
    return value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
}

}  // namespace

extern "C" {

unsigned long long __stdcall qelext_aulldiv(unsigned long long dividend, unsigned long long divisor)
{
    unsigned long long remainder;
    return divide(dividend, divisor, &remainder);
}

unsigned long long __stdcall qelext_aullrem(unsigned long long dividend, unsigned long long divisor)
{
    unsigned long long remainder;
    divide(dividend, divisor, &remainder);
    return remainder;
}

long long __stdcall qelext_alldiv(long long dividend, long long divisor)
{
    unsigned long long remainder;
    unsigned long long const quotient = divide(magnitude(dividend), magnitude(divisor), &remainder);
    return static_cast<long long>((dividend < 0) != (divisor < 0) ? 0ULL - quotient : quotient);
}

long long __stdcall qelext_allrem(long long dividend, long long divisor)
{
    unsigned long long remainder;
    divide(magnitude(dividend), magnitude(divisor), &remainder);
    return static_cast<long long>(dividend < 0 ? 0ULL - remainder : remainder);
}
}

// The helpers take their arguments as __stdcall does but carry undecorated names. __chkstk
// (also _alloca_probe) takes the frame size in eax, touches every page of the new frame from
// the top down, so that the guard page grows the stack in order, and returns with esp lowered by
// that size; every other register is kept.
__asm__(
    ".text\n"
    ".globl __aulldiv\n"
    "__aulldiv:\n"
    "    jmp _qelext_aulldiv@16\n"
    ".globl __aullrem\n"
    "__aullrem:\n"
    "    jmp _qelext_aullrem@16\n"
    ".globl __alldiv\n"
    "__alldiv:\n"
    "    jmp _qelext_alldiv@16\n"
    ".globl __allrem\n"
    "__allrem:\n"
    "    jmp _qelext_allrem@16\n"
    ".globl __chkstk\n"
    ".globl __alloca_probe\n"
    "__chkstk:\n"
    "__alloca_probe:\n"
    "    pushl %ecx\n"
    "    pushl %eax\n"
    "    leal 12(%esp), %ecx\n"
    "1:\n"
    "    cmpl $0x1000, %eax\n"
    "    jb 2f\n"
    "    subl $0x1000, %ecx\n"
    "    testl %ecx, (%ecx)\n"
    "    subl $0x1000, %eax\n"
    "    jmp 1b\n"
    "2:\n"
    "    subl %eax, %ecx\n"
    "    testl %ecx, (%ecx)\n"
    "    movl %esp, %eax\n"
    "    movl %ecx, %esp\n"
    "    pushl 8(%eax)\n"
    "    movl 4(%eax), %ecx\n"
    "    movl (%eax), %eax\n"
    "    ret\n");
#endif

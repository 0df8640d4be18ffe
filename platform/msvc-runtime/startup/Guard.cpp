// What code built with /guard:cf calls before every indirect call: a pointer to a check of the
// target (x86), and at x86-64 a pointer to a dispatcher that checks the target in rax and jumps
// to it. Where the system enforces Control Flow Guard, the loader points them at its own; these
// defaults accept every target. They live in .00cfg, read-only, which the loader alone rewrites.
#include <vcruntime.h>

#pragma section(".00cfg", read)

extern "C" {
void __fastcall qelext_guard_check_icall_nop(uintptr_t /*target*/) {}

__declspec(allocate(".00cfg")) extern void(__fastcall* const __guard_check_icall_fptr)(uintptr_t) =
    qelext_guard_check_icall_nop;

#if defined(_M_X64)
void qelext_guard_dispatch_icall_nop();
__declspec(allocate(".00cfg")) extern void (*const __guard_dispatch_icall_fptr)() =
    qelext_guard_dispatch_icall_nop;
#endif
}

#if defined(_M_X64)
// The target is in rax; the call's arguments are still in their registers and on the stack.
__asm__(
    ".text\n"
    ".globl qelext_guard_dispatch_icall_nop\n"
    ".def qelext_guard_dispatch_icall_nop; .scl 2; .type 32; .endef\n"
    "qelext_guard_dispatch_icall_nop:\n"
    "    jmpq *%rax\n");
#endif

// The stack probe that x86-64 code from Microsoft's compilers calls before it lowers the stack by
// more than a page (x86 has its own in Arithmetic.cpp). It takes the frame size in rax and
// touches every page of the new frame from the top down, so that the guard page grows the stack
// in order; unlike the x86 one it leaves rsp alone, which the caller then lowers itself. Every
// register is kept.
#if defined(_M_X64)
__asm__(
    ".text\n"
    ".globl __chkstk\n"
    ".def __chkstk; .scl 2; .type 32; .endef\n"
    ".seh_proc __chkstk\n"
    "__chkstk:\n"
    "    pushq %rcx\n"
    ".seh_pushreg %rcx\n"
    "    pushq %rax\n"
    ".seh_pushreg %rax\n"
    ".seh_endprologue\n"
    // The caller's stack pointer: above the return address and the two saved registers.
    "    leaq 24(%rsp), %rcx\n"
    "1:\n"
    "    cmpq $0x1000, %rax\n"
    "    jb 2f\n"
    "    subq $0x1000, %rcx\n"
    "    testq %rcx, (%rcx)\n"
    "    subq $0x1000, %rax\n"
    "    jmp 1b\n"
    "2:\n"
    "    subq %rax, %rcx\n"
    "    testq %rcx, (%rcx)\n"
    "    popq %rax\n"
    "    popq %rcx\n"
    "    ret\n"
    ".seh_endproc\n");
#endif

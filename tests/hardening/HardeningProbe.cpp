// A small program built once for each protection that the hardening check holds binaries to,
// each time without that one (by a link option, or by one of the defines below), so that every
// rule of the check is seen to fail. It throws and catches, so that a 32-bit build of Microsoft's
// ABI links an exception frame as every real binary does.
#include <cstdio>
#include <stdexcept>

// Stands where a registered handler stands; never called as one.
extern "C" int probe_handler()
{
    return 1;
}

#if defined(PROBE_WRITABLE_CODE)
// A section that is both writable and executable.
__asm__(".section .wx,\"xw\"\n.byte 0xC3\n.text\n");
#endif

#if defined(PROBE_UNLISTED_HANDLER)
// An exception frame linked through fs:0 by hand, with a handler that no SafeSEH table lists.
extern "C" void probe_link_frame();
__asm__(
    ".text\n"
    ".globl _probe_link_frame\n"
    "_probe_link_frame:\n"
    "    subl $8, %esp\n"
    "    movl $_probe_handler, 4(%esp)\n"
    "    movl %fs:0, %eax\n"
    "    movl %eax, (%esp)\n"
    "    leal (%esp), %eax\n"
    "    movl %eax, %fs:0\n"
    "    movl (%esp), %eax\n"
    "    movl %eax, %fs:0\n"
    "    addl $8, %esp\n"
    "    ret\n");
#endif

#if defined(PROBE_PUSHED_FRAME)
// An exception frame pushed onto the stack and linked as hand-written code does, whose handler the
// check cannot read back.
extern "C" void probe_link_frame();
__asm__(
    ".text\n"
    ".globl _probe_link_frame\n"
    "_probe_link_frame:\n"
    "    pushl $_probe_handler\n"
    "    pushl %fs:0\n"
    "    movl %esp, %eax\n"
    "    movl %eax, %fs:0\n"
    "    popl %fs:0\n"
    "    addl $4, %esp\n"
    "    ret\n");
#endif

int main(int argc, char** /*argv*/)
{
#if defined(PROBE_UNLISTED_HANDLER) || defined(PROBE_PUSHED_FRAME)
    if (argc > 1000) {
        probe_link_frame();
    }
#endif
    try {
        if (argc > 0) {
            throw std::runtime_error("probe");
        }
    } catch (const std::exception& error) {
        std::printf("caught %s\n", error.what());
    }
    return probe_handler() - 1;
}

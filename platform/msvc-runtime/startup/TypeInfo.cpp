// type_info's table of virtual functions, which every type descriptor the compiler emits points
// to, and the module's cache of readable type names.
#include <vcruntime_typeinfo.h>

extern "C" {
// An interlocked singly linked list head: 8 bytes on x86, 16 on x86-64.
struct __type_info_node {
#if defined(_M_X64)
    alignas(16) void* head;
#else
    alignas(8) void* head;
#endif
    unsigned short depth;
    unsigned short sequence;
};
__type_info_node __type_info_root_node = {};
}

type_info::~type_info() noexcept = default;

// The compiler never emits this table itself, since no code constructs a type_info. Its one slot
// is the deleting destructor; type descriptors are static data and are never deleted, so it
// destroys nothing and returns the object: a thiscall taking the deletion flags on x86, the
// object in rcx on x86-64.
#if defined(_M_X64)
__asm__(
    ".section .rdata,\"dr\"\n"
    ".p2align 3\n"
    ".quad 0\n"
    ".globl \"??_7type_info@@6B@\"\n"
    "\"??_7type_info@@6B@\":\n"
    ".quad qelext_type_info_deleting_destructor\n"
    ".text\n"
    ".p2align 4\n"
    "qelext_type_info_deleting_destructor:\n"
    "    movq %rcx, %rax\n"
    "    retq\n");
#else
__asm__(
    ".section .rdata,\"dr\"\n"
    ".p2align 2\n"
    ".long 0\n"
    ".globl \"??_7type_info@@6B@\"\n"
    "\"??_7type_info@@6B@\":\n"
    ".long _qelext_type_info_deleting_destructor\n"
    ".text\n"
    ".p2align 4\n"
    "_qelext_type_info_deleting_destructor:\n"
    "    movl %ecx, %eax\n"
    "    retl $4\n");
#endif

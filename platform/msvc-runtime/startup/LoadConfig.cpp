// The image's load configuration, which the loader reads before any code of the image runs: where
// the stack cookie lies (so that the loader gives it a secret value), the table of the exception
// handlers the image may register (x86, whose exception frames live on the stack; without the
// table the linker marks the image as registering none, and the system's handler validation then
// refuses every handler it does register), and Control Flow Guard's tables and check functions.
//
// Written in assembler: the fields are the addresses of symbols, and some of them are 32 bits wide
// in a 64-bit image, which no C++ constant can hold; a structure that needed code to initialise
// would be no load configuration at all. The linker supplies the __safe_se_handler_* and __guard_*
// symbols (zero where it builds no such table) and checks the fields against them.
//
// A library of its own (qelext_load_config.lib), so that a test can link a program without it.
#if defined(_M_X64)
__asm__(
    ".section .rdata,\"dr\"\n"
    ".globl _load_config_used\n"
    ".p2align 3\n"
    "_load_config_used:\n"
    "    .long 192                          # Size: up to GuardLongJumpTargetCount\n"
    "    .long 0                            # TimeDateStamp\n"
    "    .short 0, 0                        # MajorVersion, MinorVersion\n"
    "    .long 0, 0                         # GlobalFlagsClear, GlobalFlagsSet\n"
    "    .long 0                            # CriticalSectionDefaultTimeout\n"
    "    .quad 0, 0                         # DeCommit thresholds: free block, total free\n"
    "    .quad 0                            # LockPrefixTable\n"
    "    .quad 0, 0                         # MaximumAllocationSize, VirtualMemoryThreshold\n"
    "    .quad 0                            # ProcessAffinityMask\n"
    "    .long 0                            # ProcessHeapFlags\n"
    "    .short 0, 0                        # CSDVersion, DependentLoadFlags\n"
    "    .quad 0                            # EditList\n"
    "    .quad __security_cookie            # SecurityCookie (offset 88)\n"
    "    .quad 0, 0                         # SEHandlerTable, SEHandlerCount: x86 only\n"
    "    .quad __guard_check_icall_fptr     # GuardCFCheckFunctionPointer (112)\n"
    "    .quad __guard_dispatch_icall_fptr  # GuardCFDispatchFunctionPointer\n"
    "    .quad __guard_fids_table           # GuardCFFunctionTable\n"
    "    .quad __guard_fids_count           # GuardCFFunctionCount\n"
    "    .long __guard_flags                # GuardFlags (144)\n"
    "    .short 0, 0                        # CodeIntegrity: Flags, Catalog\n"
    "    .long 0, 0                         # CodeIntegrity: CatalogOffset, Reserved\n"
    "    .quad __guard_iat_table            # GuardAddressTakenIatEntryTable (160)\n"
    "    .quad __guard_iat_count            # GuardAddressTakenIatEntryCount\n"
    "    .quad __guard_longjmp_table        # GuardLongJumpTargetTable\n"
    "    .quad __guard_longjmp_count        # GuardLongJumpTargetCount (184)\n"
    ".text\n");
#else
// C names carry a leading underscore at 32 bits.
__asm__(
    ".section .rdata,\"dr\"\n"
    ".globl __load_config_used\n"
    ".p2align 2\n"
    "__load_config_used:\n"
    "    .long 120                          # Size: up to GuardLongJumpTargetCount\n"
    "    .long 0                            # TimeDateStamp\n"
    "    .short 0, 0                        # MajorVersion, MinorVersion\n"
    "    .long 0, 0                         # GlobalFlagsClear, GlobalFlagsSet\n"
    "    .long 0                            # CriticalSectionDefaultTimeout\n"
    "    .long 0, 0                         # DeCommit thresholds: free block, total free\n"
    "    .long 0                            # LockPrefixTable\n"
    "    .long 0, 0                         # MaximumAllocationSize, VirtualMemoryThreshold\n"
    "    .long 0, 0                         # ProcessHeapFlags, ProcessAffinityMask\n"
    "    .short 0, 0                        # CSDVersion, DependentLoadFlags\n"
    "    .long 0                            # EditList\n"
    "    .long ___security_cookie           # SecurityCookie (offset 60)\n"
    "    .long ___safe_se_handler_table     # SEHandlerTable\n"
    "    .long ___safe_se_handler_count     # SEHandlerCount\n"
    "    .long ___guard_check_icall_fptr    # GuardCFCheckFunctionPointer (72)\n"
    "    .long 0                            # GuardCFDispatchFunctionPointer: x86-64 only\n"
    "    .long ___guard_fids_table          # GuardCFFunctionTable\n"
    "    .long ___guard_fids_count          # GuardCFFunctionCount\n"
    "    .long ___guard_flags               # GuardFlags (88)\n"
    "    .short 0, 0                        # CodeIntegrity: Flags, Catalog\n"
    "    .long 0, 0                         # CodeIntegrity: CatalogOffset, Reserved\n"
    "    .long ___guard_iat_table           # GuardAddressTakenIatEntryTable (104)\n"
    "    .long ___guard_iat_count           # GuardAddressTakenIatEntryCount\n"
    "    .long ___guard_longjmp_table       # GuardLongJumpTargetTable\n"
    "    .long ___guard_longjmp_count       # GuardLongJumpTargetCount (116)\n"
    ".text\n");
#endif

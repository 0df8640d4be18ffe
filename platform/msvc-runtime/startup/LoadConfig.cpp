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
    "    .long 192\n"                          // Size: the fields up to GuardLongJumpTargetCount
    "    .long 0\n"                            // TimeDateStamp
    "    .short 0, 0\n"                        // MajorVersion, MinorVersion
    "    .long 0, 0, 0\n"                      // GlobalFlagsClear, GlobalFlagsSet, CriticalSectionDefaultTimeout
    "    .quad 0, 0, 0, 0, 0, 0\n"             // DeCommit thresholds (2), LockPrefixTable, MaximumAllocationSize,
                                               // VirtualMemoryThreshold, ProcessAffinityMask
    "    .long 0\n"                            // ProcessHeapFlags
    "    .short 0, 0\n"                        // CSDVersion, DependentLoadFlags
    "    .quad 0\n"                            // EditList
    "    .quad __security_cookie\n"            // SecurityCookie (offset 88)
    "    .quad 0, 0\n"                         // SEHandlerTable, SEHandlerCount: x86 only
    "    .quad __guard_check_icall_fptr\n"     // GuardCFCheckFunctionPointer (112)
    "    .quad __guard_dispatch_icall_fptr\n"  // GuardCFDispatchFunctionPointer
    "    .quad __guard_fids_table\n"           // GuardCFFunctionTable
    "    .quad __guard_fids_count\n"           // GuardCFFunctionCount
    "    .long __guard_flags\n"                // GuardFlags (144)
    "    .short 0, 0\n"                        // CodeIntegrity: Flags, Catalog
    "    .long 0, 0\n"                         //                CatalogOffset, Reserved
    "    .quad __guard_iat_table\n"            // GuardAddressTakenIatEntryTable (160)
    "    .quad __guard_iat_count\n"            // GuardAddressTakenIatEntryCount
    "    .quad __guard_longjmp_table\n"        // GuardLongJumpTargetTable
    "    .quad __guard_longjmp_count\n"        // GuardLongJumpTargetCount (184)
    ".text\n");
#else
// C names carry a leading underscore at 32 bits.
__asm__(
    ".section .rdata,\"dr\"\n"
    ".globl __load_config_used\n"
    ".p2align 2\n"
    "__load_config_used:\n"
    "    .long 120\n"                          // Size: the fields up to GuardLongJumpTargetCount
    "    .long 0\n"                            // TimeDateStamp
    "    .short 0, 0\n"                        // MajorVersion, MinorVersion
    "    .long 0, 0, 0\n"                      // GlobalFlagsClear, GlobalFlagsSet, CriticalSectionDefaultTimeout
    "    .long 0, 0, 0, 0, 0\n"                // DeCommit thresholds (2), LockPrefixTable, MaximumAllocationSize,
                                               // VirtualMemoryThreshold
    "    .long 0, 0\n"                         // ProcessHeapFlags, ProcessAffinityMask
    "    .short 0, 0\n"                        // CSDVersion, DependentLoadFlags
    "    .long 0\n"                            // EditList
    "    .long ___security_cookie\n"           // SecurityCookie (offset 60)
    "    .long ___safe_se_handler_table\n"     // SEHandlerTable
    "    .long ___safe_se_handler_count\n"     // SEHandlerCount
    "    .long ___guard_check_icall_fptr\n"    // GuardCFCheckFunctionPointer (72)
    "    .long 0\n"                            // GuardCFDispatchFunctionPointer: x86-64 only
    "    .long ___guard_fids_table\n"          // GuardCFFunctionTable
    "    .long ___guard_fids_count\n"          // GuardCFFunctionCount
    "    .long ___guard_flags\n"               // GuardFlags (88)
    "    .short 0, 0\n"                        // CodeIntegrity: Flags, Catalog
    "    .long 0, 0\n"                         //                CatalogOffset, Reserved
    "    .long ___guard_iat_table\n"           // GuardAddressTakenIatEntryTable (104)
    "    .long ___guard_iat_count\n"           // GuardAddressTakenIatEntryCount
    "    .long ___guard_longjmp_table\n"       // GuardLongJumpTargetTable
    "    .long ___guard_longjmp_count\n"       // GuardLongJumpTargetCount (116)
    ".text\n");
#endif

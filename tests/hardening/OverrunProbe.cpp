// Overruns a buffer on the stack when given a long argument, then says "returned": a stack
// protector that works ends the process before that line. A crash ends it at once, with the
// exception code as its status, and no debugger is started.
#include <cstdio>
#include <cstring>
// After the C++ headers, as everywhere in Microsoft's ABI: Wine's headers define words they use.
#include <windows.h>

namespace {

LONG WINAPI endProcess(EXCEPTION_POINTERS* exception)
{
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

#if defined(_MSC_VER)
__declspec(noinline)
#else
__attribute__((noinline))
#endif
    void copy(const char* text)
{
    char buffer[8];
    std::strcpy(buffer, text);  // the overrun, on purpose
    std::printf("copied %s\n", buffer);
}

}  // namespace

int main(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(endProcess);
    copy(argc > 1 ? argv[1] : "short");
    std::printf("returned\n");
    std::fflush(stdout);
    return 0;
}

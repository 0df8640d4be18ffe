// Prints this program's stack cookie, which must differ from run to run and from the value every
// image is built with. Run from main, it is the cookie the start-up code leaves; run from
// probe_entry (linked with /ENTRY:probe_entry), the cookie as the loader left it, before any code of
// the program ran.
#include <vcruntime.h>

#include <cstdio>
// After the C++ headers, as everywhere in Microsoft's ABI: Wine's headers define words they use.
#include <windows.h>

int main()
{
    std::printf("%llx\n", static_cast<unsigned long long>(__security_cookie));
    return 0;
}

// No runtime is started: the cookie is written in hexadecimal with the system's own calls.
extern "C" __declspec(safebuffers) int probe_entry()
{
    char text[20];
    int length = 0;
    unsigned long long cookie = __security_cookie;
    char digits[16];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[cookie & 0xF];
        cookie >>= 4;
    } while (cookie != 0);
    while (count > 0) {
        text[length++] = digits[--count];
    }
    text[length++] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
    ExitProcess(0);
}

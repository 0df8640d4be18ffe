// Prints this program's stack cookie, which must differ from run to run and from the value every
// image is built with.
#include <vcruntime.h>

#include <cstdio>

int main()
{
    std::printf("%llx\n", static_cast<unsigned long long>(__security_cookie));
    return 0;
}

// Linked into a copy of the plug-in: storage of the library's own that outlives every call, which
// the plug-in's storage check must reject. PROBE_LOCAL_STATIC gives a function-local constant
// built on first use (guarded, destroyed at unload); otherwise a mutable variable at namespace
// scope.
#include <cstddef>
#include <string>

#if defined(_WIN32)
#define PROBE_EXPORT __declspec(dllexport)
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

#if defined(PROBE_LOCAL_STATIC)
extern "C" PROBE_EXPORT std::size_t probeLength()
{
    static const std::string text = "a text long enough to be built on the heap on first use";
    return text.size();
}
#else
namespace {
std::size_t calls = 0;
}

extern "C" PROBE_EXPORT std::size_t probeLength()
{
    return ++calls;
}
#endif

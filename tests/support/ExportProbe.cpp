// A library whose export table the plug-in's binary check must reject: either a decorated entry
// point or a second export beside the plain one. It uses the C++ runtime as a plug-in does, so
// that hosts take it for a library of their world and find the entry point missing.
#include <stdexcept>

#if defined(_WIN32)
#define PROBE_EXPORT __declspec(dllexport)
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

void refuseNull(void** out)
{
    if (out == nullptr) {
        throw std::invalid_argument("no variable");
    }
}

}  // namespace

#if defined(PROBE_DECORATED)
PROBE_EXPORT void InitExtAPI(void** out)
{
    refuseNull(out);
}
#else
extern "C" PROBE_EXPORT void InitExtAPI(void** out)
{
    refuseNull(out);
}
extern "C" PROBE_EXPORT void ReleaseExtAPI(void*) {}
#endif

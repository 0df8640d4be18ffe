// A library whose export table the plug-in's binary check must reject: either a decorated entry
// point or a second export beside the plain one.
#if defined(_WIN32)
#define PROBE_EXPORT __declspec(dllexport)
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

#if defined(PROBE_DECORATED)
PROBE_EXPORT void InitExtAPI(void**) {}
#else
extern "C" PROBE_EXPORT void InitExtAPI(void**) {}
extern "C" PROBE_EXPORT void ReleaseExtAPI(void*) {}
#endif

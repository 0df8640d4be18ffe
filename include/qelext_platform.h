// Export macro and calling convention of the plug-in's entry point. Every header shared with the
// host includes this file, and nothing else decides them.
#pragma once

#if defined(_WIN32)
#define QELEXTAPI_CALL __cdecl
#if defined(QELEXTAPI_BUILD)
#define QELEXTAPI_EXPORT __declspec(dllexport)
#else
#define QELEXTAPI_EXPORT
#endif
#else
#define QELEXTAPI_CALL
#if defined(QELEXTAPI_BUILD)
#define QELEXTAPI_EXPORT __attribute__((visibility("default")))
#else
#define QELEXTAPI_EXPORT
#endif
#endif

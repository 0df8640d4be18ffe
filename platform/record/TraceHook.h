// How the recording plug-in hands its lines to the recording client library, which owns the
// trace: one C function that the client library exports, found by name in the process.
#pragma once

#if defined(_WIN32)
#define QELEXT_TRACE_EXPORT __declspec(dllexport)
#else
#define QELEXT_TRACE_EXPORT __attribute__((visibility("default")))
#endif

namespace qelext::record {

// Writes one line of a host operation (a JSON object); sessionKey, when not null, is the key the
// host gave, which the line then shows as its placeholder under "inputs".
using HostLineFunction = void (*)(const char* line, const char* sessionKey) noexcept;
inline constexpr const char* kHostLineFunction = "qelextTraceHostLine";

}  // namespace qelext::record

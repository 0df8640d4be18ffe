// How the recording plug-in hands its lines to the recording client library, which owns the
// trace: two C functions that the client library exports, found in the client library that the
// real plug-in was linked to. Both recorders are built together in one C++ world, so a line
// passes as the JSON value it is, never as text to be parsed again.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#if defined(_WIN32)
#define QELEXT_TRACE_EXPORT __declspec(dllexport)
#else
#define QELEXT_TRACE_EXPORT __attribute__((visibility("default")))
#endif

namespace qelext::record {

// Whether the client library is writing a trace; when not, the plug-in builds no line at all.
using RecordingFunction = bool (*)() noexcept;
inline constexpr const char* kRecordingFunction = "qelextTraceRecording";

// Writes one line of a host operation; sessionKey, when not null, is the key the host gave, which
// the line then shows as its placeholder under "inputs". The line may be changed.
using HostLineFunction = void (*)(nlohmann::json& line, const std::string* sessionKey) noexcept;
inline constexpr const char* kHostLineFunction = "qelextTraceHostLine";

}  // namespace qelext::record

// How the recorders speak to the person running the host: both libraries say what they do, and
// why no trace is made, in one place.
#pragma once

#include <cstdio>
#include <string>

#if defined(_WIN32)
#if !defined(NOMINMAX)
#define NOMINMAX
#endif
#include <windows.h>

#include "Utf8.h"
#endif

namespace qelext::record {

// One sentence on standard error, and on Windows to the debugger's output too, since a host
// started from an icon has no console.
inline void announce(const std::string& sentence)
{
    const std::string line = "qelext recorders: " + sentence;
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
#if defined(_WIN32)
    OutputDebugStringW(qelext::toWide(line + "\n").c_str());
#endif
}

}  // namespace qelext::record

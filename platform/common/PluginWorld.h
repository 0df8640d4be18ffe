// Which C++ world a plug-in file was built for, read from the file itself without loading it:
// the format and processor, and the C++ runtime it imports. Host, plug-in and client library
// exchange standard-library objects, so a plug-in of another world would crash on the first text
// that crosses; every program that loads one asks here first.
//
// It needs nothing but the C++ standard library (and, on Windows, windows.h), so that it ships
// beside the example host and builds with it.
#pragma once

#include <optional>
#include <string>

namespace qelext {

// The plug-in's file name on this platform.
#if defined(_WIN32)
inline constexpr const char* kPluginFileName = "qelextapi70.dll";
#else
inline constexpr const char* kPluginFileName = "qelextapi70.so";
#endif

// The world this program is built for, as a sentence names it: "built for 32-bit Windows with
// MinGW's C++ runtime (libstdc++-6.dll)".
std::string ownWorld();

// The world of the library at path (UTF-8), named alike; or, when it is no library, what it is.
// A Windows library also gives its size (32 or 64, 0 for another processor) and whether it uses
// Microsoft's C++ runtime or MinGW's, the two that kits are built for.
struct World {
    bool readable = false;
    std::string description;
    int windowsBits = 0;
    bool microsoftRuntime = false;
    bool mingwRuntime = false;
    bool namesEntry = false;  // exports a symbol whose name holds InitExtAPI, decorated or not
};
World worldOf(const std::string& path);

// The kits a program ships in, by the C++ runtime of the plug-ins it takes: each a kit's file name
// up to its processor ("qelextapi70-validate-1.0.0-Windows-"), empty where that world has none.
struct Kits {
    std::string mingw;
    std::string microsoft;
};

// One sentence that refuses the library when it is not a library of this program's world;
// nothing when it is. program names the one refusing it ("qelext-host"), advice what to do
// instead when the library is of another world; a Windows library of the other size is sent to
// the program of that size's kit, when kits names one.
std::optional<std::string> refusal(const std::string& path, const std::string& program,
                                   const std::string& advice, const Kits& kits = {});

}  // namespace qelext

// Which C++ world a plug-in file was built for, read from the file itself without loading it:
// the format and processor, and the C++ runtime it imports. Host, plug-in and client library
// exchange standard-library objects, so a plug-in of another world would crash on the first text
// that crosses instead of failing a case.
#pragma once

#include <optional>
#include <string>

namespace qelext::validate {

// The world this program is built for, as a sentence names it: "built for 32-bit Windows with
// MinGW's C++ runtime (libstdc++-6.dll)".
std::string ownWorld();

// The world of the library at path, named alike; or, when it is no library, what it is.
struct World {
    bool readable = false;
    std::string description;
};
World worldOf(const std::string& path);

// One sentence that refuses the library when it is not of this program's world; nothing when it is.
std::optional<std::string> refusal(const std::string& path);

}  // namespace qelext::validate

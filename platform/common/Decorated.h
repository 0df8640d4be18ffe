// Decorated names read back as the members they stand for, in either C++ world: GCC's (the
// Itanium names of Linux and MinGW) and Microsoft's. A library's imports and exports carry these
// names; a person reads "TVXExtAPI::Session::search(…)".
#pragma once

#include <string>

namespace qelext {

enum class Decoration { None, Gcc, Microsoft };

// Which world's compiler gave the name, from its form alone.
Decoration decorationOf(const std::string& name);

// The member's qualified name, "(…)" after a function's: "TVXExtAPI::Session::search(…)"; the name
// itself when it is no decorated name this reads.
std::string memberOf(const std::string& name);

// The compiler a decoration stands for, as a sentence names it: "GCC", "Microsoft's compiler".
const char* compilerOf(Decoration decoration);

}  // namespace qelext

#include "Decorated.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#if defined(__GNUC__) && !defined(_MSC_VER) && __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define QELEXT_HAS_CXA_DEMANGLE 1
#endif

namespace qelext {

namespace {

// GCC's names as exported; 32-bit Windows objects add an underscore that export tables drop.
std::string withoutPrefix(const std::string& name)
{
    return name.rfind("__Z", 0) == 0 ? name.substr(1) : name;
}

// The nested names of the Itanium forms that a class's members take, _ZN[K]<len><id>...E and
// _Z<len><id>, where no demangler is at hand.
std::string readGcc(const std::string& name)
{
    std::size_t at = 2;
    const bool nested = name.size() > at && name[at] == 'N';
    if (nested) {
        ++at;
        while (at < name.size() && (name[at] == 'K' || name[at] == 'V' || name[at] == 'r')) {
            ++at;
        }
    }
    std::vector<std::string> parts;
    while (at < name.size()) {
        if (std::isdigit(static_cast<unsigned char>(name[at])) != 0) {
            std::size_t length = 0;
            while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])) != 0) {
                length = length * 10 + static_cast<std::size_t>(name[at++] - '0');
            }
            if (length == 0 || length > name.size() - at) {
                return name;
            }
            parts.push_back(name.substr(at, length));
            at += length;
        } else if (nested && (name[at] == 'C' || name[at] == 'D') && !parts.empty() && at + 1 < name.size()) {
            parts.push_back((name[at] == 'D' ? "~" : "") + parts.back());
            at += 2;
        } else {
            break;
        }
        if (!nested) {
            break;
        }
    }
    if (parts.empty()) {
        return name;
    }
    std::string out;
    for (const std::string& part : parts) {
        out += (out.empty() ? "" : "::") + part;
    }
    // What follows the name: parameters for a function, nothing (or an ABI tag) for data.
    const bool data =
        nested ? (at < name.size() && name[at] == 'E' && at + 1 == name.size()) : at == name.size();
    return data ? out : out + "(…)";
}

// A demangled name cut at its parameters, which are "(…)" in a sentence. Unused where the C++
// runtime has no demangler (Microsoft's).
[[maybe_unused]] std::string shortened(const std::string& full)
{
    int depth = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        if (full[i] == '<') {
            ++depth;
        } else if (full[i] == '>') {
            --depth;
        } else if (full[i] == '(' && depth == 0) {
            return full.substr(0, i) + "(…)";
        }
    }
    // A data member's ABI tag ("[abi:cxx11]") says how it is built, not what it is.
    const std::size_t tag = full.find("[abi:");
    return tag == std::string::npos ? full : full.substr(0, tag);
}

std::string readMicrosoft(const std::string& name)
{
    // ??0Name@Scope@@ a constructor, ??1 a destructor, ?name@Class@Scope@@ another member.
    std::size_t at = 1;
    std::string special;
    if (name.size() > 2 && name[1] == '?') {
        if (name[2] != '0' && name[2] != '1') {
            return name;
        }
        special = name[2] == '0' ? "constructor" : "destructor";
        at = 3;
    }
    std::vector<std::string> parts;
    while (at < name.size() && name[at] != '@') {
        if (name[at] == '?') {
            return name;  // a template or other form these members do not take
        }
        const std::size_t end = name.find('@', at);
        if (end == std::string::npos) {
            return name;
        }
        parts.push_back(name.substr(at, end - at));
        at = end + 1;
    }
    if (parts.empty() || at + 1 >= name.size()) {
        return name;
    }
    ++at;  // the closing '@'
    std::string out;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        out += (out.empty() ? "" : "::") + *part;
    }
    if (!special.empty()) {
        out += "::" + std::string(special == "destructor" ? "~" : "") + parts.front();
    }
    // A digit after the name is a variable's storage; a letter a function's access.
    const bool data = std::isdigit(static_cast<unsigned char>(name[at])) != 0;
    return data ? out : out + "(…)";
}

}  // namespace

Decoration decorationOf(const std::string& name)
{
    if (withoutPrefix(name).rfind("_Z", 0) == 0) {
        return Decoration::Gcc;
    }
    if (name.size() > 1 && name[0] == '?') {
        return Decoration::Microsoft;
    }
    return Decoration::None;
}

std::string memberOf(const std::string& name)
{
    switch (decorationOf(name)) {
        case Decoration::Gcc: {
            const std::string plain = withoutPrefix(name);
#if defined(QELEXT_HAS_CXA_DEMANGLE)
            int status = 0;
            char* full = abi::__cxa_demangle(plain.c_str(), nullptr, nullptr, &status);
            if (status == 0 && full != nullptr) {
                std::string out = shortened(full);
                std::free(full);
                return out;
            }
            std::free(full);
#endif
            return readGcc(plain);
        }
        case Decoration::Microsoft: return readMicrosoft(name);
        case Decoration::None: break;
    }
    return name;
}

const char* compilerOf(Decoration decoration)
{
    switch (decoration) {
        case Decoration::Gcc: return "GCC";
        case Decoration::Microsoft: return "Microsoft's compiler";
        case Decoration::None: break;
    }
    return "no compiler";
}

}  // namespace qelext

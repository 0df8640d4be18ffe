/*
 * Classifies a library file by its headers and symbol tables alone, and turns a mismatch with the
 * running program into one sentence. worldOf tries the Windows format first, then ELF, and fills a
 * World whose description is put together from the processor and the first C++ runtime found among
 * the needed libraries. refusal compares that description with ownWorld's text, so the two must
 * agree letter for letter for libraries of the same world. The other fields only choose which
 * refusal is given.
 */
#include "PluginWorld.h"

#include <algorithm>
#include <string>
#include <vector>

#include "BinaryFile.h"
#include "ElfFile.h"
#include "PeFile.h"

namespace qelext {

namespace {

using binary::lower;

// Looked for as a part of each exported name, so "_InitExtAPI@4" counts as well as the plain name.
constexpr const char* kEntry = "InitExtAPI";

// peWorld compares runtimeAmong's result with these two constants, and ownWorld spells the same
// words out in its literals. A word changed here must be changed there too, or refusal turns away
// matching libraries.
constexpr const char* kMicrosoftRuntime = "Microsoft's C++ runtime (msvcp140.dll)";
constexpr const char* kMingwRuntime = "MinGW's C++ runtime (libstdc++-6.dll)";

// The C++ runtime among the imported or needed libraries, as a sentence names it.
std::string runtimeAmong(const std::vector<std::string>& libraries)
{
    // The first match in import order decides. Windows ignores case in DLL names, hence lower:
    // "VCRUNTIME140_1.dll" becomes "vcruntime140_1.dll" and matches by its prefix.
    for (const std::string& library : libraries) {
        const std::string name = lower(library);
        if (name.rfind("msvcp140", 0) == 0 || name.rfind("vcruntime140", 0) == 0) {
            return kMicrosoftRuntime;
        }
        if (name == "libstdc++-6.dll") {
            return kMingwRuntime;
        }
        if (name == "libc++.dll") {
            return "LLVM's C++ runtime (libc++.dll)";
        }
        if (name == "libstdc++.so.6") {
            return "the GNU C++ runtime (libstdc++.so.6)";
        }
        if (name == "libc++.so.1") {
            return "LLVM's C++ runtime (libc++.so.1)";
        }
    }
    return "no shared C++ runtime";
}

World peWorld(const PeFile& pe)
{
    std::vector<std::string> imports;
    for (const PeImport& import : pe.imports) {
        imports.push_back(import.library);
    }
    World world;
    // The export directory's names: whether any holds the entry point, decorated or not.
    world.namesEntry = std::any_of(pe.exports.begin(), pe.exports.end(), [](const std::string& name) {
        return name.find(kEntry) != std::string::npos;
    });
    world.readable = true;
    world.windowsBits = pe.bits();
    const std::string runtime = runtimeAmong(imports);
    world.microsoftRuntime = runtime == kMicrosoftRuntime;
    world.mingwRuntime = runtime == kMingwRuntime;
    world.description =
        "built for " +
        (world.windowsBits == 0 ? std::string("non-x86") : std::to_string(world.windowsBits) + "-bit") +
        " Windows with " + runtime;
    return world;
}

// Whether a defined dynamic symbol holds the entry point's name.
bool elfNamesEntry(const ElfFile& elf)
{
    return std::any_of(elf.symbols.begin(), elf.symbols.end(), [](const ElfSymbol& symbol) {
        return symbol.defined && symbol.name.find(kEntry) != std::string::npos;
    });
}

std::string elfWorld(const ElfFile& elf)
{
    // For such a file the needed libraries are not consulted; the text differs from every one that
    // ownWorld returns, so refusal turns the file away.
    if (elf.bits != 64 || !elf.littleEndian) {
        return "built for 32-bit or big-endian ELF";
    }
    const std::string processor = elf.machine == 62 ? "x86-64" : "non-x86-64";
    return "built for " + processor + " ELF with " + runtimeAmong(elf.needed);
}

}  // namespace

std::string ownWorld()
{
#if defined(_WIN64)
#define QELEXT_WINDOWS_SIZE "64-bit"
#else
#define QELEXT_WINDOWS_SIZE "32-bit"
#endif
#if defined(_MSC_VER)
    return "built for " QELEXT_WINDOWS_SIZE " Windows with Microsoft's C++ runtime (msvcp140.dll)";
#elif defined(__MINGW32__) && defined(_LIBCPP_VERSION)
    // MinGW with libc++ defines both macros, so it is tested before plain MinGW. __MINGW32__ is
    // defined for 64-bit targets too, which is why the size comes from _WIN64.
    return "built for " QELEXT_WINDOWS_SIZE " Windows with LLVM's C++ runtime (libc++.dll)";
#elif defined(__MINGW32__)
    return "built for " QELEXT_WINDOWS_SIZE " Windows with MinGW's C++ runtime (libstdc++-6.dll)";
#elif defined(_LIBCPP_VERSION)
    return "built for x86-64 ELF with LLVM's C++ runtime (libc++.so.1)";
#else
    return "built for x86-64 ELF with the GNU C++ runtime (libstdc++.so.6)";
#endif
}

World worldOf(const std::string& path)
{
    // An empty answer means a file that can be opened for a closer look; any other becomes the
    // description of an unreadable World, which refusal puts after "it is".
    if (const std::string what = binary::notAFile(path); !what.empty()) {
        return {false, what};
    }
    const std::optional<binary::Bytes> bytes = binary::readAll(path);
    if (!bytes) {
        return {false, "a file that cannot be read"};
    }
    const binary::Reader file{*bytes};
    if (isMz(file)) {
        const std::optional<PeFile> pe = readPe(file);
        if (!pe) {
            return {false, "an MS-DOS program, not a DLL"};
        }
        // The loader refuses a file it cannot map, whatever world its headers name.
        if (!pe->fault.empty()) {
            return {false, pe->fault + ", not a DLL that Windows loads"};
        }
        return peWorld(*pe);
    }
    const std::optional<ElfFile> elf = readElf(file);
    if (elf && !elf->fault.empty()) {
        return {false, elf->fault + ", not a shared library that the loader maps"};
    }
#if defined(_WIN32)
    // Only the first two fields are given here: windowsBits stays 0 and both runtime flags stay
    // false, so the kit sentences in refusal do not apply to an ELF file.
    World world{elf.has_value(), elf ? elfWorld(*elf) : "not a DLL"};
#else
    World world{elf.has_value(), elf ? elfWorld(*elf) : "not a shared library (ELF)"};
#endif
    // Only 64-bit little-endian files are read for names; of others nothing is claimed.
    world.namesEntry = elf && (elf->bits != 64 || !elf->littleEndian || elfNamesEntry(*elf));
    return world;
}

std::optional<std::string> refusal(const std::string& path, const std::string& program,
                                   const std::string& advice, [[maybe_unused]] const Kits& kits)
{
    const World world = worldOf(path);
    const std::string own = ownWorld();
    // Equal text is the whole test. A library of this world passes whatever it exports;
    // PluginLibrary reports a lacking InitExtAPI when it opens the file.
    if (world.readable && world.description == own) {
        return std::nullopt;
    }
    if (!world.readable) {
        return "Refusing " + path + ": it is " + world.description + "; pass the plug-in library itself (" +
               std::string(kPluginFileName) + ").";
    }
    // Another library given in the plug-in's place (the C++ runtime beside it, say) is named as no
    // plug-in, not as a plug-in of another world.
    if (!world.namesEntry) {
        return "Refusing " + path + ": it is a library " + world.description +
               " that exports no InitExtAPI, so it is not the plug-in; pass the plug-in library itself (" +
               std::string(kPluginFileName) + ").";
    }
#if defined(_WIN32)
    constexpr int ownBits = sizeof(void*) * 8;
    // A library of neither world (its C++ runtime linked in, say) has no kit of ours to go to.
    const std::string none;
    // All three choices are lvalues of one type, so kit refers to an existing string and not to a
    // temporary. A 32-bit program given a 64-bit MinGW plug-in takes kits.mingw, to which the next
    // branch adds "x86_64.zip".
    const std::string& kit = world.microsoftRuntime ? kits.microsoft : world.mingwRuntime ? kits.mingw : none;
    if (world.windowsBits != 0 && world.windowsBits != ownBits && !kit.empty()) {
        return "Refusing " + path + ": it is " + world.description + ", but this " + program + " is " + own +
               "; use the " + program + " of the " + std::to_string(world.windowsBits) + "-bit kit, " + kit +
               (world.windowsBits == 64 ? "x86_64" : "i686") + ".zip.";
    }
    // A host has no kit of the other size: the plug-in must come to its size instead.
    if (world.windowsBits != 0 && world.windowsBits != ownBits &&
        (world.microsoftRuntime || world.mingwRuntime)) {
        return "Refusing " + path + ": it is " + world.description + ", but this " + program + " is " + own +
               "; a " + std::to_string(ownBits) + "-bit process loads only " + std::to_string(ownBits) +
               "-bit DLLs, so take the plug-in of the kits ending in -Windows-" +
               (ownBits == 64 ? "x86_64" : "i686") + ".zip, or build " + program + " for " +
               std::to_string(world.windowsBits) + "-bit Windows.";
    }
#endif
    // On Windows this is reached by a library of the right size with another runtime, one for
    // another processor, or one with neither kit runtime; there only the caller's advice applies.
    return "Refusing " + path + ": it is " + world.description + ", but this " + program + " is " + own +
           "; " + advice + ".";
}

}  // namespace qelext

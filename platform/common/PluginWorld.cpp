#include "PluginWorld.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
// std::max below, not the macro.
#if !defined(NOMINMAX)
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#endif

namespace qelext {

namespace {

#if defined(_WIN32)
// Its own conversion, so that the file builds on its own beside the example host.
std::wstring toWide(const std::string& utf8)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}
#endif

using Bytes = std::vector<unsigned char>;

// What stands at the path when it is no file to read: "missing", "a folder"; empty for a file.
std::string notAFile(const std::string& path)
{
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "missing" : "";
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "a folder" : "";
#else
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? "missing" : "";
    }
    return S_ISDIR(status.st_mode) ? "a folder" : "";
#endif
}

// Plug-ins are small; a file past this is no plug-in and is not read whole.
constexpr std::size_t kLargestLibrary = 512U << 20;

std::optional<Bytes> readAll(const std::string& path)
{
#if defined(_WIN32)
    std::FILE* file = _wfopen(toWide(path).c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (file == nullptr) {
        return std::nullopt;
    }
    Bytes bytes;
    unsigned char buffer[1 << 16];
    std::size_t got = 0;
    while (bytes.size() <= kLargestLibrary && (got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    const bool complete = std::feof(file) != 0 && std::ferror(file) == 0;
    std::fclose(file);
    if (!complete || bytes.size() > kLargestLibrary) {
        return std::nullopt;
    }
    return bytes;
}

// Little-endian fields, read only where they lie inside the file.
struct Reader {
    const Bytes& bytes;
    bool fits(std::uint64_t offset, std::uint64_t size) const
    {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    }
    std::uint64_t field(std::uint64_t offset, unsigned size) const
    {
        if (!fits(offset, size)) {
            return 0;
        }
        std::uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) {
            value |= static_cast<std::uint64_t>(bytes[static_cast<std::size_t>(offset) + i]) << (8 * i);
        }
        return value;
    }
    std::string text(std::uint64_t offset) const
    {
        std::string out;
        for (std::uint64_t i = offset;
             i < bytes.size() && bytes[static_cast<std::size_t>(i)] != 0 && out.size() < 256; ++i) {
            out += static_cast<char>(bytes[static_cast<std::size_t>(i)]);
        }
        return out;
    }
};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

constexpr const char* kEntry = "InitExtAPI";
// Enough names for any library's exports; a damaged count reads no further.
constexpr std::uint64_t kMostNames = 1 << 20;

constexpr const char* kMicrosoftRuntime = "Microsoft's C++ runtime (msvcp140.dll)";
constexpr const char* kMingwRuntime = "MinGW's C++ runtime (libstdc++-6.dll)";

// The C++ runtime among the imported or needed libraries, as a sentence names it.
std::string runtimeAmong(const std::vector<std::string>& libraries)
{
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

World peWorld(const Reader& file)
{
    const std::uint64_t header = file.field(0x3C, 4);
    if (file.field(header, 4) != 0x00004550) {
        return {};
    }
    const std::uint64_t machine = file.field(header + 4, 2);
    const std::uint64_t sections = file.field(header + 6, 2);
    const std::uint64_t optionalSize = file.field(header + 20, 2);
    const std::uint64_t optional = header + 24;
    const std::uint64_t magic = file.field(optional, 2);
    const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    const std::uint64_t importRva = file.field(directories + 8, 4);
    const std::uint64_t sectionTable = optional + optionalSize;

    const auto offsetOf = [&](std::uint64_t rva) -> std::uint64_t {
        for (std::uint64_t s = 0; s < sections; ++s) {
            const std::uint64_t entry = sectionTable + 40 * s;
            const std::uint64_t address = file.field(entry + 12, 4);
            const std::uint64_t size = std::max(file.field(entry + 8, 4), file.field(entry + 16, 4));
            if (rva >= address && rva < address + size) {
                return rva - address + file.field(entry + 20, 4);
            }
        }
        return 0;
    };
    std::vector<std::string> imports;
    for (std::uint64_t descriptor = offsetOf(importRva); descriptor != 0 && file.fits(descriptor, 20);
         descriptor += 20) {
        const std::uint64_t name = file.field(descriptor + 12, 4);
        if (name == 0) {
            break;
        }
        imports.push_back(file.text(offsetOf(name)));
    }
    World world;
    // The export directory's names: whether any holds the entry point, decorated or not.
    const std::uint64_t exports = offsetOf(file.field(directories, 4));
    const std::uint64_t names = std::min<std::uint64_t>(file.field(exports + 24, 4), kMostNames);
    const std::uint64_t nameTable = offsetOf(file.field(exports + 32, 4));
    for (std::uint64_t n = 0; exports != 0 && nameTable != 0 && n < names && !world.namesEntry; ++n) {
        world.namesEntry = file.text(offsetOf(file.field(nameTable + 4 * n, 4))).find(kEntry) != std::string::npos;
    }
    world.readable = true;
    world.windowsBits = machine == 0x14C ? 32 : machine == 0x8664 ? 64 : 0;
    const std::string runtime = runtimeAmong(imports);
    world.microsoftRuntime = runtime == kMicrosoftRuntime;
    world.mingwRuntime = runtime == kMingwRuntime;
    world.description =
        "built for " +
        (world.windowsBits == 0 ? std::string("non-x86") : std::to_string(world.windowsBits) + "-bit") +
        " Windows with " + runtime;
    return world;
}

// Whether a defined dynamic symbol of a 64-bit ELF file holds the entry point's name.
bool elfNamesEntry(const Reader& file)
{
    const std::uint64_t sections = file.field(0x28, 8);
    const std::uint64_t entrySize = file.field(0x3A, 2);
    const std::uint64_t count = std::min<std::uint64_t>(file.field(0x3C, 2), kMostNames);
    for (std::uint64_t s = 0; s < count; ++s) {
        const std::uint64_t header = sections + entrySize * s;
        if (file.field(header + 4, 4) != 11) {  // SHT_DYNSYM
            continue;
        }
        const std::uint64_t symbols = file.field(header + 0x18, 8);
        const std::uint64_t size = file.field(header + 0x20, 8);
        const std::uint64_t strings = file.field(sections + entrySize * file.field(header + 0x28, 4) + 0x18, 8);
        for (std::uint64_t symbol = symbols; symbol + 24 <= symbols + size && file.fits(symbol, 24) &&
                                             symbol < symbols + 24 * kMostNames;
             symbol += 24) {
            if (file.field(symbol + 6, 2) != 0 &&
                file.text(strings + file.field(symbol, 4)).find(kEntry) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

std::string elfWorld(const Reader& file)
{
    if (file.field(0, 4) != 0x464C457F) {
        return "";
    }
    if (file.field(4, 1) != 2 || file.field(5, 1) != 1) {
        return "built for 32-bit or big-endian ELF";
    }
    const std::uint64_t machine = file.field(18, 2);
    const std::uint64_t programs = file.field(32, 8);
    const std::uint64_t entrySize = file.field(54, 2);
    const std::uint64_t count = file.field(56, 2);

    struct Load {
        std::uint64_t address, offset, size;
    };
    std::vector<Load> loads;
    std::uint64_t dynamic = 0;
    std::uint64_t dynamicSize = 0;
    for (std::uint64_t p = 0; p < count; ++p) {
        const std::uint64_t entry = programs + entrySize * p;
        const std::uint64_t type = file.field(entry, 4);
        if (type == 1) {  // PT_LOAD
            loads.push_back({file.field(entry + 16, 8), file.field(entry + 8, 8), file.field(entry + 32, 8)});
        } else if (type == 2) {  // PT_DYNAMIC
            dynamic = file.field(entry + 8, 8);
            dynamicSize = file.field(entry + 32, 8);
        }
    }
    std::uint64_t strings = 0;
    std::vector<std::uint64_t> needed;
    for (std::uint64_t d = dynamic; dynamic != 0 && d + 16 <= dynamic + dynamicSize && file.fits(d, 16);
         d += 16) {
        const std::uint64_t tag = file.field(d, 8);
        if (tag == 0) {
            break;
        }
        if (tag == 1) {  // DT_NEEDED
            needed.push_back(file.field(d + 8, 8));
        } else if (tag == 5) {  // DT_STRTAB, an address
            for (const Load& load : loads) {
                const std::uint64_t address = file.field(d + 8, 8);
                if (address >= load.address && address < load.address + load.size) {
                    strings = address - load.address + load.offset;
                }
            }
        }
    }
    std::vector<std::string> libraries;
    libraries.reserve(needed.size());
    for (const std::uint64_t name : needed) {
        libraries.push_back(file.text(strings + name));
    }
    const std::string processor = machine == 62 ? "x86-64" : "non-x86-64";
    return "built for " + processor + " ELF with " + runtimeAmong(libraries);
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
    if (const std::string what = notAFile(path); !what.empty()) {
        return {false, what};
    }
    const std::optional<Bytes> bytes = readAll(path);
    if (!bytes) {
        return {false, "a file that cannot be read"};
    }
    const Reader file{*bytes};
    if (file.field(0, 2) == 0x5A4D) {
        World pe = peWorld(file);
        if (!pe.readable) {
            pe.description = "an MS-DOS program, not a DLL";
        }
        return pe;
    }
    const std::string elf = elfWorld(file);
#if defined(_WIN32)
    World world{!elf.empty(), elf.empty() ? "not a DLL" : elf};
#else
    World world{!elf.empty(), elf.empty() ? "not a shared library (ELF)" : elf};
#endif
    // Only 64-bit little-endian files are read for names; of others nothing is claimed.
    world.namesEntry = world.readable && (file.field(4, 1) != 2 || file.field(5, 1) != 1 || elfNamesEntry(file));
    return world;
}

std::optional<std::string> refusal(const std::string& path, const std::string& program,
                                   const std::string& advice, [[maybe_unused]] const Kits& kits)
{
    const World world = worldOf(path);
    const std::string own = ownWorld();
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
    const std::string& kit = world.microsoftRuntime ? kits.microsoft : world.mingwRuntime ? kits.mingw : none;
    if (world.windowsBits != 0 && world.windowsBits != ownBits && !kit.empty()) {
        return "Refusing " + path + ": it is " + world.description + ", but this " + program + " is " + own +
               "; use the " + program + " of the " + std::to_string(world.windowsBits) + "-bit kit, " + kit +
               (world.windowsBits == 64 ? "x86_64" : "i686") + ".zip.";
    }
    // A host has no kit of the other size: the plug-in must come to its size instead.
    if (world.windowsBits != 0 && world.windowsBits != ownBits && (world.microsoftRuntime || world.mingwRuntime)) {
        return "Refusing " + path + ": it is " + world.description + ", but this " + program + " is " + own +
               "; a " + std::to_string(ownBits) + "-bit process loads only " + std::to_string(ownBits) +
               "-bit DLLs, so take the plug-in of the kits ending in -Windows-" +
               (ownBits == 64 ? "x86_64" : "i686") + ".zip, or build " + program + " for " +
               std::to_string(world.windowsBits) + "-bit Windows.";
    }
#endif
    return "Refusing " + path + ": it is " + world.description + ", but this " + program + " is " + own +
           "; " + advice + ".";
}

}  // namespace qelext

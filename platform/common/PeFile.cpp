/*
 * Parses a PE image from its raw bytes, without loading it. readPe checks the two signatures,
 * locates the section table and the data directories, and hands the exports, imports and resource
 * directories to one helper each. The tables refer to each other by address once loaded (RVA), so
 * the helpers turn addresses into file offsets through Sections before they read. An offset of 0
 * means not found and ends that helper with an empty result. The walks over tables are bounded by
 * counts, so a damaged file cannot keep them running.
 */
#include "PeFile.h"

#include <algorithm>

namespace qelext {

using binary::kLongestName;
using binary::kMostNames;
using binary::Reader;

namespace {

constexpr std::uint64_t kResourceVersion = 16;  // RT_VERSION
constexpr std::uint64_t kFixedInfoSignature = 0xFEEF04BD;

// The offset in the file of an address once loaded, or 0 where no section holds it.
struct Sections {
    // A reference, so the Reader must outlive this object; readPe builds it on its stack and uses
    // it only during the call.
    const Reader& file;
    std::uint64_t table;
    std::uint64_t count;
    std::uint64_t offsetOf(std::uint64_t rva) const
    {
        for (std::uint64_t s = 0; s < count; ++s) {
            // A section header is 40 bytes: virtual size at 8, address at 12, raw size at 16, file
            // position at 20.
            const std::uint64_t entry = table + 40 * s;
            const std::uint64_t address = file.field(entry + 12, 4);
            // Either size may be the larger, as raw data is padded to the file's alignment while
            // zeroed memory takes no room in the file.
            const std::uint64_t size = std::max(file.field(entry + 8, 4), file.field(entry + 16, 4));
            if (rva >= address && rva < address + size) {
                // With a section loaded at 0x1000 and stored at 0x400, address 0x1234 lies 0x234
                // into it, at file offset 0x634.
                return rva - address + file.field(entry + 20, 4);
            }
        }
        return 0;
    }
};

// Walks the 20-byte import descriptors, one per DLL, and for each its list of thunks, one per
// function. Both lists end at a zero entry, or at the end of the file or kMostNames where that
// entry is missing.
std::vector<PeImport> importsOf(const Reader& file, const Sections& sections, std::uint64_t directory,
                                bool wide)
{
    std::vector<PeImport> imports;
    const unsigned thunkSize = wide ? 8 : 4;
    // The top bit of a thunk marks an import by ordinal; the thunk is 8 bytes in a 64-bit file and
    // 4 in a 32-bit one, so the bit moves with it.
    const std::uint64_t byOrdinal = wide ? (1ULL << 63) : (1ULL << 31);
    std::uint64_t descriptor = sections.offsetOf(directory);
    for (std::uint64_t d = 0; descriptor != 0 && file.fits(descriptor, 20) && d < kMostNames;
         descriptor += 20, ++d) {
        const std::uint64_t name = file.field(descriptor + 12, 4);
        if (name == 0) {
            break;
        }
        PeImport import;
        import.library = file.text(sections.offsetOf(name));
        // The names are in the lookup table; a linker that leaves it out has them in the
        // address table until the loader overwrites it.
        const std::uint64_t lookup =
            file.field(descriptor, 4) != 0 ? file.field(descriptor, 4) : file.field(descriptor + 16, 4);
        std::uint64_t thunk = sections.offsetOf(lookup);
        for (std::uint64_t n = 0; thunk != 0 && file.fits(thunk, thunkSize) && n < kMostNames;
             thunk += thunkSize, ++n) {
            const std::uint64_t entry = file.field(thunk, thunkSize);
            if (entry == 0) {
                break;
            }
            // An ordinal sits in the low 16 bits. Otherwise the thunk is the address of a two-byte
            // hint followed by the name, hence the + 2.
            if ((entry & byOrdinal) != 0) {
                import.ordinals.push_back(entry & 0xFFFF);
            } else {
                import.names.push_back(file.text(sections.offsetOf(entry & 0x7FFFFFFF) + 2, kLongestName));
            }
        }
        imports.push_back(std::move(import));
    }
    return imports;
}

// Lists the exports that have a name; one exported by ordinal alone has no entry in this table.
std::vector<std::string> exportsOf(const Reader& file, const Sections& sections, std::uint64_t directory)
{
    std::vector<std::string> names;
    const std::uint64_t exports = sections.offsetOf(directory);
    if (exports == 0) {
        return names;
    }
    // The number of names is at 24 and the address of the name table at 32; each entry there is
    // itself the 4-byte address of a name.
    const std::uint64_t count = std::min<std::uint64_t>(file.field(exports + 24, 4), kMostNames);
    const std::uint64_t table = sections.offsetOf(file.field(exports + 32, 4));
    for (std::uint64_t n = 0; table != 0 && n < count && file.fits(table + 4 * n, 4); ++n) {
        names.push_back(file.text(sections.offsetOf(file.field(table + 4 * n, 4)), kLongestName));
    }
    return names;
}

// The file version of the first version resource: root, type 16, its first name, its first
// language, then VS_VERSIONINFO with its fixed part after the key.
std::optional<PeVersion> versionOf(const Reader& file, const Sections& sections, std::uint64_t directory)
{
    const std::uint64_t root = sections.offsetOf(directory);
    if (root == 0) {
        return std::nullopt;
    }
    // The entry of the given id in a directory (any id when want is 0); its offset from the root.
    const auto entryOf = [&](std::uint64_t table, std::uint64_t want) -> std::optional<std::uint64_t> {
        // A directory has a 16-byte header whose last two fields count its named and its numbered
        // entries; the 8-byte entries follow, named ones first.
        const std::uint64_t entries =
            std::min<std::uint64_t>(file.field(table + 12, 2) + file.field(table + 14, 2), 4096);
        for (std::uint64_t e = 0; e < entries && file.fits(table + 16 + 8 * e, 8); ++e) {
            const std::uint64_t entry = table + 16 + 8 * e;
            if (want == 0 || file.field(entry, 4) == want) {
                return file.field(entry + 4, 4);
            }
        }
        return std::nullopt;
    };
    std::uint64_t table = root;
    // The first pass picks the version type, the second the first name under it. Both must lead to
    // a further directory, which the top bit of the entry's offset marks; the other 31 bits count
    // from the root, not from the current directory.
    for (const std::uint64_t want : {kResourceVersion, std::uint64_t{0}}) {
        const std::optional<std::uint64_t> next = entryOf(table, want);
        if (!next || (*next & 0x80000000U) == 0) {
            return std::nullopt;
        }
        table = root + (*next & 0x7FFFFFFFU);
    }
    // The language level must lead to data instead, so here a set top bit ends the search.
    const std::optional<std::uint64_t> data = entryOf(table, 0);
    if (!data || (*data & 0x80000000U) != 0) {
        return std::nullopt;
    }
    // Unlike the directory offsets, the data's own position is a loaded address and has to go
    // through the sections again.
    const std::uint64_t info = sections.offsetOf(file.field(root + *data, 4));
    // The search below covers at most the first 256 bytes, and the whole 52-byte fixed part must
    // fit within what it covers.
    const std::uint64_t size = file.field(root + *data + 4, 4);
    // The fixed part follows the key "VS_VERSION_INFO" in UTF-16, aligned to four bytes.
    for (std::uint64_t at = info + 4; info != 0 && at + 52 <= info + std::min<std::uint64_t>(size, 256);
         at += 4) {
        if (file.field(at, 4) == kFixedInfoSignature) {
            // Each 32-bit half packs two parts, the more significant in its upper 16 bits:
            // 14.36.32532.0 is stored as 0x000E0024 and 0x7F140000.
            const std::uint64_t high = file.field(at + 8, 4);
            const std::uint64_t low = file.field(at + 12, 4);
            PeVersion version;
            version.parts[0] = static_cast<unsigned>(high >> 16);
            version.parts[1] = static_cast<unsigned>(high & 0xFFFF);
            version.parts[2] = static_cast<unsigned>(low >> 16);
            version.parts[3] = static_cast<unsigned>(low & 0xFFFF);
            return version;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string PeVersion::text() const
{
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

bool PeVersion::operator<(const PeVersion& other) const
{
    return std::lexicographical_compare(parts, parts + 4, other.parts, other.parts + 4);
}

bool isMz(const Reader& file)
{
    return file.field(0, 2) == 0x5A4D;
}

std::optional<PeFile> readPe(const Reader& file)
{
    // The MS-DOS header keeps the offset of the PE header at 0x3C; the bytes "PE" and two zeros
    // must stand there.
    const std::uint64_t header = file.field(0x3C, 4);
    if (!isMz(file) || file.field(header, 4) != 0x00004550) {
        return std::nullopt;
    }
    PeFile pe;
    pe.machine = file.field(header + 4, 2);
    // 0x2000 is the flag in the file header's characteristics that tells a DLL from a program.
    pe.dll = (file.field(header + 22, 2) & 0x2000) != 0;
    // The section table follows the 4-byte signature, the 20-byte file header and the optional
    // header, whose size the file header gives at 20 from the signature.
    const Sections sections{file, header + 24 + file.field(header + 20, 2), file.field(header + 6, 2)};
    const std::uint64_t optional = header + 24;
    // 0x20B marks the 64-bit optional header (PE32+). Its wider fields push the data directories
    // from 96 to 112 bytes in.
    const bool wide = file.field(optional, 2) == 0x20B;
    const std::uint64_t directories = optional + (wide ? 112 : 96);
    // Directory entries are 8 bytes, address then size: exports are the first, imports the second
    // at 8, resources the third at 16.
    pe.exports = exportsOf(file, sections, file.field(directories, 4));
    pe.imports = importsOf(file, sections, file.field(directories + 8, 4), wide);
    pe.fileVersion = versionOf(file, sections, file.field(directories + 16, 4));
    return pe;
}

}  // namespace qelext

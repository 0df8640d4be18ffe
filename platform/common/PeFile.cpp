#include "PeFile.h"

#include <algorithm>

namespace qelext {

using binary::Budget;
using binary::kLongestName;
using binary::kMostNames;
using binary::Reader;

namespace {

constexpr std::uint64_t kResourceVersion = 16;  // RT_VERSION
constexpr std::uint64_t kFixedInfoSignature = 0xFEEF04BD;
// The most sections Windows maps in one image.
constexpr std::uint64_t kMostSections = 96;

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

std::vector<PeImport> importsOf(const Reader& file, const Sections& sections, std::uint64_t directory,
                                bool wide, Budget& budget)
{
    std::vector<PeImport> imports;
    const unsigned thunkSize = wide ? 8 : 4;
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
        if (!budget.take(20 + import.library.size())) {
            break;
        }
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
            if ((entry & byOrdinal) != 0) {
                if (!budget.take(thunkSize)) {
                    break;
                }
                import.ordinals.push_back(entry & 0xFFFF);
            } else {
                std::string function = file.text(sections.offsetOf(entry & 0x7FFFFFFF) + 2, kLongestName);
                if (!budget.take(thunkSize + function.size())) {
                    break;
                }
                import.names.push_back(std::move(function));
            }
        }
        imports.push_back(std::move(import));
    }
    return imports;
}

std::vector<std::string> exportsOf(const Reader& file, const Sections& sections, std::uint64_t directory,
                                   Budget& budget, std::string& fault)
{
    std::vector<std::string> names;
    const std::uint64_t exports = sections.offsetOf(directory);
    if (exports == 0) {
        return names;
    }
    const std::uint64_t count = file.field(exports + 24, 4);
    const std::uint64_t table = sections.offsetOf(file.field(exports + 32, 4));
    if (count == 0 || table == 0) {
        return names;
    }
    // A host's look-up searches the whole table, so one that the file cannot hold is read past
    // its end.
    if (!file.fits(table, 4 * count)) {
        fault = "damaged (its export table claims " + std::to_string(count) + " names, more than its " +
                std::to_string(file.bytes.size()) + " bytes hold)";
        return names;
    }
    for (std::uint64_t n = 0; n < count; ++n) {
        std::string name = file.text(sections.offsetOf(file.field(table + 4 * n, 4)), kLongestName);
        if (!budget.take(4 + name.size())) {
            break;
        }
        names.push_back(std::move(name));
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
    if (!isMz(file)) {
        return std::nullopt;
    }
    const std::uint64_t size = file.bytes.size();
    const std::uint64_t header = file.field(0x3C, 4);
    PeFile pe;
    const auto cutShort = [&](const std::string& what, std::uint64_t end) {
        pe.fault = "cut short (" + what + " ends at byte " + std::to_string(end) +
                   ", past the file's end at " + std::to_string(size) + ")";
        return pe;
    };
    if (!file.fits(0x3C, 4) || !file.fits(header, 24)) {
        // An MS-DOS program's header is all there is; a DLL cut short still names where its PE
        // header was to be.
        if (file.fits(0x3C, 4) && header >= 0x40 && header < (1 << 16)) {
            return cutShort("its PE header", header + 24);
        }
        return std::nullopt;
    }
    if (file.field(header, 4) != 0x00004550) {
        return std::nullopt;
    }
    pe.machine = file.field(header + 4, 2);
    pe.dll = (file.field(header + 22, 2) & 0x2000) != 0;
    const std::uint64_t optional = header + 24;
    const std::uint64_t optionalSize = file.field(header + 20, 2);
    const std::uint64_t magic = file.field(optional, 2);
    const bool wide = magic == 0x20B;
    const std::uint64_t directories = optional + (wide ? 112 : 96);
    if (!file.fits(optional, optionalSize)) {
        return cutShort("its optional header", optional + optionalSize);
    }
    if ((magic != 0x10B && !wide) || optionalSize < directories - optional) {
        pe.fault = "damaged (its optional header is of no kind Windows maps)";
        return pe;
    }
    const Sections sections{file, optional + optionalSize, file.field(header + 6, 2)};
    if (sections.count > kMostSections) {
        pe.fault = "damaged (it claims " + std::to_string(sections.count) +
                   " sections, and Windows maps at most " + std::to_string(kMostSections) + ")";
        return pe;
    }
    if (!file.fits(sections.table, 40 * sections.count)) {
        return cutShort("its section table", sections.table + 40 * sections.count);
    }
    for (std::uint64_t s = 0; s < sections.count; ++s) {
        const std::uint64_t entry = sections.table + 40 * s;
        const std::uint64_t rawSize = file.field(entry + 16, 4);
        const std::uint64_t raw = file.field(entry + 20, 4);
        if (rawSize != 0 && !file.fits(raw, rawSize)) {
            // Its name when it has one a sentence can hold, else its place in the table.
            std::string name = file.text(entry, 8);
            if (name.empty() ||
                !std::all_of(name.begin(), name.end(), [](char ch) { return ch > ' ' && ch < 0x7F; })) {
                name = std::to_string(s + 1);
            }
            return cutShort("section " + name + "'s data", raw + rawSize);
        }
    }
    // Only the directories the header says it has.
    const std::uint64_t present = std::min<std::uint64_t>(file.field(directories - 4, 4), 16);
    const auto directory = [&](std::uint64_t index) {
        return index < present && 8 * (index + 1) <= optionalSize - (directories - optional)
                   ? file.field(directories + 8 * index, 4)
                   : 0;
    };
    Budget budget(size);
    pe.exports = exportsOf(file, sections, directory(0), budget, pe.fault);
    pe.imports = importsOf(file, sections, directory(1), wide, budget);
    pe.fileVersion = versionOf(file, sections, directory(2));
    if (pe.fault.empty() && budget.spent()) {
        pe.fault = "damaged (its tables point into one another, naming more than its " +
                   std::to_string(size) + " bytes can hold)";
    }
    return pe;
}

}  // namespace qelext

#include "ElfFile.h"

#include <algorithm>
#include <map>

namespace qelext {

using binary::Budget;
using binary::kLongestName;
using binary::kMostNames;
using binary::Reader;

namespace {

constexpr std::uint64_t kDynamicSymbols = 11;              // SHT_DYNSYM
constexpr std::uint64_t kVersionDefinitions = 0x6FFFFFFD;  // SHT_GNU_verdef
constexpr std::uint64_t kVersionNeeds = 0x6FFFFFFE;        // SHT_GNU_verneed
constexpr std::uint64_t kSymbolVersions = 0x6FFFFFFF;      // SHT_GNU_versym

// The offsets and sizes of the two classes' headers.
struct Layout {
    unsigned word;  // 4 or 8
    std::uint64_t programs, sections, programSize, programCount, sectionSize, sectionCount;
    unsigned dynamicSize, symbolSize, headerSize, programHeaderSize;
};
constexpr Layout kLayout32{4, 0x1C, 0x20, 0x2A, 0x2C, 0x2E, 0x30, 8, 16, 52, 32};
constexpr Layout kLayout64{8, 0x20, 0x28, 0x36, 0x38, 0x3A, 0x3C, 16, 24, 64, 56};

// For the tables read here, link is the index of the section holding their strings, and info, in
// the two version tables, is the number of records.
struct Section {
    std::uint64_t type, offset, size, link, info;
};

// The header argument is a file offset. In the 64-bit form flags and address take 8 bytes each,
// which moves the offset from 0x10 to 0x18 and everything after it.
Section sectionAt(const Reader& file, const Layout& layout, std::uint64_t header)
{
    if (layout.word == 8) {
        return {file.field(header + 4, 4), file.field(header + 0x18, 8), file.field(header + 0x20, 8),
                file.field(header + 0x28, 4), file.field(header + 0x2C, 4)};
    }
    return {file.field(header + 4, 4), file.field(header + 0x10, 4), file.field(header + 0x14, 4),
            file.field(header + 0x18, 4), file.field(header + 0x1C, 4)};
}

void readDynamic(const Reader& file, const Layout& layout, ElfFile& elf, Budget& budget)
{
    struct Load {
        std::uint64_t address, offset, size;
    };
    std::vector<Load> loads;
    std::uint64_t dynamic = 0;
    std::uint64_t dynamicSize = 0;
    const std::uint64_t programs = file.field(layout.programs, layout.word);
    const std::uint64_t entrySize = file.field(layout.programSize, 2);
    const std::uint64_t count = file.field(layout.programCount, 2);
    const unsigned w = layout.word;
    for (std::uint64_t p = 0; p < count; ++p) {
        const std::uint64_t entry = programs + entrySize * p;
        const std::uint64_t type = file.field(entry, 4);
        // The offset, address and size in the file of a program header of either class.
        const std::uint64_t offset = file.field(entry + (w == 8 ? 8 : 4), w);
        const std::uint64_t address = file.field(entry + (w == 8 ? 16 : 8), w);
        const std::uint64_t size = file.field(entry + (w == 8 ? 32 : 16), w);
        if (type == 1) {  // PT_LOAD
            // The loader maps the file's pages; those past its end fault at the first touch.
            if (!file.fits(offset, size)) {
                elf.fault = "cut short (a segment's data ends at byte " + std::to_string(offset + size) +
                            ", past the file's end at " + std::to_string(file.bytes.size()) + ")";
                return;
            }
            loads.push_back({address, offset, size});
        } else if (type == 2) {  // PT_DYNAMIC
            dynamic = offset;
            dynamicSize = size;
        } else if (type == 3) {  // PT_INTERP
            elf.program = true;
        }
    }
    std::uint64_t strings = 0;
    std::vector<std::uint64_t> needed;
    std::optional<std::uint64_t> soname, rpath, runpath;
    const unsigned step = layout.dynamicSize;
    for (std::uint64_t d = dynamic; dynamic != 0 && d + step <= dynamic + dynamicSize && file.fits(d, step);
         d += step) {
        const std::uint64_t tag = file.field(d, w);
        const std::uint64_t value = file.field(d + w, w);
        if (tag == 0) {
            break;
        }
        if (!budget.take(step)) {
            break;
        }
        switch (tag) {
            case 1: needed.push_back(value); break;  // DT_NEEDED
            case 14: soname = value; break;          // DT_SONAME
            case 15: rpath = value; break;           // DT_RPATH
            case 29: runpath = value; break;         // DT_RUNPATH
            case 5:                                  // DT_STRTAB, an address
                for (const Load& load : loads) {
                    if (value >= load.address && value < load.address + load.size) {
                        strings = value - load.address + load.offset;
                    }
                }
                break;
            default: break;
        }
    }
    for (const std::uint64_t name : needed) {
        std::string library = file.text(strings + name);
        if (!budget.take(library.size())) {
            break;
        }
        elf.needed.push_back(std::move(library));
    }
    elf.soname = soname ? file.text(strings + *soname) : "";
    elf.rpath = rpath ? file.text(strings + *rpath, kLongestName) : "";
    elf.runpath = runpath ? file.text(strings + *runpath, kLongestName) : "";
    elf.hasRunpath = runpath.has_value();
}

void readSymbols(const Reader& file, const Layout& layout, ElfFile& elf, Budget& budget)
{
    const std::uint64_t sections = file.field(layout.sections, layout.word);
    const std::uint64_t entrySize = file.field(layout.sectionSize, 2);
    const std::uint64_t count = std::min<std::uint64_t>(file.field(layout.sectionCount, 2), kMostNames);
    const auto section = [&](std::uint64_t index) {
        return sectionAt(file, layout, sections + entrySize * index);
    };

    std::optional<Section> symbols, versions, definitions, needs;
    for (std::uint64_t s = 0; s < count; ++s) {
        const Section found = section(s);
        if (found.type == kDynamicSymbols && !symbols) {
            symbols = found;
        } else if (found.type == kSymbolVersions) {
            versions = found;
        } else if (found.type == kVersionDefinitions) {
            definitions = found;
        } else if (found.type == kVersionNeeds) {
            needs = found;
        }
    }
    // Version indexes, as the symbols' version table names them.
    std::map<std::uint64_t, std::string> versionNames;
    if (definitions) {
        const std::uint64_t strings = section(definitions->link).offset;
        std::uint64_t at = definitions->offset;
        for (std::uint64_t n = 0;
             n < std::min<std::uint64_t>(definitions->info, kMostNames) && file.fits(at, 20); ++n) {
            const std::uint64_t flags = file.field(at + 2, 2);
            const std::string name = file.text(strings + file.field(at + file.field(at + 12, 4), 4));
            if (!budget.take(20 + name.size())) {
                break;
            }
            versionNames[file.field(at + 4, 2)] = name;
            if ((flags & 1) == 0) {  // the file's own name is no version
                elf.definedVersions.push_back(name);
            }
            const std::uint64_t next = file.field(at + 16, 4);
            if (next == 0) {
                break;
            }
            at += next;
        }
    }
    if (needs) {
        const std::uint64_t strings = section(needs->link).offset;
        std::uint64_t at = needs->offset;
        for (std::uint64_t n = 0; n < std::min<std::uint64_t>(needs->info, kMostNames) && file.fits(at, 16);
             ++n) {
            const std::string library = file.text(strings + file.field(at + 4, 4));
            std::uint64_t aux = at + file.field(at + 8, 4);
            for (std::uint64_t a = 0;
                 a < std::min<std::uint64_t>(file.field(at + 2, 2), kMostNames) && file.fits(aux, 16); ++a) {
                const std::string name = file.text(strings + file.field(aux + 8, 4));
                if (!budget.take(16 + library.size() + name.size())) {
                    break;
                }
                versionNames[file.field(aux + 6, 2) & 0x7FFF] = name;
                elf.neededVersions.push_back({library, name, (file.field(aux + 4, 2) & 2) != 0});
                const std::uint64_t next = file.field(aux + 12, 4);
                if (next == 0) {
                    break;
                }
                aux += next;
            }
            const std::uint64_t next = file.field(at + 12, 4);
            if (next == 0) {
                break;
            }
            at += next;
        }
    }
    if (!symbols) {
        return;
    }
    const std::uint64_t strings = section(symbols->link).offset;
    const unsigned size = layout.symbolSize;
    std::uint64_t index = 0;
    for (std::uint64_t symbol = symbols->offset;
         symbol + size <= symbols->offset + symbols->size && file.fits(symbol, size) && index < kMostNames;
         symbol += size, ++index) {
        if (index == 0) {
            continue;  // the null symbol
        }
        ElfSymbol read;
        read.name = file.text(strings + file.field(symbol, 4), kLongestName);
        const std::uint64_t info = file.field(symbol + (size == 24 ? 4 : 12), 1);
        read.defined = file.field(symbol + (size == 24 ? 6 : 14), 2) != 0;
        read.weak = (info >> 4) == 2;
        if (versions) {
            const std::uint64_t version = file.field(versions->offset + 2 * index, 2) & 0x7FFF;
            if (version > 1) {
                const auto named = versionNames.find(version);
                read.version = named == versionNames.end() ? "" : named->second;
            }
        }
        if (!budget.take(size + read.name.size() + read.version.size())) {
            break;
        }
        elf.symbols.push_back(std::move(read));
    }
}

}  // namespace

std::optional<ElfFile> readElf(const Reader& file)
{
    if (file.field(0, 4) != 0x464C457F) {
        return std::nullopt;
    }
    ElfFile elf;
    elf.bits = file.field(4, 1) == 2 ? 64 : file.field(4, 1) == 1 ? 32 : 0;
    elf.littleEndian = file.field(5, 1) == 1;
    const std::uint64_t size = file.bytes.size();
    if (elf.bits == 0) {
        elf.fault = "damaged (its ELF header names no class)";
        return elf;
    }
    const Layout& layout = elf.bits == 64 ? kLayout64 : kLayout32;
    if (!file.fits(0, layout.headerSize)) {
        elf.fault = "cut short (its ELF header ends at byte " + std::to_string(layout.headerSize) +
                    ", past the file's end at " + std::to_string(size) + ")";
        return elf;
    }
    if (!elf.littleEndian) {
        return elf;
    }
    elf.machine = file.field(18, 2);
    elf.type = file.field(16, 2);
    if (file.field(6, 1) != 1 || file.field(20, 4) != 1) {
        elf.fault = "damaged (its ELF header is of no version the loader knows)";
        return elf;
    }
    const std::uint64_t programs = file.field(layout.programs, layout.word);
    const std::uint64_t count = file.field(layout.programCount, 2);
    if (count != 0 && file.field(layout.programSize, 2) != layout.programHeaderSize) {
        elf.fault = "damaged (its program headers are of no size the loader knows)";
        return elf;
    }
    if (!file.fits(programs, count * layout.programHeaderSize)) {
        elf.fault = "cut short (its program headers end at byte " +
                    std::to_string(programs + count * layout.programHeaderSize) +
                    ", past the file's end at " + std::to_string(size) + ")";
        return elf;
    }
    Budget budget(size);
    readDynamic(file, layout, elf, budget);
    if (!elf.fault.empty()) {
        return elf;
    }
    readSymbols(file, layout, elf, budget);
    if (budget.spent()) {
        elf.fault = "damaged (its tables point into one another, naming more than its " +
                    std::to_string(size) + " bytes can hold)";
    }
    return elf;
}

}  // namespace qelext

// The reader of a plug-in file that qelext-validate and the hosts ask before loading anything:
// any bytes give a world or a description of what the file is, and never a read outside them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "BinaryFile.h"
#include "Decorated.h"
#include "ElfFile.h"
#include "Oracle.h"
#include "PeFile.h"
#include "PluginWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string file = "/tmp/qelext-fuzz-plugin-" + std::to_string(getpid()) + ".so";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const qelext::World world = qelext::worldOf(file);
    fuzz::expect(!world.description.empty(), "every file is described");
    const std::optional<std::string> refusal = qelext::refusal(file, "fuzz-plugin-file", "build it again");
    if (refusal) {
        fuzz::expectSentence(*refusal);
    }
    // The readers of every table the doctor asks about: exports and imports, the version resource,
    // dynamic sections and symbol versions; each name read back as a member. What they return is
    // held to the budget of the file's size, however its tables point into one another.
    const qelext::binary::Bytes bytes(data, data + size);
    const qelext::binary::Reader reader{bytes};
    const std::uint64_t budget = qelext::binary::Budget::of(size);
    std::uint64_t taken = 0;
    if (const std::optional<qelext::PeFile> pe = qelext::readPe(reader)) {
        for (const std::string& name : pe->exports) {
            fuzz::expect(!qelext::memberOf(name).empty() || name.empty(), "every export is named");
            taken += 4 + name.size();
        }
        for (const qelext::PeImport& import : pe->imports) {
            taken += 20 + import.library.size() + 4 * import.ordinals.size();
            for (const std::string& name : import.names) {
                qelext::memberOf(name);
                taken += 4 + name.size();
            }
        }
        // A file called sound has its section table and every section's data inside it.
        if (pe->fault.empty()) {
            const std::uint64_t header = reader.field(0x3C, 4);
            const std::uint64_t table = header + 24 + reader.field(header + 20, 2);
            const std::uint64_t count = reader.field(header + 6, 2);
            fuzz::expect(reader.fits(table, 40 * count), "a sound PE file holds its section table");
            for (std::uint64_t s = 0; s < count; ++s) {
                const std::uint64_t raw = reader.field(table + 40 * s + 16, 4);
                fuzz::expect(raw == 0 || reader.fits(reader.field(table + 40 * s + 20, 4), raw),
                             "a sound PE file holds every section's data");
            }
        }
    }
    fuzz::expect(taken <= budget, "a PE file's tables are read within the budget of its size");
    taken = 0;
    if (const std::optional<qelext::ElfFile> elf = qelext::readElf(reader)) {
        fuzz::expect(elf->bits == 0 || elf->bits == 32 || elf->bits == 64, "an ELF class is 32 or 64 bits");
        for (const qelext::ElfSymbol& symbol : elf->symbols) {
            qelext::memberOf(symbol.name);
            taken += 16 + symbol.name.size() + symbol.version.size();
        }
        for (const std::string& library : elf->needed) {
            taken += 8 + library.size();
        }
        for (const qelext::ElfNeededVersion& version : elf->neededVersions) {
            taken += 16 + version.file.size() + version.version.size();
        }
        for (const std::string& version : elf->definedVersions) {
            taken += 20 + version.size();
        }
    }
    fuzz::expect(taken <= budget, "an ELF file's tables are read within the budget of its size");
    return 0;
}

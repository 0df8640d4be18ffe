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
    // dynamic sections and symbol versions; each name read back as a member.
    const qelext::binary::Bytes bytes(data, data + size);
    const qelext::binary::Reader reader{bytes};
    if (const std::optional<qelext::PeFile> pe = qelext::readPe(reader)) {
        for (const std::string& name : pe->exports) {
            fuzz::expect(!qelext::memberOf(name).empty() || name.empty(), "every export is named");
        }
        for (const qelext::PeImport& import : pe->imports) {
            for (const std::string& name : import.names) {
                qelext::memberOf(name);
            }
        }
    }
    if (const std::optional<qelext::ElfFile> elf = qelext::readElf(reader)) {
        fuzz::expect(elf->bits == 0 || elf->bits == 32 || elf->bits == 64, "an ELF class is 32 or 64 bits");
        for (const qelext::ElfSymbol& symbol : elf->symbols) {
            qelext::memberOf(symbol.name);
        }
    }
    return 0;
}

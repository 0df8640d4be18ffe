// A Linux library or program as the dynamic loader reads it: its class and processor, the
// libraries it needs and where it asks for them, its dynamic symbols and their versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BinaryFile.h"

namespace qelext {

struct ElfSymbol {
    std::string name;
    std::string version;  // "GLIBCXX_3.4.30", empty when unversioned
    bool defined = false;
    bool weak = false;
};

// A version that a needed library must define: "GLIBCXX_3.4.30" of "libstdc++.so.6".
struct ElfNeededVersion {
    std::string file;
    std::string version;
    bool weak = false;
};

struct ElfFile {
    int bits = 0;               // 32 or 64
    bool littleEndian = false;  // nothing past the class is read of a big-endian file
    std::uint64_t machine = 0;  // 62 x86-64, 3 i386
    std::uint64_t type = 0;     // 3 a shared object (or a position-independent program), 2 a program
    bool program = false;       // names an interpreter: a program, not only a library
    std::string soname;
    std::vector<std::string> needed;
    std::string rpath;  // as written, "$ORIGIN:/opt/lib"
    std::string runpath;
    bool hasRunpath = false;
    std::vector<ElfSymbol> symbols;
    std::vector<std::string> definedVersions;
    std::vector<ElfNeededVersion> neededVersions;
    // Why the dynamic loader would not map it, completing "the file is ...": "cut short (its
    // program headers end at byte 4096, past the file's end at 1024)", "damaged (...)"; empty for a file it
    // maps. Of a file so damaged, no table is read.
    std::string fault;
};

// The file's tables, or nothing when it is no ELF file. Every count in its headers is held to
// what the file's size can hold, and all it reads to its Budget.
std::optional<ElfFile> readElf(const binary::Reader& file);

}  // namespace qelext

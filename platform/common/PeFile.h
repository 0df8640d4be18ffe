// A Windows library or program as the loader reads it: its processor, what it imports from which
// DLL, what it exports and the file version its resource carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BinaryFile.h"

namespace qelext {

struct PeImport {
    std::string library;             // as the file names it, "TVXExtAPI.dll"
    std::vector<std::string> names;  // the functions and data it takes by name
    std::vector<std::uint64_t> ordinals;
};

// A file version as its resource's fixed part holds it: "14.36.32532.0".
struct PeVersion {
    unsigned parts[4] = {0, 0, 0, 0};
    std::string text() const;
    bool operator<(const PeVersion& other) const;
};

struct PeFile {
    std::uint64_t machine = 0;  // 0x14C i386, 0x8664 x86-64
    bool dll = false;
    std::vector<PeImport> imports;
    std::vector<std::string> exports;  // by name, forwarders included
    std::optional<PeVersion> fileVersion;
    // Why Windows would not map it, completing "the file is ...": "cut short (section .text's data
    // ends at byte 61440, past the file's end at 20480)", "damaged (...)"; empty for a file it maps. Of a
    // file so damaged, no table is read.
    std::string fault;
    // The Windows size of its processor: 32, 64, or 0 for another.
    int bits() const { return machine == 0x14C ? 32 : machine == 0x8664 ? 64 : 0; }
};

// Whether the file starts as an MS-DOS program does, as every Windows library does.
bool isMz(const binary::Reader& file);
// The file's tables, or nothing when it carries no PE header. Every count in its headers is held to
// what the file's size can hold before anything is read, and all it reads to its Budget.
std::optional<PeFile> readPe(const binary::Reader& file);

}  // namespace qelext

// What the readers of library files share: the whole file in memory and little-endian fields read
// only where they lie inside it, so that no damaged or hostile file makes a reader step outside.
// Like the readers, it needs nothing but the C++ standard library (and windows.h on Windows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelext::binary {

using Bytes = std::vector<unsigned char>;

// Enough names for any library's tables; a damaged count reads no further.
constexpr std::uint64_t kMostNames = 1 << 20;
// Names longer than this are cut: Microsoft's names for the client library's members are the
// longest a library holds, some 400 characters.
constexpr std::size_t kLongestName = 4096;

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
    std::string text(std::uint64_t offset, std::size_t longest = 256) const
    {
        std::string out;
        for (std::uint64_t i = offset;
             i < bytes.size() && bytes[static_cast<std::size_t>(i)] != 0 && out.size() < longest; ++i) {
            out += static_cast<char>(bytes[static_cast<std::size_t>(i)]);
        }
        return out;
    }
};

// What stands at the path (UTF-8) when it is no file to read: "missing", "a folder"; empty for a
// file.
std::string notAFile(const std::string& path);

// The whole file, or nothing when it cannot be read or is too large to be a library.
std::optional<Bytes> readAll(const std::string& path);

std::string lower(std::string text);

}  // namespace qelext::binary

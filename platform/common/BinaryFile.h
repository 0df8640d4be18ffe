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
    // The NUL-terminated text at offset, cut at longest; held in as many bytes as it has, since
    // what a reader keeps is counted by its length.
    std::string text(std::uint64_t offset, std::size_t longest = 256) const
    {
        if (offset >= bytes.size()) {
            return {};
        }
        const auto start = static_cast<std::size_t>(offset);
        std::size_t length = 0;
        while (length < longest && start + length < bytes.size() && bytes[start + length] != 0) {
            ++length;
        }
        return {reinterpret_cast<const char*>(bytes.data()) + start, length};
    }
};

// What a reader may take out of one file: entries and name characters worth a few times the
// file's size. The tables of a file a linker wrote lie side by side and never reach it; a hostile
// file whose tables point into one another (thousands of import descriptors sharing one table,
// every name the same long string) is cut there, in time and memory bounded by its size.
class Budget {
public:
    explicit Budget(std::uint64_t fileSize) : left_(of(fileSize)) {}
    static std::uint64_t of(std::uint64_t fileSize) { return 4 * fileSize + 4096; }
    // Whether size more may be taken; once not, nothing more ever is.
    bool take(std::uint64_t size)
    {
        if (spent_ || size > left_) {
            spent_ = true;
            return false;
        }
        left_ -= size;
        return true;
    }
    bool spent() const { return spent_; }

private:
    std::uint64_t left_;
    bool spent_ = false;
};

// What stands at the path (UTF-8) when it is no file to read: "missing", "a folder"; empty for a
// file.
std::string notAFile(const std::string& path);

// The whole file, or why it cannot be had: what notAFile says, or "a file that cannot be read
// (Permission denied)", "a file of 600 MiB, larger than any library".
struct Contents {
    std::optional<Bytes> bytes;
    std::string whyNot;
};
Contents readFile(const std::string& path);

// The whole file, or nothing when it cannot be read or is too large to be a library.
std::optional<Bytes> readAll(const std::string& path);

// What a file is when it holds no library of either system: "0 bytes", "a text file of 6 bytes",
// "a file of 100 bytes in no library's format".
std::string shapeOf(const Bytes& bytes);

std::string lower(std::string text);

}  // namespace qelext::binary

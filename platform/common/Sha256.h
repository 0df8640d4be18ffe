// SHA-256, from OpenSSL on Linux and Windows CNG on Windows: the store keeps session keys only as
// their digests, and the recorders name the real libraries by theirs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qelext {

// The 32 bytes of the digest; nothing when the system cannot compute it.
std::optional<std::string> sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string hex(std::string_view bytes);

// The digest of the file at a UTF-8 path, as hex gives it; empty when the file cannot be read.
std::string fileSha256(const std::string& path);

}  // namespace qelext

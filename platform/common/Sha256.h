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

}  // namespace qelext

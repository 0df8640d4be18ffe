/*
 * Computes SHA-256 digests through the system's library, Windows CNG or OpenSSL, chosen when
 * compiling. Both versions of sha256 return the raw bytes of the digest, or nothing on failure,
 * and hex makes them readable. fileSha256 joins the two over a whole file, which it holds in
 * memory while hashing.
 */
#include "Sha256.h"

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#if !defined(BCRYPT_SUCCESS)
// Not in every SDK's bcrypt.h: an NTSTATUS that is not negative.
#define BCRYPT_SUCCESS(status) ((status) >= 0)
#endif
#else
#include <openssl/evp.h>
#endif

#include <array>
#include <fstream>
#include <sstream>

#include "Utf8.h"

namespace qelext {

#if defined(_WIN32)
std::optional<std::string> sha256(std::string_view bytes)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::array<unsigned char, 32> digest{};
    // The chain stops at the first call that fails, leaving later handles null; the checks below
    // then release just what was opened.
    const bool done =
        BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
        BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                      static_cast<ULONG>(bytes.size()), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    // The hash goes before the algorithm provider it was created from.
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    if (algorithm != nullptr) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    if (!done) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}
#else
std::optional<std::string> sha256(std::string_view bytes)
{
    // The buffer has room for OpenSSL's longest digest; size tells how much of it SHA-256 filled,
    // 32 bytes.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(digest.data()), size);
}
#endif

std::string hex(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        // A plain char may be negative, and its shifted value would then index before kHex. As
        // unsigned, 0xAF gives 10 and 15, so "af".
        const auto byte = static_cast<unsigned char>(ch);
        out += {kHex[byte >> 4], kHex[byte & 15]};
    }
    return out;
}

std::string fileSha256(const std::string& path)
{
    std::ifstream in(pathOf(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Tests the file's stream, not bytes: inserting an empty file marks only bytes as failed, so
    // an empty file still gets its digest, while one that did not open gives an empty string.
    const std::optional<std::string> digest = in ? sha256(bytes.str()) : std::nullopt;
    return digest ? hex(*digest) : std::string();
}

}  // namespace qelext

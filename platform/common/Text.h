// A person's text file as Windows editors save it: UTF-8 with or without a byte-order mark, or
// UTF-16 (little- or big-endian) with one. Inline and free of file-system calls, so that the
// recorders use it in every world.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelext {

// The length of the well-formed UTF-8 character that starts bytes at at, and its code point; 0
// for a byte that starts none (a lone continuation byte, an overlong form, a surrogate, a value
// past U+10FFFF, a character cut short).
inline std::size_t utf8CharacterAt(std::string_view bytes, std::size_t at, std::uint32_t& value)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    if (bytes.size() - at < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if ((next & 0xC0u) != 0x80u) {
            return 0;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
inline bool isUtf8(const std::string& bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint32_t value = 0;
        const std::size_t length = utf8CharacterAt(bytes, i, value);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// The code point as UTF-8.
inline void appendUtf8(std::string& out, std::uint32_t value)
{
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

// The text of a file's bytes as UTF-8, its byte-order mark dropped; nothing when it is neither
// UTF-8 nor UTF-16 with a byte-order mark (odd length, unpaired surrogates, invalid bytes).
inline std::optional<std::string> textOfBytes(const std::string& bytes)
{
    const auto byte = [&bytes](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    // UTF-32 (PowerShell 5's Out-File -Encoding utf32) opens with UTF-16's little-endian mark and
    // two NUL bytes, or with 00 00 FE FF: not a text this reads.
    if (bytes.size() >= 4 && ((byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 && byte(3) == 0) ||
                              (byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF))) {
        return std::nullopt;
    }
    const bool little = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
    const bool big = bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
    if (!little && !big) {
        std::string text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
        return isUtf8(text) ? std::optional<std::string>(std::move(text)) : std::nullopt;
    }
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto unit = [&](std::size_t i) -> std::uint32_t {
        return little ? (byte(i) | (byte(i + 1) << 8U)) : ((byte(i) << 8U) | byte(i + 1));
    };
    std::string text;
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
        std::uint32_t value = unit(i);
        if (value >= 0xD800 && value <= 0xDBFF) {
            if (i + 3 >= bytes.size() || unit(i + 2) < 0xDC00 || unit(i + 2) > 0xDFFF) {
                return std::nullopt;
            }
            value = 0x10000 + ((value - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (value >= 0xDC00 && value <= 0xDFFF) {
            return std::nullopt;
        }
        appendUtf8(text, value);
    }
    return text;
}

}  // namespace qelext

// A trace line written field by field into a text the caller keeps, with the bytes that
// lineText gives the document of the same fields: compact, names in the order given (a caller
// gives them sorted, as a document holds them), every byte that is no UTF-8 replaced, and a text
// from outside written with each session key's placeholder where the key stood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TVXExtAPI.h"
#include "TraceFormat.h"

namespace qelext::record {

// Appends value's decimal digits to out, as the writer writes a number.
void appendDecimal(std::string& out, std::uint64_t value);

// Appends text to out as the writer writes the inside of a JSON string, and hands read the text's
// bytes as a reader of the written line reads them (invalid ones replaced), in pieces and in order.
template <typename Read>
void writeEscaped(std::string& out, std::string_view text, Read&& read)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::size_t from = 0;  // the start of the bytes not yet handed to read
    std::size_t at = 0;
    const std::size_t size = text.size();
    while (at < size) {
        const std::size_t run = at;
        while (at < size) {
            const auto byte = static_cast<unsigned char>(text[at]);
            if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80) {
                break;
            }
            ++at;
        }
        out.append(text.data() + run, at - run);
        if (at == size) {
            break;
        }
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            out += '\\';
            switch (byte) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '\b': out += 'b'; break;
                case '\f': out += 'f'; break;
                case '\n': out += 'n'; break;
                case '\r': out += 'r'; break;
                case '\t': out += 't'; break;
                default:
                    out += "u00";
                    out += kDigits[byte >> 4];
                    out += kDigits[byte & 15];
            }
            ++at;
            continue;
        }
        // A sequence of UTF-8 is copied whole; what is no part of one gives way to U+FFFD, as
        // much of it as began a sequence at once, and the byte that ended it is read again.
        std::size_t count = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            count = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            count = 2;
            low = byte == 0xE0 ? 0xA0 : 0x80;
            high = byte == 0xED ? 0x9F : 0xBF;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            count = 3;
            low = byte == 0xF0 ? 0x90 : 0x80;
            high = byte == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t next = at + 1;
        bool whole = count > 0;
        for (std::size_t follow = 0; whole && follow < count; ++follow, ++next) {
            const auto part = next < size ? static_cast<unsigned char>(text[next]) : 0;
            if (next >= size || part < (follow == 0 ? low : 0x80) || part > (follow == 0 ? high : 0xBF)) {
                whole = false;
                break;
            }
        }
        if (whole) {
            out.append(text.data() + at, next - at);
            at = next;
            continue;
        }
        if (at > from) {
            read(text.substr(from, at - from));
        }
        read(kReplacement);
        out += kReplacement;
        at = count == 0 ? at + 1 : next;
        from = at;
    }
    if (size > from) {
        read(text.substr(from));
    }
}

inline void writeEscaped(std::string& out, std::string_view text)
{
    writeEscaped(out, text, [](std::string_view) {});
}

// Writes the inside of a text from outside: each key's placeholder where a form of it stands,
// unless it is one of the system's own texts. False when the text could not be cleared of every
// key; what it appended is then to be thrown away with the line.
bool writeHidden(std::string& out, std::string_view text, const HiddenKeys& keys);

// The writer of one line at a time; the text it appends to is the caller's, and once it has held
// a line as long as the next, writing that one allocates nothing.
class LineWriter {
public:
    // Starts a line in out, emptied, whose texts from outside are searched for keys (none when
    // keys is null).
    LineWriter(std::string& out, const HiddenKeys* keys) : out_(out), keys_(keys) { out_.clear(); }

    void openObject()
    {
        item();
        out_ += '{';
        push();
    }
    void closeObject()
    {
        out_ += '}';
        --depth_;
    }
    void openArray()
    {
        item();
        out_ += '[';
        push();
    }
    void closeArray()
    {
        out_ += ']';
        --depth_;
    }
    // A member's name; its value follows.
    void name(std::string_view text)
    {
        item();
        out_ += '"';
        writeEscaped(out_, text);
        out_ += "\":";
        named_ = true;
    }
    // A text of the recorders' or the system's own, which holds no key.
    void ours(std::string_view text)
    {
        item();
        out_ += '"';
        writeEscaped(out_, text);
        out_ += '"';
    }
    // A text from the host, the plug-in or the client library.
    void outside(std::string_view text);
    void boolean(bool value)
    {
        item();
        out_ += value ? "true" : "false";
    }
    void number(std::int64_t value);
    void number(std::uint64_t value);
    void number(int value) { number(static_cast<std::int64_t>(value)); }
    // A value as lineText writes it, every text in it from outside.
    void value(const nlohmann::json& json, bool fromOutside);

    // Whether every text from outside was cleared of every key.
    bool cleared() const { return cleared_; }
    const std::string& text() const { return out_; }

private:
    void item()
    {
        if (named_) {
            named_ = false;
        } else if (depth_ > 0 && !first_[depth_ - 1]) {
            out_ += ',';
        }
        if (depth_ > 0) {
            first_[depth_ - 1] = false;
        }
    }
    void push()
    {
        if (depth_ == kDeepest) {
            throw std::length_error("a trace line nests deeper than its writer goes");
        }
        first_[depth_++] = true;
    }

    static constexpr std::size_t kDeepest = 64;
    std::string& out_;
    const HiddenKeys* keys_;
    bool first_[kDeepest] = {};
    std::size_t depth_ = 0;
    bool named_ = false;
    bool cleared_ = true;
};

// The values of a client call's line, each written where its name has been, with the fields that
// toJson, checkInInputs and searchInputs give them and in their order.
void writeResult(LineWriter& writer, const TVXExtAPI::Result& result);
void writeCheckInInputs(LineWriter& writer, const std::string& objectId, bool keepCheckedOut,
                        const std::string& versionMode, bool versionModeIsLibraryConstant,
                        const std::string& comment, const TVXExtAPI::AttributeList& attributes);
void writeSearchInputs(LineWriter& writer, const std::vector<std::string>& attributes,
                       const std::vector<TVXExtAPI::Restriction>& restrictions, std::size_t rowsOnEntry);
// {"rows": [...]} of the rows from first to the end.
void writeRowOutputs(LineWriter& writer, const std::vector<TVXExtAPI::SearchResultRow>& rows,
                     std::size_t first);
// The exception being handled, as addThrown sets it; only for use inside a handler.
void writeThrown(LineWriter& writer);

// A line that the recording plug-in built, written as lineText would write it after hideKeys: the
// texts that hideKeys searches are searched, the others written as they stand.
void writeLine(LineWriter& writer, const nlohmann::json& line);

}  // namespace qelext::record

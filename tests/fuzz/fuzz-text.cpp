// The tools' reader of a person's text files, and the comment and session key read from it: the
// text is UTF-8 without a NUL or refused with one sentence; a key holds no byte-order mark, no
// control character and no space around it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Oracle.h"
#include "Text.h"
#include "TextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
    std::string text;
    try {
        text = qelext::readText(file, "the comment file fuzzed.txt", 4096);
    } catch (const std::runtime_error& error) {
        fuzz::expectSentence(error.what());
        return 0;
    }
    fuzz::expect(qelext::isUtf8(text), "what is read is UTF-8");
    fuzz::expect(text.find('\0') == std::string::npos, "what is read holds no NUL");
    const std::string comment = qelext::commentOf(text);
    fuzz::expect(qelext::isUtf8(comment), "a comment is UTF-8");
    // Every line break stays, but the final one; only the CRs of CR LF pairs go.
    const auto breaks = [](const std::string& t) { return std::count(t.begin(), t.end(), '\n'); };
    fuzz::expect(breaks(comment) == breaks(text) - (!text.empty() && text.back() == '\n' ? 1 : 0),
                 "a comment keeps every line break but the final one");
    fuzz::expect(comment.size() <= text.size(), "a comment is never longer than its text");
    std::string key;
    try {
        key = qelext::sessionKeyOf(text, "the file fuzzed.txt");
    } catch (const std::runtime_error& error) {
        fuzz::expectSentence(error.what());
        return 0;
    }
    fuzz::expect(!key.empty() && key.size() <= qelext::kMaxKeyBytes, "a key is of a key's size");
    fuzz::expect(
        key.rfind("\xEF\xBB\xBF", 0) == std::string::npos && key.find("\xEF\xBB\xBF") == std::string::npos,
        "a key holds no byte-order mark");
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        fuzz::expect(byte >= 0x20 && byte != 0x7F, "a key holds no control character");
    }
    fuzz::expect(key.front() != ' ' && key.back() != ' ', "a key has no space around it");
    return 0;
}

// The tools' reader of a person's text files, and the comment and session key read from it: the
// text is UTF-8 without a NUL or refused with one sentence; a key holds no byte-order mark, no
// control character and no space around it. The key is then hidden in a check-in's line that
// holds the comment (which holds the key, the file's first line), and in texts that set it
// beside a placeholder: no form of the key is left outside a placeholder's shape, and a text
// that holds no form of it, read as it stands, is left as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Oracle.h"
#include "Text.h"
#include "TextFile.h"
#include "TraceFormat.h"

namespace {

// Lower case, and a space read as the '+' that a URL's form encoding gives for it.
std::string folded(std::string text)
{
    for (char& ch : text) {
        ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch == ' ' ? '+' : ch;
    }
    return text;
}

// Whether the form stands in the text other than inside something of a placeholder's shape.
bool standsOutside(const std::string& text, const std::string& form)
{
    static constexpr char kStart[] = "<session-key-";
    std::vector<std::pair<std::size_t, std::size_t>> placeholders;
    for (std::size_t at = text.find(kStart); at != std::string::npos; at = text.find(kStart, at + 1)) {
        const std::size_t digits = at + sizeof(kStart) - 1;
        const std::size_t end = text.find_first_not_of("0123456789", digits);
        if (end != std::string::npos && end > digits && text[end] == '>') {
            placeholders.emplace_back(at, end + 1);
        }
    }
    for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
        if (std::none_of(placeholders.begin(), placeholders.end(), [&](const auto& span) {
                return span.first <= at && at + form.size() <= span.second;
            })) {
            return true;
        }
    }
    return false;
}

void expectHidden(const std::string& key, const std::string& text)
{
    nlohmann::json line{{"call", "checkIn"}, {"inputs", {{"comment", text}}}};
    if (!qelext::record::hideKeys(line, {qelext::record::HiddenKey{key, "<session-key-2>"}})) {
        return;  // refused, as the recorder drops such a line
    }
    const std::string& hidden = line["inputs"]["comment"].get_ref<const std::string&>();
    const std::string written = qelext::record::lineText(nlohmann::json(hidden));
    fuzz::expect(!standsOutside(folded(hidden), folded(key)),
                 "no key is left in any letter case: " + written);
    for (const std::string& form : qelext::record::keyForms(key)) {
        fuzz::expect(!standsOutside(written, form),
                     "no form of the key is written: " + form + " in " + written);
    }
    const std::vector<std::string> forms = qelext::record::keyForms(key);
    const bool holdsNone = text.find_first_of("%\\") == std::string::npos &&
                           std::none_of(forms.begin(), forms.end(), [&text](const std::string& form) {
                               return folded(text).find(folded(form)) != std::string::npos;
                           });
    fuzz::expect(!holdsNone || hidden == text, "a text without the key is left as it was: " + written);
}

}  // namespace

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
    if (key.size() >= qelext::record::kShortestHiddenKey) {
        for (const std::string& around :
             {comment, "<session-key-1>" + key + comment, key + "<session-key-1>" + comment}) {
            expectHidden(key, "typed: " + around);
        }
    }
    return 0;
}

// The session key in a trace: wherever it stands in a line's texts, and in whatever form, the
// written line shows its placeholder instead, as the recording client writes lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "TraceFormat.h"

namespace {

using nlohmann::json;
using qelext::record::HiddenKey;

// A line as the recording client writes it, after hiding the key.
std::string written(json line, const std::string& key)
{
    qelext::record::hideKeys(line, {HiddenKey{key, "<session-key-1>"}});
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string upper(std::string text)
{
    for (char& ch : text) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return text;
}

struct KeyCase {
    const char* name;
    std::string key;
};

class HiddenKeys : public ::testing::TestWithParam<KeyCase> {};

// Where a key reaches a line: echoed by the vendor in a message, typed into a comment, in another
// letter case, in hex, in a name.
TEST_P(HiddenKeys, NoWrittenLineShowsTheKeyWhereverItStood)
{
    const std::string& key = GetParam().key;
    const std::string replaced =
        json::parse(json(key).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
    const std::string hex = [&key] {
        std::string out;
        for (const char ch : key) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(ch);
            out += {kDigits[byte >> 4], kDigits[byte & 15]};
        }
        return out;
    }();
    const json lines[] = {
        {{"call", "attach"}, {"result", {{"message", "session " + key + " is unknown"}, {"status", 3}}}},
        {{"host", "checkInDesign"}, {"inputs", {{"text", "my key is " + key + ", " + key}}}},
        {{"call", "checkIn"}, {"inputs", {{"comment", "typed " + upper(key)}}}},
        {{"call", "search"}, {"outputs", {{"rows", {{{"objectId", "hex " + hex}}}}}}},
        {{"call", "checkIn"}, {"inputs", {{"attributes", {{key, "value"}}}}}},
        {{"call", "attach"}, {"result", {{"message", "as the vendor shows it: " + replaced}}}},
    };
    for (const json& line : lines) {
        const std::string text = written(line, key);
        EXPECT_FALSE(qelext::record::showsKey(text, key)) << text;
        EXPECT_NE(text.find("<session-key-1>"), std::string::npos) << text;
        // Without hiding, the same line shows it: the check can fail.
        EXPECT_TRUE(qelext::record::showsKey(line.dump(-1, ' ', false, json::error_handler_t::replace), key))
            << line.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, HiddenKeys,
                         ::testing::Values(KeyCase{"Ascii", "a-plain-session-key-0042"},
                                           KeyCase{"NonAsciiLetters", "clé-de-séance-ÆØÅ-7"},
                                           KeyCase{"Tab", "key\twith-a-tab-9876"},
                                           KeyCase{"Quote", "key\"with-a-quote-1"},
                                           KeyCase{"InvalidByte", std::string("key-\xff-invalid-byte")},
                                           KeyCase{"MixedCase", "MiXeD-CaSe-KeY-abc"}),
                         [](const ::testing::TestParamInfo<KeyCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(HiddenKeys, ALineWithoutTheKeyIsUnchanged)
{
    const json line{{"call", "attach"}, {"result", {{"message", "welcome"}, {"status", 0}}}};
    json hidden = line;
    qelext::record::hideKeys(hidden, {HiddenKey{"a-plain-session-key-0042", "<session-key-1>"}});
    EXPECT_EQ(hidden, line);
}

TEST(HiddenKeys, AKeyTooShortToBeARealOneIsLeftInPlace)
{
    // It would match innocent text: "short" in a comment is no key.
    json line{{"inputs", {{"comment", "a short comment"}}}};
    qelext::record::hideKeys(line, {HiddenKey{"short", "<session-key-1>"}});
    EXPECT_EQ(line["inputs"]["comment"], "a short comment");
}

}  // namespace

// The session key in a trace: wherever it stands in a line's texts, and in whatever form, the
// written line shows its placeholder instead, as the recording client writes lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "TraceFormat.h"

namespace {

using nlohmann::json;
using qelext::record::HiddenKey;

// A line as the recording client writes it, after hiding the key.
std::string written(json line, const std::string& key)
{
    // Hiding edits the line in place; line is a by-value copy, so the caller's stays as it was for
    // the counter-check.
    qelext::record::hideKeys(line, {HiddenKey{key, "<session-key-1>"}});
    // Gives one line without indentation and leaves non-ASCII characters unescaped. The replace
    // handler writes U+FFFD for invalid UTF-8, where the default handler would throw on a key such
    // as the InvalidByte case's.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Changes ASCII letters only, whatever the locale; the bytes of a UTF-8 "é" pass through
// untouched.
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
// letter case, in hex, as an attribute's name.
TEST_P(HiddenKeys, NoWrittenLineShowsTheKeyWhereverItStood)
{
    // The key as someone reading the trace would get it back: dumped and parsed again. This equals
    // the key unless it holds invalid UTF-8, where the byte 0xFF comes back as U+FFFD.
    const std::string& key = GetParam().key;
    const std::string replaced =
        json::parse(json(key).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
    const std::string hex = [&key] {
        std::string out;
        for (const char ch : key) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            // Unsigned first: where char is signed, 0xFF would be negative and index outside the
            // digits.
            const auto byte = static_cast<unsigned char>(ch);
            // High half, then low half: "a" is 0x61 and gives "61".
            out += {kDigits[byte >> 4], kDigits[byte & 15]};
        }
        return out;
    }();
    // The second line holds the key twice, so replacing only the first occurrence fails the test.
    // The attribute pair is spelled with json::array because nlohmann's braces would make an
    // object of a list of pairs that start with a string, and the key would become a field name.
    const json lines[] = {
        {{"call", "attach"}, {"result", {{"message", "session " + key + " is unknown"}, {"status", 3}}}},
        {{"host", "checkInDesign"}, {"inputs", {{"text", "my key is " + key + ", " + key}}}},
        {{"call", "checkIn"}, {"inputs", {{"comment", "typed " + upper(key)}}}},
        {{"call", "search"}, {"outputs", {{"rows", {{{"objectId", "hex " + hex}}}}}}},
        {{"call", "checkIn"}, {"inputs", {{"attributes", json::array({json::array({key, "value"})})}}}},
        {{"call", "attach"}, {"result", {{"message", "as the vendor shows it: " + replaced}}}},
    };
    for (const json& line : lines) {
        const std::string text = written(line, key);
        EXPECT_FALSE(qelext::record::showsKey(text, key)) << text;
        // The placeholder has to be there: a line that merely lost the key would pass the check
        // above.
        EXPECT_NE(text.find("<session-key-1>"), std::string::npos) << text;
        // Without hiding, the same line shows it: the check can fail.
        EXPECT_TRUE(qelext::record::showsKey(line.dump(-1, ' ', false, json::error_handler_t::replace), key))
            << line.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

// Tab and Quote are escaped when the line is dumped, as \t and \", so the written text no longer
// holds the key's own bytes and a plain search would miss it. InvalidByte changes in the dump too,
// to U+FFFD. MixedCase differs from its upper-case form in the typed comment.
INSTANTIATE_TEST_SUITE_P(Keys, HiddenKeys,
                         ::testing::Values(KeyCase{"Ascii", "a-plain-session-key-0042"},
                                           KeyCase{"NonAsciiLetters", "clé-de-séance-ÆØÅ-7"},
                                           KeyCase{"Tab", "key\twith-a-tab-9876"},
                                           KeyCase{"Quote", "key\"with-a-quote-1"},
                                           KeyCase{"InvalidByte", std::string("key-\xff-invalid-byte")},
                                           KeyCase{"MixedCase", "MiXeD-CaSe-KeY-abc"}),
                         [](const ::testing::TestParamInfo<KeyCase>& row) {
                             // GoogleTest wants these names unique within the suite and made of
                             // ASCII letters, digits and underscores.
                             return std::string(row.param.name);
                         });

// A plain TEST can share the name HiddenKeys, because the parameterized suite is registered as
// Keys/HiddenKeys and so the two fixtures do not clash.
TEST(HiddenKeys, ALineWithoutTheKeyIsUnchanged)
{
    const json line{{"call", "attach"}, {"result", {{"message", "welcome"}, {"status", 0}}}};
    // hideKeys works in place, so it gets a copy and the original serves as the expected value.
    json hidden = line;
    qelext::record::hideKeys(hidden, {HiddenKey{"a-plain-session-key-0042", "<session-key-1>"}});
    EXPECT_EQ(hidden, line);
}

TEST(HiddenKeys, AKeyTooShortToBeARealOneIsLeftInPlace)
{
    // It would match innocent text: "short" in a comment is no key.
    json line{{"inputs", {{"comment", "a short comment"}}}};
    // By what these tests expect, the shortest length that is hidden lies above the five
    // characters of "short" and is at most eight, as the KeysThatCollide row with the key
    // "standard" wants that one hidden.
    qelext::record::hideKeys(line, {HiddenKey{"short", "<session-key-1>"}});
    EXPECT_EQ(line["inputs"]["comment"], "a short comment");
}

// A base64 key, of the characters that URLs and JSON encoders change.
const std::string kBase64Key = "Zm9vYmFyL2Jhei+qux/9Rk==";

// The key is given in its raw form, while the message holds it in an encoded one; the expected
// message must keep everything around the key unchanged.
struct EncodedCase {
    const char* name;
    std::string key;
    std::string said;    // what the vendor's message held
    std::string hidden;  // the message as the trace holds it
};

void PrintTo(const EncodedCase& row, std::ostream* out)
{
    *out << row.name;
}

class EncodedKeys : public ::testing::TestWithParam<EncodedCase> {};

// A server echoes the key as it went out: in a URL, in a JSON body, in a token.
TEST_P(EncodedKeys, AreHiddenInTheVendorsMessage)
{
    const EncodedCase& c = GetParam();
    const HiddenKey hidden{c.key, "<session-key-1>"};
    // The input already shows the placeholder, so the message is the one place where the key can
    // be found.
    const json said{{"call", "attach"},
                    {"inputs", {{"sessionKey", "<session-key-1>"}}},
                    {"result", {{"message", c.said}, {"status", 3}, {"succeeded", false}}}};
    // The check of written lines sees this form: a line that hid it wrongly would be dropped.
    EXPECT_TRUE(qelext::record::showsKey(qelext::record::lineText(said), hidden));
    // A copy to edit, since hideKeys changes its argument.
    json line = said;
    qelext::record::hideKeys(line, {hidden});
    // Compares the whole message, so hiding too much, such as the "&x=1" behind the key, fails as
    // well as hiding too little.
    EXPECT_EQ(line["result"]["message"], c.hidden);
    EXPECT_FALSE(qelext::record::showsKey(qelext::record::lineText(line), hidden)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EncodedKeys,
    ::testing::Values(EncodedCase{"PercentUpperHex", kBase64Key,
                                  "GET /s?key=Zm9vYmFyL2Jhei%2Bqux%2F9Rk%3D%3D&x=1 refused",
                                  "GET /s?key=<session-key-1>&x=1 refused"},
                      EncodedCase{"PercentLowerHex", kBase64Key, "key=Zm9vYmFyL2Jhei%2bqux%2f9Rk%3d%3d",
                                  "key=<session-key-1>"},
                      EncodedCase{"PercentSlashLeft", kBase64Key, "/s/Zm9vYmFyL2Jhei%2Bqux/9Rk%3D%3D/x",
                                  "/s/<session-key-1>/x"},
                      EncodedCase{"PercentUtf8", "clé-de-séance-ÆØÅ-7",
                                  "k=cl%C3%A9-de-s%C3%A9ance-%C3%86%C3%98%C3%85-7", "k=<session-key-1>"},
                      EncodedCase{"FormSpaceAsPlus", "a session key 4242", "key=a+session+key+4242&x=1",
                                  "key=<session-key-1>&x=1"},
                      EncodedCase{"JsonEscapedSlash", kBase64Key, R"({"key":"Zm9vYmFyL2Jhei+qux\/9Rk=="})",
                                  R"({"key":"<session-key-1>"})"},
                      EncodedCase{"JsonUnicodeEscapes", kBase64Key,
                                  R"({"key":"Zm9vYmFyL2Jhei\u002Bqux\u002f9Rk\u003D\u003d"})",
                                  R"({"key":"<session-key-1>"})"},
                      EncodedCase{"JsonUnicodeNonAscii", "clé-de-séance-ÆØÅ-7",
                                  R"({"k":"cl\u00e9-de-s\u00e9ance-\u00c6\u00d8\u00c5-7"})",
                                  R"({"k":"<session-key-1>"})"},
                      EncodedCase{"Base64", kBase64Key, "token Wm05dlltRnlMMkpoZWkrcXV4LzlSaz09 expired",
                                  "token <session-key-1> expired"},
                      EncodedCase{"Base64PaddedInAUrl", "a-19-byte-long-key!",
                                  "t=YS0xOS1ieXRlLWxvbmcta2V5IQ%3D%3D&x=1", "t=<session-key-1>&x=1"},
                      // Inside a longer text's base64, at each place of its groups of three bytes:
                      // what only the key's bytes decide is hidden, the characters it shares with
                      // the text's other bytes are not.
                      EncodedCase{"Base64AtAGroupsStartFollowedByMore", "a-19-byte-long-key!",
                                  "t=YS0xOS1ieXRlLWxvbmcta2V5IToyMDI3", "t=<session-key-1>ToyMDI3"},
                      EncodedCase{"Base64OneByteIntoAGroup", "~~>>??session-key",
                                  "t=eH5+Pj4/P3Nlc3Npb24ta2V5IQ==", "t=eH<session-key-1>IQ=="},
                      EncodedCase{"Base64UrlOneByteIntoAGroup", "~~>>??session-key",
                                  "t=eH5-Pj4_P3Nlc3Npb24ta2V5IQ==", "t=eH<session-key-1>IQ=="},
                      EncodedCase{"Base64TwoBytesIntoAGroup", "a-19-byte-long-key!",
                                  "Authorization: Basic dTphLTE5LWJ5dGUtbG9uZy1rZXkh",
                                  "Authorization: Basic dTp<session-key-1>"},
                      EncodedCase{"Base64AfterAWholeGroup", "a-19-byte-long-key!",
                                  "token aWQgYS0xOS1ieXRlLWxvbmcta2V5ITtleHA9MQ== expired",
                                  "token aWQg<session-key-1>TtleHA9MQ== expired"},
                      // The writer makes the key's bytes of a line break: the trace would show them.
                      EncodedCase{"AsTheWriterEscapesIt", "key\\nwith-a-backslash",
                                  "echo: key\nwith-a-backslash", "echo: <session-key-1>"}),
    [](const ::testing::TestParamInfo<EncodedCase>& row) { return std::string(row.param.name); });

struct ShapedCase {
    const char* name;
    std::string key;
    const char* said;    // what the vendor's message held
    const char* hidden;  // the message as the trace holds it
};

void PrintTo(const ShapedCase& row, std::ostream* out)
{
    *out << row.name;
}

class KeysShapedLikePlaceholders : public ::testing::TestWithParam<ShapedCase> {};

// A key that holds a placeholder's shape, or that meets one in the text, is found like any other:
// a placeholder the text held stays only where no key reaches into it.
TEST_P(KeysShapedLikePlaceholders, AreHiddenWhereverTheyStand)
{
    const ShapedCase& c = GetParam();
    const HiddenKey hidden{c.key, "<session-key-2>"};
    json line{{"call", "attach"},
              {"inputs", {{"sessionKey", "<session-key-2>"}}},
              {"result", {{"message", c.said}, {"status", 3}, {"succeeded", false}}}};
    qelext::record::hideKeys(line, {hidden});
    EXPECT_EQ(line["result"]["message"], c.hidden);
    EXPECT_EQ(qelext::record::lineText(line).find(c.key), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysShapedLikePlaceholders,
    ::testing::Values(ShapedCase{"HoldingAPlaceholder", "abcdefgh<session-key-1>",
                                 "refused abcdefgh<session-key-1> now", "refused <session-key-2> now"},
                      ShapedCase{"EndingWhereOneBegins", "abcdefgh<", "refused abcdefgh<session-key-1> now",
                                 "refused <session-key-2>session-key-1> now"},
                      ShapedCase{"BeginningWhereOneEnds", ">abcdefgh", "refused <session-key-1>abcdefgh now",
                                 "refused <session-key-1<session-key-2> now"},
                      ShapedCase{"AnotherSessionsPlaceholder", "<session-key-1>",
                                 "refused <session-key-1> now", "refused <session-key-2> now"}),
    [](const ::testing::TestParamInfo<ShapedCase>& row) { return std::string(row.param.name); });

// A key made to meet its own placeholder: each round of hiding leaves a new form of it beside the
// placeholder, and the line is refused rather than written with one.
TEST(KeysShapedLikePlaceholders, ALineThatCannotBeClearedIsRefused)
{
    json line{{"call", "checkIn"}, {"inputs", {{"comment", "key-2>" + std::string(64, 'b')}}}};
    EXPECT_FALSE(qelext::record::hideKeys(line, {HiddenKey{"key-2>bb", "<session-key-2>"}})) << line;
    json cleared{{"call", "checkIn"}, {"inputs", {{"comment", "key-2>bb, twice: key-2>bb"}}}};
    EXPECT_TRUE(qelext::record::hideKeys(cleared, {HiddenKey{"key-2>bb", "<session-key-2>"}})) << cleared;
}

// Both lines are JSON text that the test parses before comparing, so spacing and the order of
// fields do not matter. A row whose two lines are equal says that nothing may be hidden.
struct CollisionCase {
    const char* name;
    std::string key;
    const char* line;
    const char* hidden;  // the same line, with the key hidden where outside text held it
};

void PrintTo(const CollisionCase& row, std::ostream* out)
{
    *out << row.name;
}

class KeysThatCollide : public ::testing::TestWithParam<CollisionCase> {};

// A key that happens to be text of ours: the trace keeps its field names, the plug-in's texts and
// its placeholders, and the line is written.
TEST_P(KeysThatCollide, AreHiddenOnlyInTextFromOutside)
{
    // The check of the written line has to draw the same border as hideKeys: with the key
    // "schematicId" the field of that name stays in the line, and showsKey must still answer
    // false.
    const CollisionCase& c = GetParam();
    const HiddenKey hidden{c.key, "<session-key-1>"};
    json line = json::parse(c.line);
    qelext::record::hideKeys(line, {hidden});
    EXPECT_EQ(line, json::parse(c.hidden));
    EXPECT_FALSE(qelext::record::showsKey(qelext::record::lineText(line), hidden)) << line;
}

// What decides is where a text comes from, not the field alone. "Cannot start TVX session" is
// hidden in an errorMessage that starts with "refused: ", but stays in errorTexts; the
// errorMessage about more than one schematic container stays whole although it contains the key.
// Likewise "rup-version-mode" stays as versionMode and is hidden in the comment, and "standard"
// stays as kind and is hidden in what. A new field or fixed text in the trace needs its own row
// here.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeysThatCollide,
    ::testing::Values(
        CollisionCase{
            "AFieldName", "schematicId",
            R"({"host":"checkInDesign","phase":"begin","inputs":{"text":"set schematicId first","flag":true,"schematicId":"SCH-A","sessionKey":"<session-key-1>"}})",
            R"({"host":"checkInDesign","phase":"begin","inputs":{"text":"set <session-key-1> first","flag":true,"schematicId":"SCH-A","sessionKey":"<session-key-1>"}})"},
        CollisionCase{
            "AnOperationName", "hasLayoutActuals",
            R"({"host":"hasLayoutActuals","phase":"end","present":false,"record":{"success":true,"errorCode":0,"errorMessage":"","errorTexts":{}}})",
            R"({"host":"hasLayoutActuals","phase":"end","present":false,"record":{"success":true,"errorCode":0,"errorMessage":"","errorTexts":{}}})"},
        CollisionCase{
            "PartOfThePlaceholder", "session-key",
            R"({"call":"attach","inputs":{"sessionKey":"<session-key-1>"},"result":{"message":"session-key refused","status":3,"succeeded":false}})",
            R"({"call":"attach","inputs":{"sessionKey":"<session-key-1>"},"result":{"message":"<session-key-1> refused","status":3,"succeeded":false}})"},
        CollisionCase{
            "AStandardErrorText", "Cannot start TVX session",
            R"({"host":"checkInDesign","phase":"end","record":{"success":false,"errorCode":2,"errorMessage":"refused: Cannot start TVX session","errorTexts":{"1":"Unknown type error","2":"Cannot start TVX session","3":"Cannot check in design to TVX"}}})",
            R"({"host":"checkInDesign","phase":"end","record":{"success":false,"errorCode":2,"errorMessage":"refused: <session-key-1>","errorTexts":{"1":"Unknown type error","2":"Cannot start TVX session","3":"Cannot check in design to TVX"}}})"},
        CollisionCase{
            "PartOfALookupText", "schematic container",
            R"({"host":"hasLayoutActuals","phase":"end","present":false,"record":{"success":false,"errorCode":1,"errorMessage":"There is more than one schematic container associated to current schematic","errorTexts":{}}})",
            R"({"host":"hasLayoutActuals","phase":"end","present":false,"record":{"success":false,"errorCode":1,"errorMessage":"There is more than one schematic container associated to current schematic","errorTexts":{}}})"},
        CollisionCase{
            "AnAttributeTheSearchesSend", "parent_id",
            R"({"call":"search","inputs":{"attributes":["parent_id"],"restrictions":[{"attribute":"obj_id","value":"SCH-A","pattern":false}],"rowsOnEntry":0},"outputs":{"rows":[{"objectId":"CNT-1","properties":[{"name":"parent_id","value":"PRJ-1"}]}]},"result":{"message":"","status":0,"succeeded":true}})",
            R"({"call":"search","inputs":{"attributes":["parent_id"],"restrictions":[{"attribute":"obj_id","value":"SCH-A","pattern":false}],"rowsOnEntry":0},"outputs":{"rows":[{"objectId":"CNT-1","properties":[{"name":"parent_id","value":"PRJ-1"}]}]},"result":{"message":"","status":0,"succeeded":true}})"},
        CollisionCase{
            "TheLibrarysVersionMode", "rup-version-mode",
            R"({"call":"checkIn","inputs":{"objectId":"SCH-A","keepCheckedOut":false,"versionMode":"rup-version-mode","versionModeIsLibraryConstant":true,"comment":"in rup-version-mode","attributes":[]}})",
            R"({"call":"checkIn","inputs":{"objectId":"SCH-A","keepCheckedOut":false,"versionMode":"rup-version-mode","versionModeIsLibraryConstant":true,"comment":"in <session-key-1>","attributes":[]}})"},
        CollisionCase{
            "AShortCommonWord", "standard",
            R"({"call":"checkIn","threw":{"kind":"standard","what":"not a standard request"}})",
            R"({"call":"checkIn","threw":{"kind":"standard","what":"not a <session-key-1> request"}})"}),
    [](const ::testing::TestParamInfo<CollisionCase>& row) { return std::string(row.param.name); });

// Hiding several keys must not work on its own results. The second key, "session-key", is part of
// both placeholders: applied to a message already treated for the first key, it would turn
// "<session-key-1>" into "<<session-key-2>-1>".
TEST(KeysThatCollide, ASecondKeyLeavesTheFirstOnesPlaceholderWhole)
{
    json line{{"call", "attach"},
              {"inputs", {{"sessionKey", "<session-key-2>"}}},
              {"result", {{"message", "a-plain-session-key-0042 gave way to session-key"}}}};
    // The first key contains the second one too. Were "session-key" replaced first, the message
    // would keep "a-plain-" and "-0042" around a placeholder, and the first key would no longer be
    // found.
    const std::vector<HiddenKey> keys{HiddenKey{"a-plain-session-key-0042", "<session-key-1>"},
                                      HiddenKey{"session-key", "<session-key-2>"}};
    qelext::record::hideKeys(line, keys);
    EXPECT_EQ(line["result"]["message"], "<session-key-1> gave way to <session-key-2>");
    // The placeholder that stood in the input from the start is left whole as well, though it
    // contains the second key.
    EXPECT_EQ(line["inputs"]["sessionKey"], "<session-key-2>");
}

}  // namespace

// Comment and key files as the editors and shells of Windows and Linux save them, and what the
// tools read from each: the same text whatever the encoding and line ends, or one sentence.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

#include "TextFile.h"

namespace {

// The text in UTF-16 with its byte-order mark; only the code points below U+0100 that the tables
// use.
std::string utf16(const std::string& latin1, bool bigEndian = false)
{
    // The byte-order mark U+FEFF, high byte first for big-endian and low byte first otherwise.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : latin1) {
        // A Latin-1 byte equals its code point, so the other byte of the unit is zero: 0xFC
        // becomes FC 00, or 00 FC in big-endian.
        out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

// The text in UTF-32 with its byte-order mark, as PowerShell 5 writes it; code points below U+0100.
std::string utf32(const std::string& latin1, bool bigEndian = false)
{
    // The length 4 is needed because both literals hold NULs, at which a string built from the
    // bare pointer would end. The little-endian mark starts with FF FE, which is also UTF-16's
    // mark.
    std::string out = bigEndian ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4);
    for (const char c : latin1) {
        out += bigEndian ? std::string{'\0', '\0', '\0', c} : std::string{c, '\0', '\0', '\0'};
    }
    return out;
}

// The literal is split before the "e" because a hex escape takes every hex digit that follows:
// \x9F and "e" in one piece would be a single escape.
const std::string kGreeting =
    "Gr\xC3\xBC\xC3\x9F"
    "e";  // "Grüße" in UTF-8
// The same word as kGreeting with one byte per character, the form utf16() takes. The two must
// change together, since rows written from this one are compared with text built from the other.
const std::string kGreetingLatin1 =
    "Gr\xFC\xDF"
    "e";
const std::string kKey = "4f1c0e9a7b2d";

// Files in the folder the test runs in, by plain names: the build for Microsoft's C++ ABI links
// no std::filesystem. Each process has names of its own, as the test may run beside its memcheck
// run.
class TextFiles : public ::testing::Test {
protected:
    // Runs after a failed test too. The result is ignored, as a test need not have saved a file.
    void TearDown() override { std::remove(file().c_str()); }

    static std::string saved(const std::string& bytes)
    {
        // Binary mode keeps Windows from turning "\n" into "\r\n", which would change the very
        // bytes under test. The temporary stream closes at the end of this statement, so the file
        // is complete before its name is returned.
        std::ofstream(file(), std::ios::binary) << bytes;
        return file();
    }

    static const std::string& file()
    {
        // Drawn once per process, so that saving, reading and removing agree on the name; each
        // save overwrites what an earlier one left.
        static const std::string name = "text-file-test-" + std::to_string(std::random_device{}()) + ".txt";
        return name;
    }
};

// An empty comment marks a row as refused, so a file that reads as an empty comment cannot be
// expressed here. Only refused rows use the last field.
struct SavedComment {
    const char* name;
    std::string bytes;
    std::string comment;  // empty: refused
    const char* says;     // the refusal, in part
};

void PrintTo(const SavedComment& row, std::ostream* out)
{
    *out << row.name;
}

class CommentFiles : public TextFiles, public ::testing::WithParamInterface<SavedComment> {};

TEST_P(CommentFiles, ReadAsTheAuthorWroteThem)
{
    const SavedComment& row = GetParam();
    const std::string file = saved(row.bytes);
    if (row.comment.empty()) {
        try {
            qelext::readTextFile(file, "comment file", 1024);
            // FAIL() records the failure and returns from the test; it does not end up in the
            // handler below.
            FAIL() << "read a file that is no text";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(row.says), std::string::npos) << error.what();
            // Besides the reason, the sentence has to name the file, so the user knows which one
            // to mend.
            EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
        }
        return;
    }
    // Reading and commentOf are checked as one step, so a row does not tell which of the two drops
    // the final line end.
    EXPECT_EQ(qelext::commentOf(qelext::readTextFile(file, "comment file", 1024)), row.comment);
}

// Must stand below kGreeting: objects at namespace scope are initialized in the order of their
// definitions within a file.
const std::string kTwoLines = kGreeting + "\nline two";

// The refused rows differ in where they break. Latin-1's 0xFC occurs nowhere in UTF-8. utf16("ab")
// has 6 bytes, so cutting it to 5 leaves "b" with half a unit. UTF-16 without its mark is still
// valid UTF-8, only with NULs in it, hence the separate message. 1025 bytes is one past the limit
// the test passes.
INSTANTIATE_TEST_SUITE_P(
    AsSaved, CommentFiles,
    ::testing::Values(
        SavedComment{"LinuxEditor", kGreeting + "\nline two\n", kTwoLines, ""},
        SavedComment{"NotepadUtf8", kGreeting + "\r\nline two", kTwoLines, ""},
        SavedComment{"NotepadUtf8WithByteOrderMark", "\xEF\xBB\xBF" + kGreeting + "\r\nline two", kTwoLines,
                     ""},
        SavedComment{"NotepadUnicode", utf16(kGreetingLatin1 + "\r\nline two"), kTwoLines, ""},
        SavedComment{"NotepadUnicodeBigEndian", utf16(kGreetingLatin1 + "\r\nline two", true), kTwoLines, ""},
        SavedComment{"PowerShell5Redirect", utf16(kGreetingLatin1 + "\r\nline two\r\n"), kTwoLines, ""},
        SavedComment{"PowerShell7Redirect", kGreeting + "\r\nline two\r\n", kTwoLines, ""},
        SavedComment{"CmdEchoKeepsTheSpaceBeforeTheRedirect", "line one \r\n", "line one ", ""},
        SavedComment{"OnlyOneFinalLineEndIsDropped", "line one\n\n", "line one\n", ""},
        SavedComment{"LoneCrIsKept", "a\rb", "a\rb", ""},
        SavedComment{"CmdEchoInTheOemCodePage",
                     "Gr\x81\xE1"
                     "e\r\n",
                     "", "is neither UTF-8 nor UTF-16"},
        SavedComment{"Latin1", kGreetingLatin1 + "\n", "", "save it as UTF-8"},
        SavedComment{"Utf16CutInAUnit", utf16("ab").substr(0, 5), "", "is neither UTF-8 nor UTF-16"},
        SavedComment{"PowerShell5Utf32", utf32("hi\r\n"), "", "is neither UTF-8 nor UTF-16"},
        SavedComment{"Utf32BigEndian", utf32("hi", true), "", "is neither UTF-8 nor UTF-16"},
        SavedComment{"Utf16WithoutAByteOrderMark", utf16("hi").substr(2), "", "holds NUL characters"},
        SavedComment{"LongerThanTheLimit", std::string(1025, 'c'), "", "is longer than 1024 bytes"}),
    [](const ::testing::TestParamInfo<SavedComment>& row) { return std::string(row.param.name); });

// Rows that are read have no key of their own: the test compares them with kKey, so their bytes
// must contain exactly that key.
struct SavedKey {
    const char* name;
    std::string bytes;
    const char* says;  // empty: the key is read
};

void PrintTo(const SavedKey& row, std::ostream* out)
{
    *out << row.name;
}

class KeyFiles : public TextFiles, public ::testing::WithParamInterface<SavedKey> {};

TEST_P(KeyFiles, GiveTheKeyOrOneSentence)
{
    const SavedKey& row = GetParam();
    const std::string file = saved(row.bytes);
    if (std::string(row.says).empty()) {
        EXPECT_EQ(qelext::readKeyFile(file), kKey);
        return;
    }
    try {
        const std::string key = qelext::readKeyFile(file);
        FAIL() << "read the key " << key;
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(row.says), std::string::npos) << error.what();
    }
}

// Unlike a comment, a key loses the blanks and blank lines around it, and a byte-order mark is
// skipped even after a blank line. A control character inside the key is refused, not dropped. The
// 4096-byte limit comes from readKeyFile itself, as the test passes none.
INSTANTIATE_TEST_SUITE_P(
    AsSaved, KeyFiles,
    ::testing::Values(
        SavedKey{"LinuxRedirect", kKey + "\n", ""}, SavedKey{"Notepad", kKey, ""},
        SavedKey{"PowerShell5Redirect", utf16(kKey + "\r\n"), ""},
        SavedKey{"PowerShell7Redirect", kKey + "\r\n", ""},
        SavedKey{"CmdEchoWithTheSpaceBeforeTheRedirect", kKey + " \r\n", ""},
        SavedKey{"BlankLinesAndSpacesAround", "\r\n  \r\n\t" + kKey + " \r\n\r\n", ""},
        SavedKey{"NotepadUnicodeBigEndian", utf16(kKey, true), ""},
        SavedKey{"OnlyBlankLines", "\r\n \r\n", "is empty"},
        SavedKey{"Utf16WithoutAByteOrderMark", utf16(kKey).substr(2),
                 "holds NUL characters, as a file saved as UTF-16 or UTF-32 without a byte-order mark"},
        SavedKey{"PowerShell5Utf32", utf32(kKey + "\r\n"), "is neither UTF-8 nor UTF-16"},
        SavedKey{"InvalidByte", kKey + "\xFF\n", "is neither UTF-8 nor UTF-16"},
        SavedKey{"ControlCharacterInside",
                 "4f1c\x1b"
                 "0e9a7b2d\n",
                 "holds a control character"},
        SavedKey{"ByteOrderMarkAfterABlankLine", "\r\n\xEF\xBB\xBF" + kKey + "\r\n", ""},
        SavedKey{"LongerThanAKey", std::string(5000, 'k'), "is longer than 4096 bytes"}),
    [](const ::testing::TestParamInfo<SavedKey>& row) { return std::string(row.param.name); });

// The missing file's name has no number in it, so it cannot be the one file() gives.
TEST_F(TextFiles, AFolderOrAMissingFileIsNamedWithWhatToDo)
{
    for (const auto& [file, says] :
         {std::pair<std::string, std::string>{".", "it is a folder"},
          {"text-file-test-missing.txt", "check that it exists and is readable"}}) {
        try {
            qelext::readTextFile(file, "comment file", 1024);
            // ADD_FAILURE() goes on with the loop, so the second file is checked even if the first
            // was read.
            ADD_FAILURE() << "read " << file;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("the comment file " + file), std::string::npos)
                << error.what();
            EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
        }
    }
}

}  // namespace

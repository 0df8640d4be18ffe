// A person's text file as Windows and Linux editors and shells save it: UTF-8 with or without a
// byte-order mark, or UTF-16 little- or big-endian with one, read as UTF-8. The tools read every
// comment, key and import file through here; the recorders decode their settings file with the
// same textOfBytes (Text.h), which needs no file-system calls.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace qelext {

// The text of file (standard input for "-") as UTF-8. Throws std::runtime_error with one sentence
// that calls it "the <what> <file>" when it cannot be read, is a folder, holds more than limit
// bytes, or is neither UTF-8 nor UTF-16 with a byte-order mark.
std::string readTextFile(const std::string& file, const std::string& what, std::size_t limit);
// The same from a stream already open, named source in a sentence.
std::string readText(std::istream& in, const std::string& source, std::size_t limit);

// A comment as its author wrote it: CR LF read as a line break (LF), one final line end dropped,
// everything else kept.
std::string commentOf(const std::string& text);

// A session key: the first line of the file (or of standard input for "-") that is not blank,
// without the spaces, tabs and line ends around it. Throws std::runtime_error with one sentence
// when the file cannot be read as text, holds no key, or the key is longer than kMaxKeyBytes.
constexpr std::size_t kMaxKeyBytes = 4096;
std::string readKeyFile(const std::string& file);
// The key in a text already read (an environment variable's value, say), named source.
std::string sessionKeyOf(const std::string& text, const std::string& source);

}  // namespace qelext

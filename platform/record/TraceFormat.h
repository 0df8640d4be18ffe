// The trace of a recorded session: JSON Lines, one header line and then one line per call in the
// order made. Client calls carry "call" (construct, attach, checkIn, search, destruct), host
// operations "host" (InitExtAPI, checkInDesign, hasLayoutActuals, delete) with "phase" begin and
// end. No line holds a time, so that two recordings of one session diff cleanly; a session key
// appears only as its placeholder.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ITVXExternalAPIResult.h"
#include "TVXExtAPI.h"

namespace qelext::record {

inline constexpr const char* kFormat = "qelext-trace";
inline constexpr int kMajor = 1;
inline constexpr int kMinor = 1;  // 1.1: client calls made outside any host operation

// "<session-key-1>" for the first key a session saw, "-2" for a second.
std::string keyPlaceholder(std::size_t number);

// A line as the recorders write it, without its line end: compact, and with any byte that is no
// UTF-8 replaced, so that every line is text.
std::string lineText(const nlohmann::json& line);

// Whether path names a file from the root (or, on Windows, a drive or a share) rather than from
// the current folder.
bool isAbsolute(const std::string& path);

// Where recording is to go, and what the settings held that the recorders could not use.
struct TraceSetting {
    std::string path;  // empty when recording is off
    std::vector<std::string> problems;
};
// The trace that the "trace = FILE" line of a qelext-trace.ini names, read from settings (the file
// at iniPath, in folder) as the tools read a person's text; a relative FILE lies in folder.
TraceSetting traceSettingIn(std::istream& settings, const std::string& iniPath, const std::string& folder);

// The client library's values, every field that its interface fixes: a row's properties by name
// and value, a result by status, message and whether it converts to true.
nlohmann::json toJson(const TVXExtAPI::Result& result);
nlohmann::json toJson(const std::vector<TVXExtAPI::Restriction>& restrictions);
nlohmann::json toJson(const std::vector<TVXExtAPI::SearchResultRow>& rows);
nlohmann::json toJson(const TVXExtAPI::AttributeList& attributes);
// A host's record in full, its table of texts included.
nlohmann::json toJson(const dorlan::ITVXExternalAPIResult& record);

// A client call's inputs as its line holds them; the recorder writes them and the replay compares
// what the plug-in passed with them.
nlohmann::json checkInInputs(const std::string& objectId, bool keepCheckedOut, const std::string& versionMode,
                             bool versionModeIsLibraryConstant, const std::string& comment,
                             const TVXExtAPI::AttributeList& attributes);
nlohmann::json searchInputs(const std::vector<std::string>& attributes,
                            const std::vector<TVXExtAPI::Restriction>& restrictions, std::size_t rowsOnEntry);

// Sets the line's "threw" to the exception being handled: a std::exception with its what(), or one
// of another type. Only for use inside a handler.
void addThrown(nlohmann::json& line);

TVXExtAPI::Result resultOf(const nlohmann::json& json);
std::vector<TVXExtAPI::SearchResultRow> rowsOf(const nlohmann::json& json);

// Which texts of a line are the recorders' own and so never searched for a key: the names of
// calls and operations, the key's placeholder, the table of standard error texts, an exception's
// kind and the library's own version mode. hideKeys and the line writer read a line by it alike.
class OwnTexts {
public:
    explicit OwnTexts(const nlohmann::json& line);

    // A member that is ours whole ("call", "host", "phase").
    static bool isOwnMember(const std::string& name);
    // A member whose fields are outside texts but one or two.
    static bool holdsOwnFields(const std::string& name) { return ownFieldOf(name) != nullptr; }
    bool isOwnField(const std::string& member, const std::string& field) const;

private:
    static const char* ownFieldOf(const std::string& name);
    bool libraryConstant_ = false;
};

// Texts that the outside texts of a written line must not hold for a key: its bytes, as the trace's
// writer shows them (invalid bytes replaced, control characters and quotes escaped), with every
// character escaped, its bytes in hex, percent-encoded as a URL carries it, with the slash escaped
// as JSON encoders may, and base64-encoded, alone or inside longer bytes. Once hideKeys has run, a
// line holds none of them, nor any other form that hideKeys searches for.
std::vector<std::string> keyForms(const std::string& key);

// Keys shorter than this are not searched for in a line's texts: they would match innocent ones.
inline constexpr std::size_t kShortestHiddenKey = 8;

// A session key and the placeholder that stands for it in a trace, with the forms it is searched
// for worked out once, when the key is first seen, rather than for every line.
class HiddenKey {
public:
    HiddenKey(std::string key, std::string placeholder);

    const std::string& key() const { return key_; }
    const std::string& placeholder() const { return placeholder_; }
    // Searched for in any ASCII letter case, and so in lower case: the key's bytes, its hex, and
    // its bytes with invalid ones replaced; none for a key too short to search for.
    const std::vector<std::string>& anyCase() const { return anyCase_; }
    // Searched for in their own case: the key base64-encoded, in the standard and the URL alphabet,
    // without padding (a text's padding after it is hidden with it).
    const std::vector<std::string>& exactCase() const { return exactCase_; }
    // Also in their own case: the key as a longer text's base64 holds it, in either alphabet, at
    // each of the three places in base64's groups of three bytes that the key may begin at, and
    // so followed by other bytes; each only the characters that the key's bytes alone decide.
    const std::vector<std::string>& withinBase64() const { return withinBase64_; }

private:
    std::string key_;
    std::string placeholder_;
    std::vector<std::string> anyCase_;
    std::vector<std::string> exactCase_;
    std::vector<std::string> withinBase64_;
};

// Every key of a process and its placeholder, as lines are searched for them: the forms of all the
// keys lie in as many pairs of Aho–Corasick automata as the count of keys has bits set, which read
// a text's bytes together, in one pass. Adding a key builds only small automata again, most of the
// time; a copy shares them, and none changes once built, so a copy can be searched on any thread
// while another is added to.
class HiddenKeys {
public:
    HiddenKeys();
    explicit HiddenKeys(const std::vector<HiddenKey>& keys);

    // A key too short to search for is not added.
    void add(const HiddenKey& key);
    bool empty() const { return levels_.empty(); }

    class Automaton;
    struct Level;
    const std::vector<std::shared_ptr<const Level>>& levels() const { return levels_; }
    // The longest form of any key, in bytes.
    std::size_t longest() const { return longest_; }
    // Whether some form of some key begins with the byte, as the search reads it.
    const std::array<bool, 256>& starts() const { return starts_; }
    // Whether some key holds a backslash, and so may stand in a text's written escapes.
    bool escaped() const { return escaped_; }

private:
    std::vector<std::shared_ptr<const Level>> levels_;
    std::size_t count_ = 0;
    std::size_t longest_ = 0;
    std::array<bool, 256> starts_{};
    bool escaped_ = false;
};

// Puts each key's placeholder wherever the key stands in a text of the line that came from outside
// (from the host, the plug-in's calls or the client library): its bytes in any ASCII letter case,
// its bytes in hex in either case, and its base64; each of them also as a URL's percent-encoding
// or a JSON text's escapes read them, and with any byte that is no UTF-8 replaced as the trace's
// writer replaces it (such a text is so replaced in the line), and for a key that holds a
// backslash, as the writer escapes the text. The line's names, the names of
// calls and operations, an exception's kind, the table of standard error texts, the library's own
// version mode and the plug-in's fixed texts are left as they are, whatever key they happen to
// hold, and so is a placeholder that a text holds where only a part of it would be a key. False
// when some text could not be cleared of every key, which only keys made to collide with their
// placeholders come to: such a line is not to be written.
bool hideKeys(nlohmann::json& line, const HiddenKeys& keys);
bool hideKeys(nlohmann::json& line, const std::vector<HiddenKey>& keys);

// Whether a text of the written line that came from outside still shows the key, in any form that
// hideKeys searches for, other than as a part of a placeholder.
bool showsKey(const std::string& written, const HiddenKey& hidden);
bool showsKey(const std::string& written, const std::string& key);

}  // namespace qelext::record

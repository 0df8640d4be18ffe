// The recording TVXExtAPI: a drop-in client library of the same name and exports that loads the
// real one from beside itself (libTVXExtAPI-vendor.so, or the file QELEXT_TRACE_CLIENT names) and
// forwards every call unchanged on the caller's own object, writing each call with its inputs and
// outputs to the trace. It knows nothing of the real Session's members: the real constructor and
// destructor run on the plug-in's storage, and what the recorder keeps of a session lies beside
// it, keyed by its address. Recording never changes an answer and never throws into the caller.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "Lasting.h"
#include "Library.h"
#include "Lines.h"
#include "PluginWorld.h"
#include "Sha256.h"
#include "TVXExtAPI.h"
#include "Text.h"
#include "TraceFormat.h"
#include "TraceHook.h"
#include "Utf8.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using nlohmann::json;
using TVXExtAPI::Result;
using TVXExtAPI::Session;

constexpr std::uint64_t kDefaultCapMiB = 64;

// The client library's interface as each C++ world exports it.
#if defined(_MSC_VER)
constexpr const char* kVendorFile = "TVXExtAPI-vendor.dll";
constexpr const char* kPlatform = "Windows i686";
constexpr const char* kConstructor = "??0Session@TVXExtAPI@@QAE@XZ";
constexpr const char* kDestructor = "??1Session@TVXExtAPI@@QAE@XZ";
constexpr const char* kAttach =
    "?attach@Session@TVXExtAPI@@QAE?AUResult@2@ABV?$basic_string@DU?$char_traits@D@std@@V?$"
    "allocator@D@2@@std@@@Z";
constexpr const char* kCheckIn =
    "?checkIn@Session@TVXExtAPI@@QAE?AUResult@2@ABV?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@"
    "std@@_N00ABV?$"
    "vector@U?$pair@V?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@V12@@std@@V?$allocator@U?$"
    "pair@V?$"
    "basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@V12@@std@@@2@@5@@Z";
constexpr const char* kSearch =
    "?search@Session@TVXExtAPI@@QAE?AUResult@2@ABV?$vector@V?$basic_string@DU?$char_traits@D@std@@V?$"
    "allocator@D@2@@"
    "std@@V?$allocator@V?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@@2@@std@@ABV?$vector@"
    "URestriction@"
    "TVXExtAPI@@V?$allocator@URestriction@TVXExtAPI@@@std@@@5@AAV?$vector@USearchResultRow@TVXExtAPI@@V?$"
    "allocator@"
    "USearchResultRow@TVXExtAPI@@@std@@@5@@Z";
constexpr const char* kVersionMode =
    "?CIVERSION_RUP@Session@TVXExtAPI@@2V?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@B";
#else
#if defined(_WIN32)
constexpr const char* kVendorFile = "TVXExtAPI-vendor.dll";
constexpr const char* kPlatform = "Windows i686";
#else
constexpr const char* kVendorFile = "libTVXExtAPI-vendor.so";
constexpr const char* kPlatform = "Linux x86-64";
#endif
// Itanium names, which Linux and MinGW share.
constexpr const char* kConstructor = "_ZN9TVXExtAPI7SessionC1Ev";
constexpr const char* kDestructor = "_ZN9TVXExtAPI7SessionD1Ev";
constexpr const char* kAttach =
    "_ZN9TVXExtAPI7Session6attachERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
constexpr const char* kCheckIn =
    "_ZN9TVXExtAPI7Session7checkInERKNSt7__cxx1112basic_stringIcSt11char_"
    "traitsIcESaIcEEEbS8_S8_RKSt6vectorISt4pairIS6_S6_ESaISB_EE";
constexpr const char* kSearch =
    "_ZN9TVXExtAPI7Session6searchERKSt6vectorINSt7__cxx1112basic_stringIcSt11char_"
    "traitsIcESaIcEEESaIS7_EERKS1_INS_11RestrictionESaISC_EERS1_INS_"
    "15SearchResultRowESaISH_EE";
constexpr const char* kVersionMode = "_ZN9TVXExtAPI7Session13CIVERSION_RUPB5cxx11E";
#endif

// A constructor and a destructor are called through pointers to member functions of no
// arguments: the call then passes the object as each world's member functions take it (a
// returned this, in Microsoft's world, is not read).
using Construct = void (Session::*)();
using Destruct = void (Session::*)() noexcept;

using Attach = Result (Session::*)(const std::string&);
using CheckIn = Result (Session::*)(const std::string&, bool, const std::string&, const std::string&,
                                    const TVXExtAPI::AttributeList&);
using Search = Result (Session::*)(const std::vector<std::string>&,
                                   const std::vector<TVXExtAPI::Restriction>&,
                                   std::vector<TVXExtAPI::SearchResultRow>&);

// A pointer to a member function from the address of its code: Microsoft's for a class without
// bases is the address alone, an Itanium one the address and an adjustment of the object, none.
template <typename Member>
Member memberAt(void* address)
{
    static_assert(sizeof(Member) == sizeof(std::uintptr_t) || sizeof(Member) == 2 * sizeof(std::uintptr_t),
                  "a pointer to a member function of a class without bases");
    const std::uintptr_t words[2] = {reinterpret_cast<std::uintptr_t>(address), 0};
    Member member{};
    std::memcpy(&member, words, sizeof(member));
    return member;
}

std::string folderOfThisLibrary()
{
    return qelext::folderOfLibraryAt(reinterpret_cast<const void*>(&folderOfThisLibrary));
}

// Says something to the person running the host: on standard error, and on Windows to the
// debugger's output too, since a host started from an icon has no console.
void announce(const std::string& sentence)
{
    const std::string line = "qelext recorders: " + sentence;
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
#if defined(_WIN32)
    OutputDebugStringW(qelext::toWide(line + "\n").c_str());
#endif
}

int currentProcess()
{
#if defined(_WIN32)
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

// The n-th free name for a trace: "session.jsonl", "session.1.jsonl", "session.2.jsonl", ...
std::string numberedName(const std::string& path, unsigned n)
{
    if (n == 0) {
        return path;
    }
    const std::size_t slash = path.find_last_of("\\/");
    const std::size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string number = "." + std::to_string(n);
    return hasExtension ? path.substr(0, dot) + number + path.substr(dot) : path + number;
}

bool isFolder(const std::string& path)
{
    if (!path.empty() && (path.back() == '/' || path.back() == '\\')) {
        return true;
    }
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(qelext::toWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
#endif
}

// Why a file could not be made, as the end of a sentence.
std::string reasonOf(int error, const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    switch (error) {
        case ENOENT: return "its folder " + folder + " does not exist";
        case EACCES: return "there is no permission to write in " + folder;
#if defined(EROFS)
        case EROFS: return folder + " is on a read-only file system";
#endif
        case ENOSPC: return "the disk is full";
        default: return std::strerror(error);
    }
}

// A new trace file under the first free name from path: created exclusively, so that no other
// process's trace is ever shared or replaced. Null with why set when none can be made.
std::FILE* createTrace(const std::string& path, std::string& made, std::string& why)
{
    if (isFolder(path)) {
        why = path + " names a folder, not a file";
        return nullptr;
    }
    constexpr unsigned kNames = 10000;
    for (unsigned n = 0; n < kNames; ++n) {
        const std::string name = numberedName(path, n);
#if defined(_WIN32)
        const int fd =
            _wopen(qelext::toWide(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
#else
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            why = reasonOf(errno, name);
            return nullptr;
        }
#if defined(_WIN32)
        std::FILE* file = _fdopen(fd, "wb");
#else
        std::FILE* file = ::fdopen(fd, "wb");
#endif
        if (file == nullptr) {
            why = std::strerror(errno);
            return nullptr;
        }
        made = name;
        return file;
    }
    why = "every name from it to " + numberedName(path, kNames - 1) + " is taken";
    return nullptr;
}

std::string fileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether path names a file from the root (or, on Windows, a drive or a share) rather than from
// the current folder.
bool isAbsolute(const std::string& path)
{
    return !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

// Where recording is to go, and what the settings held that the recorders could not use.
struct TraceSetting {
    std::string path;  // empty when recording is off
    std::vector<std::string> problems;
};

// The trace file that QELEXT_TRACE names, else the "trace = FILE" line of qelext-trace.ini beside
// this library (a relative FILE lies beside it too: a host started from a desktop icon runs in
// any folder); read as Windows editors save it.
TraceSetting traceSetting(const std::string& folder)
{
    TraceSetting setting;
    if (const std::optional<std::string> named = qelext::environmentVariable("QELEXT_TRACE");
        named && !named->empty()) {
        setting.path = *named;
        return setting;
    }
#if defined(_WIN32)
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    const std::string iniPath = folder + separator + "qelext-trace.ini";
    std::ifstream settings(qelext::pathOf(iniPath), std::ios::binary);
    if (!settings) {
        setting.problems.push_back("no trace is named (set QELEXT_TRACE, or write \"trace = FILE\" in " +
                                   iniPath + "); the host runs without recording.");
        return setting;
    }
    std::ostringstream bytes;
    bytes << settings.rdbuf();
    const std::optional<std::string> text = qelext::textOfBytes(bytes.str());
    if (!text) {
        setting.problems.push_back(iniPath +
                                   " is neither UTF-8 nor UTF-16 text; save it again as UTF-8 or "
                                   "Unicode, and the host runs without recording until then.");
        return setting;
    }
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || qelext::trimmed(line.substr(0, equals)) != "trace") {
            continue;
        }
        const std::string value = qelext::trimmed(line.substr(equals + 1));
        if (value.empty()) {
            break;
        }
        if (isAbsolute(value)) {
            setting.path = value;
        } else {
            setting.path = folder;
            setting.path += separator;
            setting.path += value;
        }
        return setting;
    }
    setting.problems.push_back(iniPath +
                               " has no line \"trace = FILE\" that names a file; add one, and the host "
                               "runs without recording until then.");
    return setting;
}

// The trace's limit in bytes; a setting it cannot use is noted and the default kept.
std::uint64_t capBytes(std::vector<std::string>& problems)
{
    const std::optional<std::string> setting = qelext::environmentVariable("QELEXT_TRACE_MAX_MB");
    if (!setting) {
        return kDefaultCapMiB << 20;
    }
    constexpr std::uint64_t kMostMiB = std::uint64_t{1} << 20;  // a TiB
    const std::string digits = qelext::trimmed(*setting);
    std::uint64_t mib = 0;
    bool usable = !digits.empty() && digits.size() <= 7;
    for (const char ch : digits) {
        usable = usable && ch >= '0' && ch <= '9';
        mib = usable ? mib * 10 + static_cast<std::uint64_t>(ch - '0') : 0;
    }
    if (!usable || mib == 0 || mib > kMostMiB) {
        problems.push_back("QELEXT_TRACE_MAX_MB=" + *setting + " is not a whole number of MiB from 1 to " +
                           std::to_string(kMostMiB) + "; the trace is limited to " +
                           std::to_string(kDefaultCapMiB) + " MiB instead.");
        return kDefaultCapMiB << 20;
    }
    return mib << 20;
}

// The real client library and the trace: one per process, made when this library loads, and kept
// until the process ends.
class Recorder {
public:
    Recorder()
    {
        const std::string folder = folderOfThisLibrary();
        const std::optional<std::string> named = qelext::environmentVariable("QELEXT_TRACE_CLIENT");
        // A file, relative to the current folder if not absolute; never one the loader searches for.
        vendorPath_ = named && !named->empty() ? qelext::absolutePath(*named) : folder + "/" + kVendorFile;
        // Deep binding: the real library's calls of its own Session functions reach its own
        // definitions, never this library's of the same names.
        vendor_ = qelext::openLibrary(vendorPath_, qelext::ImportSearch::LibraryFolder, true, problem_);
        if (vendor_ != nullptr) {
            void* construct = qelext::symbolOf(vendor_, kConstructor);
            void* destruct = qelext::symbolOf(vendor_, kDestructor);
            void* attach = qelext::symbolOf(vendor_, kAttach);
            void* checkIn = qelext::symbolOf(vendor_, kCheckIn);
            void* search = qelext::symbolOf(vendor_, kSearch);
            versionMode_ = static_cast<const std::string*>(qelext::symbolOf(vendor_, kVersionMode));
            if (construct != nullptr && destruct != nullptr && attach != nullptr && checkIn != nullptr &&
                search != nullptr) {
                construct_ = memberAt<Construct>(construct);
                destruct_ = memberAt<Destruct>(destruct);
                attach_ = memberAt<Attach>(attach);
                checkIn_ = memberAt<CheckIn>(checkIn);
                search_ = memberAt<Search>(search);
            }
        }
        TraceSetting setting = traceSetting(folder);
        tracePath_ = std::move(setting.path);
        problems_ = std::move(setting.problems);
        cap_ = capBytes(problems_);
    }

    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool complete() const
    {
        // The member pointers are set together, only when the real library has all five.
        return construct_ != nullptr && versionMode_ != nullptr;
    }

    void requireVendor() const
    {
        if (!complete()) {
            throw std::runtime_error("The recording TVXExtAPI found no client library to forward to at " +
                                     vendorPath_ + (problem_.empty() ? "" : " (" + problem_ + ")") +
                                     "; put the vendor's client library there under that name.");
        }
    }

    std::string versionMode() const { return versionMode_ != nullptr ? *versionMode_ : std::string(); }
    const std::string& vendorVersionMode() const { return *versionMode_; }

    Construct construct_ = nullptr;
    Destruct destruct_ = nullptr;
    Attach attach_ = nullptr;
    CheckIn checkIn_ = nullptr;
    Search search_ = nullptr;

    // The number of a session by its address, given when it is built.
    int sessionOf(const Session* session)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = sessions_.find(session);
        return found != sessions_.end() ? found->second : 0;
    }
    int addSession(const Session* session)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        sessions_[session] = ++sessionCount_;
        return sessionCount_;
    }
    void removeSession(const Session* session)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        sessions_.erase(session);
    }

    // The placeholder of a key, the key noted for the search of every later line.
    std::string placeholder(const std::string& key)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return placeholderLocked(key);
    }

    // Writes one line of a client call, after what complete adds to it; never throws, so that
    // recording never changes what the caller is answered.
    void write(json line, const std::function<void(json&)>& complete = nullptr) noexcept
    {
        try {
            if (complete) {
                complete(line);
            }
            const std::lock_guard<std::mutex> lock(mutex_);
            writeLocked(std::move(line));
        } catch (...) {
            stopFor(std::current_exception());  // a recorder that cannot write stops, and the caller goes on
        }
    }

    // A host operation's line from the recording plug-in: a begin opens the operation that the
    // thread's next client calls belong to, an end closes it.
    void writeHostLine(const char* text, const char* key) noexcept
    {
        try {
            const std::lock_guard<std::mutex> lock(mutex_);
            json line = json::parse(text);
            if (key != nullptr) {
                line["inputs"]["sessionKey"] = placeholderLocked(key);
            }
            const std::thread::id self = std::this_thread::get_id();
            if (line.value("host", "") == "load") {
                const std::string path = line.at("path").get<std::string>();
                plugin_ = {{"file", fileName(path)}, {"sha256", qelext::fileSha256(path)}};
                return;
            }
            if (line.value("phase", "") == "begin") {
                operations_[self] = ++operationCount_;
            }
            line["operation"] = operations_[self];
            if (line.value("phase", "") == "end") {
                operations_[self] = 0;
            }
            writeLocked(std::move(line));
        } catch (...) {
            stopFor(std::current_exception());
        }
    }

private:
    // The placeholder of a key, noted so that every later line shows it where the key stood. An
    // empty key stays empty: a replay hands the plug-in what the host gave.
    std::string placeholderLocked(const std::string& key)
    {
        if (key.empty()) {
            return key;
        }
        const auto found = keys_.find(key);
        if (found != keys_.end()) {
            return found->second;
        }
        std::string text = qelext::record::keyPlaceholder(keys_.size() + 1);
        keys_.emplace(key, text);
        hidden_.push_back({key, text});
        return text;
    }

    // Says, once and not while the library loads, what the settings held that cannot be used.
    void announceProblems()
    {
        for (const std::string& problem : problems_) {
            announce(problem);
        }
        problems_.clear();
    }

    void writeLocked(json line)
    {
        announceProblems();
        if (file_ != nullptr && process_ != currentProcess()) {
            // A child forked from the host: the file is its parent's, and the child writes its own.
            std::fclose(file_);
            file_ = nullptr;
            sequence_ = 0;
            written_ = 0;
        }
        if (tracePath_.empty() || stopped_) {
            return;
        }
        if (file_ == nullptr) {
            std::string why;
            file_ = createTrace(tracePath_, madePath_, why);
            if (file_ == nullptr) {
                announce("cannot create a trace at " + tracePath_ + ": " + why +
                         "; the host runs without recording.");
                stopped_ = true;
                return;
            }
            process_ = currentProcess();
            announce("tracing to " + madePath_);
            json header{
                {"format", qelext::record::kFormat},
                {"version",
                 std::to_string(qelext::record::kMajor) + "." + std::to_string(qelext::record::kMinor)},
                {"recorders", QELEXT_VERSION},
                {"world", qelext::ownWorld()},
                {"platform", kPlatform},
                {"client", {{"file", fileName(vendorPath_)}, {"sha256", qelext::fileSha256(vendorPath_)}}}};
            if (!plugin_.is_null()) {
                header["plugin"] = plugin_;
            }
            emit(header.dump());
            if (stopped_) {
                return;
            }
        }
        const auto [thread, added] = threads_.emplace(std::this_thread::get_id(), threads_.size() + 1);
        static_cast<void>(added);
        line["seq"] = ++sequence_;
        line["thread"] = thread->second;
        if (!line.contains("operation")) {
            line["operation"] = operations_[std::this_thread::get_id()];
        }
        qelext::record::hideKeys(line, hidden_);
        std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
        // What the writer made of a text can still show a key in a form no text held (an invalid
        // byte replaced, say): such a line never reaches the disk.
        for (const qelext::record::HiddenKey& hidden : hidden_) {
            if (qelext::record::showsKey(text, hidden.key)) {
                text = json{{"damaged", "line " + std::to_string(sequence_) +
                                            " held a session key and was dropped; this trace is damaged"},
                            {"seq", sequence_}}
                           .dump();
                break;
            }
        }
        if (written_ + text.size() + 1 > cap_) {
            stopLocked("the trace reached its limit of " + std::to_string(cap_ >> 20) + " MiB");
            return;
        }
        emit(text);
    }

    // Stops recording for the exception being handled, without the lock held.
    void stopFor(const std::exception_ptr& error) noexcept
    {
        try {
            std::string why = "the recorder failed";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                why += std::string(" (") + failure.what() + ")";
            } catch (...) {
                why += " (an exception of an unknown type)";
            }
            const std::lock_guard<std::mutex> lock(mutex_);
            stopLocked(why);
        } catch (...) {
            stopped_ = true;
        }
    }

    // Ends the trace with a last line that says why recording stopped, and says it to the person.
    void stopLocked(const std::string& why)
    {
        if (stopped_) {
            return;
        }
        if (file_ != nullptr) {
            emit(json{{"end", why + "; recording stopped"}}.dump(-1, ' ', false,
                                                                 json::error_handler_t::replace));
        }
        stopped_ = true;
        announce("recording stopped: " + why + "; the trace " + madePath_ + " ends there.");
    }

    // One line, flushed at once: a host that crashes leaves every line written before it. A write
    // that fails stops recording, and says so.
    void emit(const std::string& text)
    {
        if (std::fputs(text.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF ||
            std::fflush(file_) != 0) {
            announce("writing the trace " + madePath_ + " failed (" + std::strerror(errno) +
                     "); recording stopped, and the trace ends at its last whole line.");
            stopped_ = true;
            return;
        }
        written_ += text.size() + 1;
    }

    void* vendor_ = nullptr;
    std::string vendorPath_;
    std::string problem_;  // why the real library did not load
    const std::string* versionMode_ = nullptr;
    std::string tracePath_;
    std::string madePath_;  // the file being written, tracePath_ or the next free name after it
    std::vector<std::string> problems_;
    std::uint64_t cap_ = 0;
    int process_ = 0;  // the process that made the file

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    bool stopped_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t sequence_ = 0;
    int sessionCount_ = 0;
    int operationCount_ = 0;
    json plugin_;
    std::map<const Session*, int> sessions_;
    std::map<std::thread::id, std::size_t> threads_;
    std::map<std::thread::id, int> operations_;
    std::map<std::string, std::string> keys_;
    std::vector<qelext::record::HiddenKey> hidden_;
};

// Never destroyed, and the trace never closed (every line is flushed as written): a host may end
// its last session while the process exits, after this library's other static objects are gone.
Recorder& recorder()
{
    return qelext::lastingInstance<Recorder>();
}

json call(const char* name, int session)
{
    return {{"call", name}, {"session", session}};
}

// Runs the real call, recording its answer, or what it threw before passing it on unchanged.
template <typename Body>
Result forwarded(json line, Body&& body, const std::function<void(json&)>& outputs)
{
    try {
        Result result = body();
        recorder().write(std::move(line), [&](json& out) {
            out["result"] = qelext::record::toJson(result);
            outputs(out);
        });
        return result;
    } catch (...) {
        recorder().write(std::move(line), qelext::record::addThrown);
        throw;
    }
}

}  // namespace

namespace TVXExtAPI {

// The real library's value, read when this library loads.
const std::string Session::CIVERSION_RUP = recorder().versionMode();

Session::Session()
{
    Recorder& trace = recorder();
    trace.requireVendor();
    // Numbered before the real constructor runs, so that one that throws still takes its number,
    // as the replay's client numbers it.
    json line = call("construct", trace.addSession(this));
    try {
        (this->*trace.construct_)();
    } catch (...) {
        trace.removeSession(this);
        trace.write(std::move(line), qelext::record::addThrown);
        throw;
    }
    trace.write(std::move(line));
}

Session::~Session()
{
    Destruct destruct = nullptr;
    try {
        Recorder& trace = recorder();
        destruct = trace.destruct_;
        trace.write(call("destruct", trace.sessionOf(this)));
        trace.removeSession(this);
    } catch (...) {
        // Recording never stops the object's end.
    }
    if (destruct != nullptr) {
        (this->*destruct)();
    }
    // The real destructor has ended the object; C++ now runs this declaration's member
    // destructors on the same storage, which must find empty members, not the real ones' remains.
    // cppcheck-suppress memsetClass ; the storage holds no object here: zero is its empty state
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

Result Session::attach(const std::string& sessionKey)
{
    Recorder& trace = recorder();
    json line = call("attach", trace.sessionOf(this));
    line["inputs"] = {{"sessionKey", trace.placeholder(sessionKey)}};
    return forwarded(
        std::move(line), [&] { return (this->*trace.attach_)(sessionKey); }, [](json&) {});
}

Result Session::checkIn(const std::string& objectId, bool keepCheckedOut, const std::string& versionMode,
                        const std::string& comment, const AttributeList& attributes)
{
    Recorder& trace = recorder();
    // The plug-in passes this library's constant; the real library gets its own, as it would.
    const bool constant = &versionMode == &CIVERSION_RUP;
    json line = call("checkIn", trace.sessionOf(this));
    line["inputs"] =
        qelext::record::checkInInputs(objectId, keepCheckedOut, versionMode, constant, comment, attributes);
    const std::string& mode = constant ? trace.vendorVersionMode() : versionMode;
    return forwarded(
        std::move(line),
        [&] { return (this->*trace.checkIn_)(objectId, keepCheckedOut, mode, comment, attributes); },
        [](json&) {});
}

Result Session::search(const std::vector<std::string>& attributes,
                       const std::vector<Restriction>& restrictions, std::vector<SearchResultRow>& rows)
{
    Recorder& trace = recorder();
    json line = call("search", trace.sessionOf(this));
    const std::size_t before = rows.size();
    line["inputs"] = qelext::record::searchInputs(attributes, restrictions, before);
    return forwarded(
        std::move(line), [&] { return (this->*trace.search_)(attributes, restrictions, rows); },
        [&](json& out) {
            // Only the rows this call added: the caller's earlier ones are not the answer.
            out["outputs"] = {
                {"rows", qelext::record::toJson(std::vector<SearchResultRow>(
                             rows.begin() + static_cast<std::ptrdiff_t>(std::min(before, rows.size())),
                             rows.end()))}};
        });
}

}  // namespace TVXExtAPI

extern "C" QELEXT_TRACE_EXPORT void qelextTraceHostLine(const char* line, const char* sessionKey) noexcept
{
    recorder().writeHostLine(line, sessionKey);
}

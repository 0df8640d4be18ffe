// The recording TVXExtAPI: a drop-in client library of the same name and exports that loads the
// real one from beside itself (libTVXExtAPI-vendor.so, or the file QELEXT_TRACE_CLIENT names) on
// the first call, and forwards every call unchanged on the caller's own object, writing each call
// with its inputs and outputs to the trace. Its exports are plain functions under the members'
// names: it knows nothing of the real Session's members, and no code of its own runs on them.
// Recording never changes an answer and never throws into the caller.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "Announce.h"
#include "ForkHandlers.h"
#include "Lasting.h"
#include "Library.h"
#include "LineWriter.h"
#include "Lines.h"
#include "PluginWorld.h"
#include "Sha256.h"
#include "StartFolder.h"
#include "TVXExtAPI.h"
#include "TextFile.h"
#include "TraceFormat.h"
#include "TraceHook.h"
#include "TraceLimit.h"
#include "Utf8.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

// The client library's exports by the names each C++ world gives them, as text for the labels
// of this library's own definitions.
#if defined(_MSC_VER)
// A member's decoration at each size: its calling convention and the references it takes, which
// carry __ptr64 at 64 bits.
#if defined(_M_X64)
#define QELEXT_MEMBER "QEAA"
#define QELEXT_CONST_REF "AEBV"
#define QELEXT_REF "AEAV"
#else
#define QELEXT_MEMBER "QAE"
#define QELEXT_CONST_REF "ABV"
#define QELEXT_REF "AAV"
#endif
#define QELEXT_STRING "?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@"
#define QELEXT_CONSTRUCTOR "??0Session@TVXExtAPI@@" QELEXT_MEMBER "@XZ"
#define QELEXT_DESTRUCTOR "??1Session@TVXExtAPI@@" QELEXT_MEMBER "@XZ"
#define QELEXT_ATTACH \
    "?attach@Session@TVXExtAPI@@" QELEXT_MEMBER "?AUResult@2@" QELEXT_CONST_REF QELEXT_STRING "@Z"
#define QELEXT_CHECK_IN                                                                         \
    "?checkIn@Session@TVXExtAPI@@" QELEXT_MEMBER "?AUResult@2@" QELEXT_CONST_REF QELEXT_STRING  \
    "_N00" QELEXT_CONST_REF                                                                     \
    "?$vector@U?$pair@V?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@V12@@std@@" \
    "V?$allocator@U?$pair@V?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@V12@@std@@@2@@5@@Z"
#define QELEXT_SEARCH                                                                                       \
    "?search@Session@TVXExtAPI@@" QELEXT_MEMBER "?AUResult@2@" QELEXT_CONST_REF                             \
    "?$vector@V?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@"                               \
    "V?$allocator@V?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@@2@@std@@" QELEXT_CONST_REF \
    "?$vector@URestriction@TVXExtAPI@@V?$allocator@URestriction@TVXExtAPI@@@std@@@5@" QELEXT_REF            \
    "?$vector@USearchResultRow@TVXExtAPI@@V?$allocator@USearchResultRow@TVXExtAPI@@@std@@@5@@Z"
#define QELEXT_VERSION_MODE \
    "?CIVERSION_RUP@Session@TVXExtAPI@@2V?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@B"
// Microsoft's decorated names are the symbols themselves: no prefix is added to them.
#define QELEXT_LABEL(name) __asm__(name)
#else
// Itanium names, which Linux and MinGW share.
#define QELEXT_CONSTRUCTOR "_ZN9TVXExtAPI7SessionC1Ev"
#define QELEXT_DESTRUCTOR "_ZN9TVXExtAPI7SessionD1Ev"
#define QELEXT_ATTACH "_ZN9TVXExtAPI7Session6attachERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"
#define QELEXT_CHECK_IN                                                                                \
    "_ZN9TVXExtAPI7Session7checkInERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEbS8_S8_RKSt6" \
    "vectorISt4pairIS6_S6_ESaISB_EE"
#define QELEXT_SEARCH                                                                                       \
    "_ZN9TVXExtAPI7Session6searchERKSt6vectorINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESaIS7_EE" \
    "RKS1_INS_11RestrictionESaISC_EERS1_INS_15SearchResultRowESaISH_EE"
#define QELEXT_VERSION_MODE "_ZN9TVXExtAPI7Session13CIVERSION_RUPB5cxx11E"
// A C++ symbol carries the platform's prefix for its names (an underscore on 32-bit Windows).
#define QELEXT_TEXT_OF(x) #x
#define QELEXT_TEXT(x) QELEXT_TEXT_OF(x)
// NOLINTNEXTLINE(bugprone-macro-parentheses): name is a string literal joined to the prefix
#define QELEXT_LABEL(name) __asm__(QELEXT_TEXT(__USER_LABEL_PREFIX__) name)
#endif

// How members are called: on 32-bit Windows the object comes in ECX and the callee clears the
// stack, in both worlds. GCC gives a function that is no member this convention as asked, but
// warns that it does.
#if defined(__i386__) || defined(_M_IX86)
#define QELEXT_MEMBER_CALL __attribute__((thiscall))
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wattributes"
#endif
#else
#define QELEXT_MEMBER_CALL
#endif

// What Windows exports is listed in the library's .def file; on Linux, what is visible.
#if defined(_WIN32)
#define QELEXT_CLIENT_EXPORT
#else
#define QELEXT_CLIENT_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using nlohmann::json;
using TVXExtAPI::Result;
using TVXExtAPI::Session;

constexpr std::uint64_t kDefaultCapMiB = 64;
// Kept free below the limit for the line that says why recording stopped: a trace never passes
// its limit, and so never the largest that the replay reads.
constexpr std::uint64_t kEndRoom = 512;

#if defined(_WIN64)
constexpr const char* kVendorFile = "TVXExtAPI-vendor.dll";
constexpr const char* kPlatform = "Windows x86_64";
#elif defined(_WIN32)
constexpr const char* kVendorFile = "TVXExtAPI-vendor.dll";
constexpr const char* kPlatform = "Windows i686";
#else
constexpr const char* kVendorFile = "libTVXExtAPI-vendor.so";
constexpr const char* kPlatform = "Linux x86-64";
#endif

// The client library's exports by the names each C++ world gives them.
constexpr const char* kConstructor = QELEXT_CONSTRUCTOR;
constexpr const char* kDestructor = QELEXT_DESTRUCTOR;
constexpr const char* kAttach = QELEXT_ATTACH;
constexpr const char* kCheckIn = QELEXT_CHECK_IN;
constexpr const char* kSearch = QELEXT_SEARCH;
constexpr const char* kVersionMode = QELEXT_VERSION_MODE;

// The vendor's functions, called as each world calls members: the object first (in ECX on 32-bit
// Windows); a returned record is built in the caller's slot, which Microsoft's ABI passes after
// the object and the Itanium ABI, as for any function, before it. A constructor of Microsoft's
// ABI returns its object.
#if defined(_MSC_VER)
using Construct = Session*(QELEXT_MEMBER_CALL*)(Session*);
using Attach = Result*(QELEXT_MEMBER_CALL*)(Session*, Result*, const std::string&);
using CheckIn = Result*(QELEXT_MEMBER_CALL*)(Session*, Result*, const std::string&, bool, const std::string&,
                                             const std::string&, const TVXExtAPI::AttributeList&);
using Search = Result*(QELEXT_MEMBER_CALL*)(Session*, Result*, const std::vector<std::string>&,
                                            const std::vector<TVXExtAPI::Restriction>&,
                                            std::vector<TVXExtAPI::SearchResultRow>&);
#else
using Construct = void(QELEXT_MEMBER_CALL*)(Session*);
using Attach = Result(QELEXT_MEMBER_CALL*)(Session*, const std::string&);
using CheckIn = Result(QELEXT_MEMBER_CALL*)(Session*, const std::string&, bool, const std::string&,
                                            const std::string&, const TVXExtAPI::AttributeList&);
using Search = Result(QELEXT_MEMBER_CALL*)(Session*, const std::vector<std::string>&,
                                           const std::vector<TVXExtAPI::Restriction>&,
                                           std::vector<TVXExtAPI::SearchResultRow>&);
#endif
using Destruct = void(QELEXT_MEMBER_CALL*)(Session*);

// Calls a vendor's function that returns a record, in either ABI.
template <typename Function, typename... Arguments>
Result returned(Function function, Session* self, Arguments&&... arguments)
{
#if defined(_MSC_VER)
    alignas(Result) unsigned char slot[sizeof(Result)];
    Result* made = function(self, reinterpret_cast<Result*>(slot), std::forward<Arguments>(arguments)...);
    Result result(std::move(*made));
    made->~Result();
    return result;
#else
    return function(self, std::forward<Arguments>(arguments)...);
#endif
}

std::string folderOfThisLibrary()
{
    return qelext::folderOfLibraryAt(reinterpret_cast<const void*>(&folderOfThisLibrary));
}

using qelext::record::announce;

// Where relative settings are taken from: the folder current as this library loaded, or, where
// the recording plug-in brought it in later (with the real plug-in), the one current as the
// plug-in loaded, which it gives before its first line. Never destroyed: a host may make its
// first call while the process exits.
struct StartFolders {
    std::string own = qelext::record::currentFolder();
    std::string plugin;  // written once, before fromPlugin is set
    std::atomic<bool> fromPlugin{false};
    std::atomic_flag given = ATOMIC_FLAG_INIT;
};
qelext::Lasting<StartFolders> startFolders;

const std::string& startFolder()
{
    const StartFolders& folders = startFolders.get();
    return folders.fromPlugin.load(std::memory_order_acquire) ? folders.plugin : folders.own;
}

// The setting of that name, a relative path taken from the start folder.
std::optional<std::string> pathSetting(const char* name)
{
    std::optional<std::string> named = qelext::environmentVariable(name);
    if (named && !named->empty()) {
        named = qelext::record::fromFolder(startFolder(), *named);
    }
    return named;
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
// process's trace is ever shared or replaced. Its descriptor, or -1 with why set when none can be
// made.
int createTrace(const std::string& path, std::string& made, std::string& why)
{
    if (isFolder(path)) {
        why = path + " names a folder, not a file";
        return -1;
    }
    constexpr unsigned kNames = 10000;
    for (unsigned n = 0; n < kNames; ++n) {
        const std::string name = numberedName(path, n);
#if defined(_WIN32)
        const int fd =
            _wopen(qelext::toWide(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
#else
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Never a standard descriptor, which a host started with one closed leaves free: what the
        // host or the recorders print there would land in the trace.
        if (fd >= 0 && fd <= STDERR_FILENO) {
            const int above = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            const int error = errno;
            ::close(fd);
            if (above < 0) {
                ::unlink(name.c_str());
                why = reasonOf(error, name);
                return -1;
            }
            fd = above;
        }
#endif
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            why = reasonOf(errno, name);
            return -1;
        }
        made = name;
        return fd;
    }
    why = "every name from it to " + numberedName(path, kNames - 1) + " is taken";
    return -1;
}

#if defined(_WIN32)
class FileSizeSignalHeld {
public:
    void raised() noexcept {}
};
#else
// While it lives, the signal of a file grown past the process's limit (RLIMIT_FSIZE) is held back
// from this thread, so that such a write fails with EFBIG, which stops recording, and does not end
// the host, as the signal's default would. One that the trace's writes raised is taken back
// before the thread's mask is restored; the host's disposition and mask are left as they were.
class FileSizeSignalHeld {
public:
    FileSizeSignalHeld() noexcept
    {
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGXFSZ);
        held_ = pthread_sigmask(SIG_BLOCK, &signal_, &mask_) == 0;
        // Only a thread that holds the signal back itself can have one waiting already, which is
        // the host's.
        sigset_t waiting;
        waitingBefore_ = held_ && sigismember(&mask_, SIGXFSZ) == 1 && sigpending(&waiting) == 0 &&
                         sigismember(&waiting, SIGXFSZ) == 1;
    }
    ~FileSizeSignalHeld()
    {
        if (!held_) {
            return;
        }
        const int error = errno;
        sigset_t waiting;
        if (raised_ && !waitingBefore_ && sigpending(&waiting) == 0 && sigismember(&waiting, SIGXFSZ) == 1) {
            const timespec now{};
            while (sigtimedwait(&signal_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        errno = error;
    }
    FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
    FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

    // A write failed, and may have raised the signal: the system raises it only with EFBIG.
    void raised() noexcept { raised_ = true; }

private:
    sigset_t signal_{};
    sigset_t mask_{};
    bool held_ = false;
    bool waitingBefore_ = false;
    bool raised_ = false;
};
#endif

// Writes all of text to the file in as few calls as the system allows; false with errno set when
// the system refuses, or when the disk takes no byte more.
bool writeAll(int fd, const std::string& text)
{
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
#if defined(_WIN32)
        const int chunk = left > 0x40000000U ? 0x40000000 : static_cast<int>(left);
        const int wrote = _write(fd, next, static_cast<unsigned>(chunk));
#else
        const ssize_t wrote = ::write(fd, next, left);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
#endif
        if (wrote < 0) {
            return false;
        }
        if (wrote == 0) {
            errno = ENOSPC;
            return false;
        }
        next += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// Cuts the file back to its first length bytes, to write on from there; false when the system
// refuses.
bool cutBack(int fd, std::uint64_t length)
{
#if defined(_WIN32)
    return _chsize_s(fd, static_cast<__int64>(length)) == 0 &&
           _lseeki64(fd, static_cast<__int64>(length), SEEK_SET) == static_cast<__int64>(length);
#else
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0 &&
           ::lseek(fd, static_cast<off_t>(length), SEEK_SET) == static_cast<off_t>(length);
#endif
}

std::string fileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The trace file that QELEXT_TRACE names, else the "trace = FILE" line of qelext-trace.ini beside
// this library (a relative FILE lies beside it too: a host started from a desktop icon runs in
// any folder); read as Windows editors save it.
qelext::record::TraceSetting traceSetting(const std::string& folder)
{
    qelext::record::TraceSetting setting;
    if (const std::optional<std::string> named = pathSetting("QELEXT_TRACE"); named && !named->empty()) {
        setting.path = *named;
        return setting;
    }
    const std::string iniPath = qelext::inFolder(folder, "qelext-trace.ini");
    std::ifstream settings(qelext::pathOf(iniPath), std::ios::binary);
    if (!settings) {
        setting.problems.push_back("no trace is named (set QELEXT_TRACE, or write \"trace = FILE\" in " +
                                   iniPath + "); the host runs without recording.");
        return setting;
    }
    return qelext::record::traceSettingIn(settings, iniPath, folder);
}

// The trace's limit in bytes; a setting it cannot use is noted and the default kept.
std::uint64_t capBytes(std::vector<std::string>& problems)
{
    const std::optional<std::string> setting = qelext::environmentVariable("QELEXT_TRACE_MAX_MB");
    if (!setting) {
        return kDefaultCapMiB << 20;
    }
    constexpr std::uint64_t kMostMiB = qelext::record::kMostTraceMiB;  // what the replay reads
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

}  // namespace

// Room for the exported CIVERSION_RUP: a string that this library makes empty as it loads and
// never destroys, since the real library may have built its own value in it (see
// adoptVersionMode), and a host may read it while the process exits.
struct QelextVersionModeRoom {
    alignas(std::string) unsigned char bytes[sizeof(std::string)];
};
#if defined(__SANITIZE_ADDRESS__)
// The real library's constant of the same name may live here (see adoptVersionMode): two modules
// with one global of a name is this library's design, not the fault AddressSanitizer looks for,
// and it leaves globals in a section of their own alone.
#define QELEXT_ONE_GLOBAL_FOR_TWO __attribute__((section(".bss.qelext_version_mode")))
#else
#define QELEXT_ONE_GLOBAL_FOR_TWO
#endif
QELEXT_CLIENT_EXPORT QELEXT_ONE_GLOBAL_FOR_TWO QelextVersionModeRoom qelextVersionModeRoom
    QELEXT_LABEL(QELEXT_VERSION_MODE);

namespace {

std::string& versionModeExport()
{
    return *std::launder(reinterpret_cast<std::string*>(qelextVersionModeRoom.bytes));
}

// An empty string as the library loads: nothing is loaded, allocated or locked for it.
[[maybe_unused]] const bool versionModeMade = (new (qelextVersionModeRoom.bytes) std::string(), true);

// What a client call's line does to the numbering of sessions.
enum class SessionStep {
    Existing,  // a call on a session already numbered
    Made,      // a constructed session takes the next number
    Failed,    // a constructor that threw takes it too, as the replay's client counts it
    Ended,     // a destructed session gives its number up
};

// What a host line does to the numbering of operations.
enum class HostStep { Within, Begin, End };

#if defined(_WIN32)
// A DLL's calls of its own functions are bound inside it: the real library never reaches this
// library's exports, and no call is nested.
class Forwarding {
public:
    static bool nested() noexcept { return false; }
};
#else
// This thread's nesting in the real library: above zero while a call forwarded by this library
// runs, when the real library's calls of its own exports reach this library's of the same names
// (a library loaded after this one binds to the first definition the process has).
thread_local int forwarding = 0;

// A forwarded call of this thread, for as long as it runs; nested when made inside another.
class Forwarding {
public:
    Forwarding() noexcept : nested_(forwarding > 0) { ++forwarding; }
    ~Forwarding() { --forwarding; }
    Forwarding(const Forwarding&) = delete;
    Forwarding& operator=(const Forwarding&) = delete;

    bool nested() const noexcept { return nested_; }

private:
    bool nested_;
};
#endif

// The real client library and the trace: one per process, made on the first call that needs them
// (never while a library loads, under the system's loader lock), and kept until the process ends.
class Recorder {
public:
    Recorder()
    {
        const std::string folder = folderOfThisLibrary();
        const std::optional<std::string> named = pathSetting("QELEXT_TRACE_CLIENT");
        // A file, relative to the start folder if not absolute; never one the loader searches for.
        vendorPath_ =
            named && !named->empty() ? qelext::absolutePath(*named) : qelext::inFolder(folder, kVendorFile);
        vendor_ = qelext::openLibrary(vendorPath_, qelext::ImportSearch::LibraryFolder, problem_);
        if (vendor_ != nullptr) {
            void* construct = qelext::symbolOf(vendor_, kConstructor);
            void* destruct = qelext::symbolOf(vendor_, kDestructor);
            void* attach = qelext::symbolOf(vendor_, kAttach);
            void* checkIn = qelext::symbolOf(vendor_, kCheckIn);
            void* search = qelext::symbolOf(vendor_, kSearch);
            auto* own = static_cast<const std::string*>(qelext::symbolOf(vendor_, kVersionMode));
            if (construct != nullptr && destruct != nullptr && attach != nullptr && checkIn != nullptr &&
                search != nullptr && own != nullptr) {
                construct_ = reinterpret_cast<Construct>(construct);
                destruct_ = reinterpret_cast<Destruct>(destruct);
                attach_ = reinterpret_cast<Attach>(attach);
                checkIn_ = reinterpret_cast<CheckIn>(checkIn);
                search_ = reinterpret_cast<Search>(search);
                vendorVersionMode_ = adoptVersionMode(own, &versionModeExport());
            }
        }
        qelext::record::TraceSetting setting = traceSetting(folder);
        tracePath_ = std::move(setting.path);
        cap_ = capBytes(setting.problems);
        // Said once, on the first call, what the settings held that cannot be used.
        for (const std::string& problem : setting.problems) {
            announce(problem);
        }
        recording_ = !tracePath_.empty();
    }

    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void requireVendor() const
    {
        if (vendorVersionMode_ == nullptr) {
            throw std::runtime_error("The recording TVXExtAPI found no client library to forward to at " +
                                     vendorPath_ + (problem_.empty() ? "" : " (" + problem_ + ")") +
                                     "; put the vendor's client library there under that name.");
        }
    }

    // Whether lines are wanted: without a trace, and once recording has stopped, calls only
    // forward.
    bool recording() const noexcept { return recording_.load(std::memory_order_acquire); }

    // The real library's own CIVERSION_RUP, which its checkIn compares with.
    const std::string& vendorVersionMode() const { return *vendorVersionMode_; }

    Construct construct_ = nullptr;
    Destruct destruct_ = nullptr;
    Attach attach_ = nullptr;
    CheckIn checkIn_ = nullptr;
    Search search_ = nullptr;

    // The placeholder of a key, the key noted for the search of every later line. An empty key
    // stays empty: a replay hands the plug-in what the host gave.
    std::string placeholder(const std::string& key)
    {
        if (key.empty()) {
            return key;
        }
        const std::lock_guard<std::mutex> lock(keysMutex_);
        const auto found = keys_.find(key);
        if (found != keys_.end()) {
            return found->second;
        }
        std::string text = qelext::record::keyPlaceholder(keys_.size() + 1);
        keys_.emplace(key, text);
        // Lines being searched keep the keys they took; the copy shares all but what the key adds.
        auto hidden = std::make_shared<qelext::record::HiddenKeys>(*hidden_);
        hidden->add(qelext::record::HiddenKey(key, text));
        hidden_ = std::move(hidden);
        return text;
    }

    // Writes the line of a client call on session, as fill writes it into a text kept for the next
    // line; never throws, so that recording never changes what the caller is answered.
    template <typename Fill>
    void write(const Session* session, SessionStep step, Fill&& fill) noexcept
    {
        std::string text;
        try {
            text = takeText();
            const std::shared_ptr<const qelext::record::HiddenKeys> keys = hiddenKeys();
            qelext::record::LineWriter writer(text, keys.get());
            fill(writer);
            if (!writer.cleared()) {
                text.clear();  // a line that could not be cleared of a key never reaches the disk
            }
            put(text, session, step, HostStep::Within);
        } catch (...) {
            stopFor(std::current_exception());  // a recorder that cannot write stops, and the caller goes on
        }
        giveBack(std::move(text));
    }

    // The line of a call that has neither inputs nor outputs.
    void writeCall(const char* name, const Session* session, SessionStep step) noexcept
    {
        // cppcheck-suppress throwInNoexceptFunction ; write runs the lambda inside its own try
        write(session, step, [name](qelext::record::LineWriter& line) {
            line.openObject();
            line.name("call");
            line.ours(name);
            line.closeObject();
        });
    }

    // A host operation's line from the recording plug-in: a begin opens the operation that the
    // thread's next client calls belong to, an end closes it.
    void writeHostLine(json& line, const std::string* key) noexcept
    {
        try {
            const auto host = line.find("host");
            if (host != line.end() && host->is_string() && host->get_ref<const std::string&>() == "load") {
                const std::string path = line.at("path").get<std::string>();
                json plugin{{"file", fileName(path)}, {"sha256", qelext::fileSha256(path)}};
                const std::lock_guard<std::mutex> lock(mutex_);
                plugin_ = std::move(plugin);
                return;
            }
            if (key != nullptr) {
                line["inputs"]["sessionKey"] = placeholder(*key);
            }
            const auto phase = line.find("phase");
            const std::string* named =
                phase != line.end() && phase->is_string() ? &phase->get_ref<const std::string&>() : nullptr;
            const HostStep step = named == nullptr    ? HostStep::Within
                                  : *named == "begin" ? HostStep::Begin
                                  : *named == "end"   ? HostStep::End
                                                      : HostStep::Within;
            std::string text = takeText();
            try {
                const std::shared_ptr<const qelext::record::HiddenKeys> keys = hiddenKeys();
                qelext::record::LineWriter writer(text, keys.get());
                qelext::record::writeLine(writer, line);
                if (!writer.cleared()) {
                    text.clear();
                }
                put(text, nullptr, SessionStep::Existing, step);
            } catch (...) {
                giveBack(std::move(text));
                throw;
            }
            giveBack(std::move(text));
        } catch (...) {
            stopFor(std::current_exception());
        }
    }

    // Around a fork: every lock taken before it, in this order, so that none is held by a thread
    // that the child does not have; the parent then goes on as it was.
    void lockForFork() noexcept
    {
        keysMutex_.lock();
        mutex_.lock();
        textsMutex_.lock();
    }
    void unlockAfterFork() noexcept
    {
        textsMutex_.unlock();
        mutex_.unlock();
        keysMutex_.unlock();
    }
    // In the forked child, whose one thread is the one that forked: the locks are given back, and
    // the child records a trace of its own on its first line, numbered from 1 like any, with the
    // parent's settings. The keys stay known, so that none shows in the child's lines either.
    void startAfreshInChild() noexcept
    {
        unlockAfterFork();
#if !defined(_WIN32)
        if (file_ >= 0) {
            ::close(file_);  // the parent's trace, which it goes on writing
        }
#endif
        file_ = -1;
        madePath_.clear();
        stopped_ = false;
        written_ = 0;
        sequence_ = 0;
        sessionCount_ = 0;
        operationCount_ = 0;
        for (const auto& [session, number] : sessions_) {
            beforeFork_.insert(session);
        }
        sessions_.clear();
        threads_.clear();
        operations_.clear();
        recording_ = !tracePath_.empty();
    }

private:
    // The real library's constant, and this library's exported one made to hold its value. Where
    // the real library's references to its own data bind to this library's export of the same
    // name (on Linux, a library loaded after this one), the real library's initialiser has built
    // its constant there, and its own storage was never touched: that is then the one it compares
    // with.
    static const std::string* adoptVersionMode(const std::string* own, std::string* exported)
    {
        unsigned char untouched[sizeof(std::string)] = {};
        if (std::memcmp(static_cast<const void*>(own), untouched, sizeof(untouched)) == 0) {
            return exported;
        }
        *exported = *own;
        return own;
    }

    // A text to write a line into, one that held an earlier line when there is one: once each
    // thread that records has written a line as long, lines are written without allocating.
    std::string takeText()
    {
        const std::lock_guard<std::mutex> lock(textsMutex_);
        if (spareTexts_.empty()) {
            std::string text;
            text.reserve(kTextRoom);
            return text;
        }
        std::string text = std::move(spareTexts_.back());
        spareTexts_.pop_back();
        return text;
    }

    // Keeps a text for the next line, unless it grew long (a long comment's line) or is none.
    void giveBack(std::string text) noexcept
    {
        if (text.capacity() < kTextRoom || text.capacity() > kLongestKeptText) {
            return;
        }
        try {
            const std::lock_guard<std::mutex> lock(textsMutex_);
            spareTexts_.push_back(std::move(text));
        } catch (...) {
            // Not kept: the next line makes one.
        }
    }

    // The keys that lines are searched for, as they stand: a line is searched without a lock.
    std::shared_ptr<const qelext::record::HiddenKeys> hiddenKeys()
    {
        const std::lock_guard<std::mutex> lock(keysMutex_);
        return hidden_;
    }

    // Numbers the line and writes it, in one step under the lock, so that the order of the lines
    // is the order of their numbers; an empty text is a line dropped for a key.
    void put(std::string& text, const Session* session, SessionStep step, HostStep host)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (host == HostStep::Within && madeBeforeTheFork(session, step)) {
            return;
        }
        if (!open()) {
            return;
        }
        const std::thread::id self = std::this_thread::get_id();
        int sessionNumber = -1;
        if (host == HostStep::Within && !text.empty()) {
            int number = 0;
            if (step == SessionStep::Made || step == SessionStep::Failed) {
                number = ++sessionCount_;
                if (step == SessionStep::Made) {
                    sessions_[session] = number;
                }
            } else {
                const auto found = sessions_.find(session);
                number = found != sessions_.end() ? found->second : 0;
                if (step == SessionStep::Ended && found != sessions_.end()) {
                    sessions_.erase(found);
                }
            }
            sessionNumber = number;
        }
        int& operation = operations_[self];
        if (host == HostStep::Begin) {
            operation = ++operationCount_;
        }
        const auto [thread, added] = threads_.emplace(self, threads_.size() + 1);
        static_cast<void>(added);
        ++sequence_;
        if (text.empty()) {
            text = json{{"damaged", "line " + std::to_string(sequence_) +
                                        " held a session key and was dropped; this trace is damaged"}}
                       .dump();
            text.pop_back();  // the object's closing brace, after the numbers
        } else {
            text.pop_back();
            if (sessionNumber >= 0) {
                text += ",\"session\":";
                qelext::record::appendDecimal(text, static_cast<std::uint64_t>(sessionNumber));
            }
            // A call on a thread that runs no host operation is the host's own, or one that no
            // recording plug-in saw the operation of: it is marked as made outside any.
            if (host == HostStep::Within && operation == 0) {
                text += ",\"outside\":true";
            } else {
                text += ",\"operation\":";
                qelext::record::appendDecimal(text, static_cast<std::uint64_t>(operation));
            }
            text += ",\"thread\":";
            qelext::record::appendDecimal(text, thread->second);
        }
        if (host == HostStep::End) {
            operation = 0;
        }
        text += ",\"seq\":";
        qelext::record::appendDecimal(text, sequence_);
        text += "}\n";
        if (written_ + text.size() + kEndRoom > cap_) {
            stopLocked("the trace reached its limit of " + std::to_string(cap_ >> 20) + " MiB");
            return;
        }
        emit(text);
    }

    // Whether a call is on a session that a forked child's parent made: the child's trace holds
    // none of the parent's lines, and so leaves out the calls on the parent's sessions too.
    bool madeBeforeTheFork(const Session* session, SessionStep step)
    {
        const auto found = beforeFork_.find(session);
        if (found == beforeFork_.end()) {
            return false;
        }
        // A session made at the address of one ended unseen is the child's own.
        const bool before = step == SessionStep::Existing || step == SessionStep::Ended;
        if (step != SessionStep::Existing) {
            beforeFork_.erase(found);
        }
        return before;
    }

    // Whether the trace is open for a line, making it on the first.
    bool open()
    {
        if (tracePath_.empty() || stopped_) {
            recording_ = false;
            return false;
        }
        if (file_ >= 0) {
            return true;
        }
        std::string why;
        file_ = createTrace(tracePath_, madePath_, why);
        if (file_ < 0) {
            announce("cannot create a trace at " + tracePath_ + ": " + why +
                     "; the host runs without recording.");
            stop();
            return false;
        }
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
        emit(qelext::record::lineText(header) + "\n");
        return !stopped_;
    }

    void stop() noexcept
    {
        stopped_ = true;
        recording_ = false;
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
            stop();
        }
    }

    // Ends the trace with a last line that says why recording stopped, and says it to the person.
    void stopLocked(const std::string& why)
    {
        if (stopped_) {
            return;
        }
        const std::string end = qelext::record::lineText(json{{"end", why + "; recording stopped"}}) + "\n";
        if (file_ >= 0 && written_ + end.size() <= cap_) {
            emit(end);
        }
        stop();
        announce("recording stopped: " + why + "; the trace " + madePath_ + " ends there.");
    }

    // One whole line in one call of the system: once it returns, the line survives the process,
    // whatever ends it. A write that fails stops recording: what it wrote of the line is cut off
    // again, the line that says why follows when the file takes it, and the person is told.
    void emit(const std::string& text)
    {
        FileSizeSignalHeld held;
        if (writeAll(file_, text)) {
            written_ += text.size();
            return;
        }
        held.raised();
        const std::string why = std::strerror(errno);
        const bool cut = cutBack(file_, written_);
        stop();
        // The line that says why follows a header, never stands in its place, and is not written
        // over a line that could not be cut off.
        const std::string end = qelext::record::lineText(json{
                                    {"end", "writing the trace failed (" + why + "); recording stopped"}}) +
                                "\n";
        if (cut && written_ > 0 && written_ + end.size() <= cap_) {
            if (writeAll(file_, end)) {
                written_ += end.size();
            } else {
                cutBack(file_, written_);
            }
        }
        announce("writing the trace " + madePath_ + " failed (" + why +
                 "); recording stopped, and the trace ends at its last whole line.");
    }

    void* vendor_ = nullptr;
    std::string vendorPath_;
    std::string problem_;  // why the real library did not load
    const std::string* vendorVersionMode_ = nullptr;
    std::string tracePath_;
    std::atomic<bool> recording_{false};

    std::mutex mutex_;      // for the numbers and the file
    std::string madePath_;  // the file being written, tracePath_ or the next free name after it
    std::uint64_t cap_ = 0;
    int file_ = -1;
    bool stopped_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t sequence_ = 0;
    int sessionCount_ = 0;
    int operationCount_ = 0;
    json plugin_;
    std::map<const Session*, int> sessions_;
    std::set<const Session*> beforeFork_;  // in a forked child, the sessions its parent made
    std::map<std::thread::id, std::size_t> threads_;
    std::map<std::thread::id, int> operations_;

    std::mutex textsMutex_;  // for the texts kept for lines
    std::vector<std::string> spareTexts_;
    static constexpr std::size_t kTextRoom = 1024;
    static constexpr std::size_t kLongestKeptText = std::size_t{1} << 20;

    std::mutex keysMutex_;  // for the keys, which every line is searched for
    std::map<std::string, std::string> keys_;
    std::shared_ptr<const qelext::record::HiddenKeys> hidden_ =
        std::make_shared<const qelext::record::HiddenKeys>();
};

// Never destroyed, and the trace never closed (every line is written whole as it is made): a host
// may end its last session while the process exits, after this library's other static objects
// are gone.
Recorder& recorder()
{
    return qelext::lastingInstance<Recorder>();
}

void beforeFork()
{
    if (Recorder* made = qelext::LastingInstance<Recorder>::holdForFork()) {
        made->lockForFork();
    }
}

void afterForkInParent()
{
    if (Recorder* made = qelext::LastingInstance<Recorder>::releaseInParent()) {
        made->unlockAfterFork();
    }
}

// A recorder that another thread was making at the fork is given up, and the child makes its own.
void afterForkInChild()
{
    if (Recorder* made = qelext::LastingInstance<Recorder>::releaseInChild()) {
        made->startAfreshInChild();
    }
}

// Taken as the library loads, before any thread of the host can fork inside the recorders.
[[maybe_unused]] const bool forkHandled =
    qelext::record::onFork(&beforeFork, &afterForkInParent, &afterForkInChild);

using qelext::record::LineWriter;

// Runs the real call, recording its answer, or what it threw before passing it on unchanged: the
// line of the call named, with the inputs that inputs writes and the outputs that outputs writes
// (each writes nothing when the call has none).
template <typename Body, typename Inputs, typename Outputs>
Result forwarded(Recorder& trace, const Session* session, const char* name, Inputs&& inputs, Body&& body,
                 Outputs&& outputs)
{
    try {
        Result result = body();
        trace.write(session, SessionStep::Existing, [&](LineWriter& line) {
            line.openObject();
            line.name("call");
            line.ours(name);
            inputs(line);
            outputs(line);
            line.name("result");
            qelext::record::writeResult(line, result);
            line.closeObject();
        });
        return result;
    } catch (...) {
        trace.write(session, SessionStep::Existing, [&](LineWriter& line) {
            line.openObject();
            line.name("call");
            line.ours(name);
            inputs(line);
            line.name("threw");
            qelext::record::writeThrown(line);
            line.closeObject();
        });
        throw;
    }
}

// The line of a construct that threw.
void writeThrownConstruct(LineWriter& line)
{
    line.openObject();
    line.name("call");
    line.ours("construct");
    line.name("threw");
    qelext::record::writeThrown(line);
    line.closeObject();
}

// The recorded calls, on the caller's object, which only the real library's code ever touches.

void construct(Session* self)
{
    Recorder& trace = recorder();
    trace.requireVendor();
    const Forwarding inside;
    if (inside.nested() || !trace.recording()) {
        trace.construct_(self);
        return;
    }
    try {
        trace.construct_(self);
    } catch (...) {
        trace.write(self, SessionStep::Failed, writeThrownConstruct);
        throw;
    }
    trace.writeCall("construct", self, SessionStep::Made);
}

// Never throws of its own: the real destructor is the only code it runs that may.
void destruct(Session* self)
{
    Recorder& trace = recorder();
    const Forwarding inside;
    if (!inside.nested() && trace.recording()) {
        trace.writeCall("destruct", self, SessionStep::Ended);
    }
    trace.destruct_(self);
}

Result attach(Session* self, const std::string& sessionKey)
{
    Recorder& trace = recorder();
    const Forwarding inside;
    if (inside.nested() || !trace.recording()) {
        return returned(trace.attach_, self, sessionKey);
    }
    const std::string placeholder = trace.placeholder(sessionKey);
    return forwarded(
        trace, self, "attach",
        [&](LineWriter& line) {
            line.name("inputs");
            line.openObject();
            line.name("sessionKey");
            line.ours(placeholder);
            line.closeObject();
        },
        [&] { return returned(trace.attach_, self, sessionKey); }, [](LineWriter&) {});
}

Result checkIn(Session* self, const std::string& objectId, bool keepCheckedOut,
               const std::string& versionMode, const std::string& comment,
               const TVXExtAPI::AttributeList& attributes)
{
    Recorder& trace = recorder();
    const Forwarding inside;
    // The plug-in passes this library's constant; the real library gets its own, as it would.
    const bool constant = &versionMode == &versionModeExport();
    const std::string& mode = constant ? trace.vendorVersionMode() : versionMode;
    auto real = [&] {
        return returned(trace.checkIn_, self, objectId, keepCheckedOut, mode, comment, attributes);
    };
    if (inside.nested() || !trace.recording()) {
        return real();
    }
    return forwarded(
        trace, self, "checkIn",
        [&](LineWriter& line) {
            line.name("inputs");
            qelext::record::writeCheckInInputs(line, objectId, keepCheckedOut, versionMode, constant, comment,
                                               attributes);
        },
        real, [](LineWriter&) {});
}

Result search(Session* self, const std::vector<std::string>& attributes,
              const std::vector<TVXExtAPI::Restriction>& restrictions,
              std::vector<TVXExtAPI::SearchResultRow>& rows)
{
    Recorder& trace = recorder();
    const Forwarding inside;
    auto real = [&] { return returned(trace.search_, self, attributes, restrictions, rows); };
    if (inside.nested() || !trace.recording()) {
        return real();
    }
    const std::size_t before = rows.size();
    return forwarded(
        trace, self, "search",
        [&](LineWriter& line) {
            line.name("inputs");
            qelext::record::writeSearchInputs(line, attributes, restrictions, before);
        },
        real,
        [&](LineWriter& line) {
            // Only the rows this call added: the caller's earlier ones are not the answer.
            line.name("outputs");
            qelext::record::writeRowOutputs(line, rows, std::min(before, rows.size()));
        });
}

}  // namespace

// The exports, under the names and in the conventions of the members they stand for. They are
// functions of their own, not members of a Session of this library: no code of this library runs
// on the real Session's members, whatever its declaration holds.
extern "C++" {

#if defined(_MSC_VER)
QELEXT_CLIENT_EXPORT Session* QELEXT_MEMBER_CALL exportedConstructor(Session* self)
    QELEXT_LABEL(QELEXT_CONSTRUCTOR);
Session* QELEXT_MEMBER_CALL exportedConstructor(Session* self)
{
    construct(self);
    return self;
}
#else
QELEXT_CLIENT_EXPORT void QELEXT_MEMBER_CALL exportedConstructor(Session* self)
    QELEXT_LABEL(QELEXT_CONSTRUCTOR);
void QELEXT_MEMBER_CALL exportedConstructor(Session* self)
{
    construct(self);
}
#endif

QELEXT_CLIENT_EXPORT void QELEXT_MEMBER_CALL exportedDestructor(Session* self)
    QELEXT_LABEL(QELEXT_DESTRUCTOR);
void QELEXT_MEMBER_CALL exportedDestructor(Session* self)
{
    destruct(self);
}

#if defined(_MSC_VER)
QELEXT_CLIENT_EXPORT Result* QELEXT_MEMBER_CALL exportedAttach(Session* self, Result* slot,
                                                               const std::string& sessionKey)
    QELEXT_LABEL(QELEXT_ATTACH);
Result* QELEXT_MEMBER_CALL exportedAttach(Session* self, Result* slot, const std::string& sessionKey)
{
    return new (slot) Result(attach(self, sessionKey));
}

QELEXT_CLIENT_EXPORT Result* QELEXT_MEMBER_CALL
exportedCheckIn(Session* self, Result* slot, const std::string& objectId, bool keepCheckedOut,
                const std::string& versionMode, const std::string& comment,
                const TVXExtAPI::AttributeList& attributes) QELEXT_LABEL(QELEXT_CHECK_IN);
Result* QELEXT_MEMBER_CALL exportedCheckIn(Session* self, Result* slot, const std::string& objectId,
                                           bool keepCheckedOut, const std::string& versionMode,
                                           const std::string& comment,
                                           const TVXExtAPI::AttributeList& attributes)
{
    return new (slot) Result(checkIn(self, objectId, keepCheckedOut, versionMode, comment, attributes));
}

QELEXT_CLIENT_EXPORT Result* QELEXT_MEMBER_CALL
exportedSearch(Session* self, Result* slot, const std::vector<std::string>& attributes,
               const std::vector<TVXExtAPI::Restriction>& restrictions,
               std::vector<TVXExtAPI::SearchResultRow>& rows) QELEXT_LABEL(QELEXT_SEARCH);
Result* QELEXT_MEMBER_CALL exportedSearch(Session* self, Result* slot,
                                          const std::vector<std::string>& attributes,
                                          const std::vector<TVXExtAPI::Restriction>& restrictions,
                                          std::vector<TVXExtAPI::SearchResultRow>& rows)
{
    return new (slot) Result(search(self, attributes, restrictions, rows));
}
#else
QELEXT_CLIENT_EXPORT Result QELEXT_MEMBER_CALL exportedAttach(Session* self, const std::string& sessionKey)
    QELEXT_LABEL(QELEXT_ATTACH);
Result QELEXT_MEMBER_CALL exportedAttach(Session* self, const std::string& sessionKey)
{
    return attach(self, sessionKey);
}

QELEXT_CLIENT_EXPORT Result QELEXT_MEMBER_CALL exportedCheckIn(
    Session* self, const std::string& objectId, bool keepCheckedOut, const std::string& versionMode,
    const std::string& comment, const TVXExtAPI::AttributeList& attributes) QELEXT_LABEL(QELEXT_CHECK_IN);
Result QELEXT_MEMBER_CALL exportedCheckIn(Session* self, const std::string& objectId, bool keepCheckedOut,
                                          const std::string& versionMode, const std::string& comment,
                                          const TVXExtAPI::AttributeList& attributes)
{
    return checkIn(self, objectId, keepCheckedOut, versionMode, comment, attributes);
}

QELEXT_CLIENT_EXPORT Result QELEXT_MEMBER_CALL
exportedSearch(Session* self, const std::vector<std::string>& attributes,
               const std::vector<TVXExtAPI::Restriction>& restrictions,
               std::vector<TVXExtAPI::SearchResultRow>& rows) QELEXT_LABEL(QELEXT_SEARCH);
Result QELEXT_MEMBER_CALL exportedSearch(Session* self, const std::vector<std::string>& attributes,
                                         const std::vector<TVXExtAPI::Restriction>& restrictions,
                                         std::vector<TVXExtAPI::SearchResultRow>& rows)
{
    return search(self, attributes, restrictions, rows);
}
#endif

}  // extern "C++"

extern "C" QELEXT_TRACE_EXPORT bool qelextTraceRecording() noexcept
{
    try {
        return recorder().recording();
    } catch (...) {
        return false;
    }
}

extern "C" QELEXT_TRACE_EXPORT void qelextTraceHostLine(nlohmann::json& line,
                                                        const std::string* sessionKey) noexcept
{
    // The recording plug-in's first line, before it asks whether this library records: the
    // folder current as it loaded, which this library may have been loaded long after. Only the
    // first counts; the recorder reads it as it is made.
    if (line.value("host", "") == "start") {
        try {
            StartFolders& folders = startFolders.get();
            if (!folders.given.test_and_set()) {
                folders.plugin = line.at("folder").get<std::string>();
                folders.fromPlugin.store(true, std::memory_order_release);
            }
        } catch (...) {
            // The library's own folder stays.
        }
        return;
    }
    recorder().writeHostLine(line, sessionKey);
}

// The recording plug-in: a drop-in qelextapi70 that loads the real plug-in from beside itself
// (qelextapi70-recorded.so, or the file QELEXT_TRACE_PLUGIN names) and hands the host an object of
// its own. Before each operation it copies sessionKey and schematicId into the real object,
// forwards the call, and records the operation with its inputs, the record it returned and
// present; the real object dies when the host deletes this one. Its lines go to the trace through
// the recording client library, which owns the file.
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "Announce.h"
#include "ForkHandlers.h"
#include "ITVXExternalAPIInterface.h"
#include "Lasting.h"
#include "Library.h"
#include "PluginWorld.h"
#include "StartFolder.h"
#include "TraceFormat.h"
#include "TraceHook.h"
#include "Utf8.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using nlohmann::json;

#if defined(_WIN32)
constexpr const char* kRecordedFile = "qelextapi70-recorded.dll";
constexpr const char* kClientFile = "TVXExtAPI.dll";
constexpr const char* kVendorClientFile = "TVXExtAPI-vendor.dll";
#else
constexpr const char* kRecordedFile = "qelextapi70-recorded.so";
constexpr const char* kClientFile = "libTVXExtAPI.so";
constexpr const char* kVendorClientFile = "libTVXExtAPI-vendor.so";
#endif

// The folder current as this library loads, which relative settings are taken from, here and in
// the recording client that the real plug-in brings in later: a host may change its folder before
// its first operation. Never destroyed: a host may make its first object while the process exits.
qelext::Lasting<std::string> startFolder{qelext::record::currentFolder()};

std::string besideThisLibrary(const char* name)
{
    return qelext::inFolder(qelext::folderOfLibraryAt(reinterpret_cast<const void*>(&besideThisLibrary)),
                            name);
}

// Whether the host asks for a trace: QELEXT_TRACE, or a qelext-trace.ini beside the recorders.
bool traceAskedFor()
{
    const std::optional<std::string> named = qelext::environmentVariable("QELEXT_TRACE");
    if (named && !named->empty()) {
        return true;
    }
    const std::string settings = besideThisLibrary("qelext-trace.ini");
    // Asked of the system: Wine's Microsoft runtime has no file-system library.
#if defined(_WIN32)
    return GetFileAttributesW(qelext::toWide(settings).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    return ::access(settings.c_str(), F_OK) == 0;
#endif
}

#if defined(_WIN64)
#define QELEXT_KIT_PROCESSOR "x86_64"
#else
#define QELEXT_KIT_PROCESSOR "i686"
#endif
// The doctor's command for the folder of the real plug-in, and where the doctor is: the validate
// kit of this world and size, or on Linux the one built beside the recorders.
std::string doctorCommand(const std::string& plugin)
{
    const std::filesystem::path file = qelext::pathOf(plugin);
#if defined(_WIN32)
    // The real plug-in's imports are looked for in its own folder first.
    std::string command = "qelext-doctor \"" + qelext::utf8Of(file.parent_path()) + "\" --plugin \"" +
                          plugin + "\" --plugin-folder-first";
#else
    std::string command =
        "qelext-doctor '" + qelext::utf8Of(file.parent_path()) + "' --plugin '" + plugin + "'";
#endif
#if defined(_MSC_VER)
    return command + " (in qelextapi70-validate-msvc-" QELEXT_VERSION "-Windows-" QELEXT_KIT_PROCESSOR
                     ".zip)";
#elif defined(__MINGW32__) && !defined(_LIBCPP_VERSION)
    return command + " (in qelextapi70-validate-" QELEXT_VERSION "-Windows-" QELEXT_KIT_PROCESSOR ".zip)";
#else
    return command;
#endif
}

// The real plug-in, loaded once and kept loaded for the rest of the process, and the trace's writer.
class RealPlugin {
public:
    RealPlugin()
    {
        const std::optional<std::string> named = qelext::environmentVariable("QELEXT_TRACE_PLUGIN");
        // A file, relative to the start folder if not absolute; never one the loader searches for.
        path_ = named && !named->empty()
                    ? qelext::absolutePath(qelext::record::fromFolder(startFolder.get(), *named))
                    : besideThisLibrary(kRecordedFile);
        // A plug-in of another world (the other size of Windows, another C++ runtime) would not
        // load, or would crash on the first text; the host is told which recorders it takes.
        if (std::optional<std::string> refused =
                qelext::refusal(path_, "recording plug-in", "record it with the recorders of its own build",
                                {"qelextapi70-record-" QELEXT_VERSION "-Windows-",
                                 "qelextapi70-record-msvc-" QELEXT_VERSION "-Windows-"});
            refused && qelext::worldOf(path_).readable) {
            refusal_ = std::move(*refused);
        } else {
            handle_ = qelext::openLibrary(path_, qelext::ImportSearch::LibraryFolder, problem_);
        }
        if (handle_ != nullptr) {
            init_ = reinterpret_cast<InitExtAPIFunction>(qelext::symbolOf(handle_, "InitExtAPI"));
        }
        // The recording client library: the TVXExtAPI that the real plug-in was linked to, which
        // its loading brought into the process (also where the host keeps its libraries apart);
        // without it nothing is recorded, and every call still goes through.
        recording_ = reinterpret_cast<qelext::record::RecordingFunction>(
            qelext::loadedSymbol(kClientFile, qelext::record::kRecordingFunction));
        hostLine_ = reinterpret_cast<qelext::record::HostLineFunction>(
            qelext::loadedSymbol(kClientFile, qelext::record::kHostLineFunction));
        if (hostLine_ != nullptr) {
            // Before the client library reads its settings, which it takes from this folder.
            try {
                json start{{"host", "start"}, {"folder", startFolder.get()}};
                hostLine_(start, nullptr);
            } catch (...) {
                // The client library takes them from its own.
            }
        }
        // Deployed alone, the recording plug-in still passes every call on; the person who asked
        // for a trace is told why none comes.
        if (handle_ != nullptr && (recording_ == nullptr || hostLine_ == nullptr) && traceAskedFor()) {
            qelext::record::announce(
                std::string("no trace is made, since the ") + kClientFile + " that the real plug-in " +
                path_ + " loaded is not the recording client library; put record/" + kClientFile +
                " where the host loads " + kClientFile +
                " from, in place of the vendor's, which goes beside it renamed " + kVendorClientFile + ".");
        }
        // The client library names the file in the trace's header, with its digest.
        write([&] { return json{{"host", "load"}, {"path", path_}}; });
    }
    RealPlugin(const RealPlugin&) = delete;
    RealPlugin& operator=(const RealPlugin&) = delete;

    InitExtAPIFunction init() const { return init_; }
    const std::string& path() const { return path_; }
    // Why the real plug-in did not load; empty when it loaded.
    const std::string& problem() const { return problem_; }
    // The sentence that refused a real plug-in of another world; empty when none was refused.
    const std::string& refusal() const { return refusal_; }

    // The number of the next object the host makes, from 1 in each process.
    int nextObject() noexcept { return ++objects_; }
    // Changes in each forked child, so that an object tells whether this process made it.
    int generation() const noexcept { return generation_.load(std::memory_order_relaxed); }
    // In a forked child, whose trace starts afresh: objects are numbered from 1 again, and those
    // its parent made are left out of its trace, which holds none of their making.
    void startAfreshInChild() noexcept
    {
        objects_ = 0;
        ++generation_;
    }

    // Whether lines are wanted: when not, the recorders only forward.
    bool recording() const noexcept { return hostLine_ != nullptr && recording_ != nullptr && recording_(); }

    // Writes the line that line() makes, only when recording; never throws, so that recording
    // never changes what the host is answered.
    template <typename Line>
    void write(Line&& line, const std::string* key = nullptr) const noexcept
    {
        if (!recording()) {
            return;
        }
        try {
            json made = line();
            hostLine_(made, key);
        } catch (...) {
            // Recording never stops an operation.
        }
    }

private:
    std::string path_;
    std::string problem_;
    std::string refusal_;
    void* handle_ = nullptr;
    InitExtAPIFunction init_ = nullptr;
    qelext::record::RecordingFunction recording_ = nullptr;
    qelext::record::HostLineFunction hostLine_ = nullptr;
    std::atomic<int> objects_{0};  // a host may make its objects on several threads at once
    std::atomic<int> generation_{0};
};

// Never destroyed, and the real plug-in never unloaded: a host may delete its last object while
// the process exits, after this library's other static objects are gone.
RealPlugin& realPlugin()
{
    return qelext::lastingInstance<RealPlugin>();  // a host may make its first objects on two threads
}

// Around a fork: the real plug-in that another thread was loading at the fork is given up in the
// child, which loads its own: that thread, and whatever it held, is not in the child.
void beforeFork()
{
    qelext::LastingInstance<RealPlugin>::holdForFork();
}

void afterForkInParent()
{
    qelext::LastingInstance<RealPlugin>::releaseInParent();
}

void afterForkInChild()
{
    if (RealPlugin* made = qelext::LastingInstance<RealPlugin>::releaseInChild()) {
        made->startAfreshInChild();
    }
}

// Taken as the library loads, before any thread of the host can fork inside it.
[[maybe_unused]] const bool forkHandled =
    qelext::record::onFork(&beforeFork, &afterForkInParent, &afterForkInChild);

class RecordingInterface final : public dorlan::ITVXExternalAPIInterface {
public:
    RecordingInterface(std::unique_ptr<dorlan::ITVXExternalAPIInterface> real, int number)
        : real_(std::move(real)), number_(number), generation_(realPlugin().generation())
    {
    }

    ~RecordingInterface() override
    {
        const RealPlugin& plugin = realPlugin();
        if (!recorded(plugin)) {
            real_.reset();
            return;
        }
        plugin.write([&] { return json{{"host", "delete"}, {"phase", "begin"}, {"object", number_}}; });
        real_.reset();
        plugin.write([&] { return json{{"host", "delete"}, {"phase", "end"}, {"object", number_}}; });
    }

    dorlan::ITVXExternalAPIResult checkInDesign(const std::string& text, bool flag) override
    {
        return forward(
            "checkInDesign",
            [&] {
                return json{{"text", text}, {"flag", flag}};
            },
            [&] { return real_->checkInDesign(text, flag); }, nullptr);
    }

    dorlan::ITVXExternalAPIResult hasLayoutActuals(bool& present) override
    {
        return forward(
            "hasLayoutActuals",
            [&] {
                return json{{"presentOnEntry", present}};
            },
            [&] { return real_->hasLayoutActuals(present); }, &present);
    }

private:
    template <typename Inputs, typename Call>
    dorlan::ITVXExternalAPIResult forward(const char* operation, Inputs&& inputs, Call&& call,
                                          const bool* present)
    {
        real_->sessionKey = sessionKey;
        real_->schematicId = schematicId;
        const RealPlugin& plugin = realPlugin();
        if (!recorded(plugin)) {
            return call();
        }
        plugin.write(
            [&] {
                json line{{"host", operation}, {"phase", "begin"}, {"object", number_}, {"inputs", inputs()}};
                line["inputs"]["schematicId"] = schematicId;
                return line;
            },
            &sessionKey);
        auto end = [&] { return json{{"host", operation}, {"phase", "end"}, {"object", number_}}; };
        try {
            dorlan::ITVXExternalAPIResult record = call();
            plugin.write([&] {
                json line = end();
                line["record"] = qelext::record::toJson(record);
                if (present != nullptr) {
                    line["present"] = *present;
                }
                return line;
            });
            return record;
        } catch (...) {
            plugin.write([&] {
                json line = end();
                qelext::record::addThrown(line);
                return line;
            });
            throw;
        }
    }

    // Whether this object's operations are written: while recording, and when the object was made
    // in this process, not in the parent it was forked from.
    bool recorded(const RealPlugin& plugin) const noexcept
    {
        return generation_ == plugin.generation() && plugin.recording();
    }

    std::unique_ptr<dorlan::ITVXExternalAPIInterface> real_;
    int number_;
    int generation_;
};

}  // namespace

extern "C" QELEXTAPI_EXPORT void QELEXTAPI_CALL InitExtAPI(dorlan::ITVXExternalAPIInterface** api)
{
    if (api == nullptr || *api != nullptr) {
        return;
    }
    RealPlugin& plugin = realPlugin();
    const int number = plugin.nextObject();
    auto line = [&](const char* phase) {
        return json{{"host", "InitExtAPI"}, {"phase", phase}, {"object", number}};
    };
    plugin.write([&] { return line("begin"); });
    if (plugin.init() == nullptr) {
        plugin.write([&] {
            json end = line("end");
            end["threw"] = {{"kind", "standard"},
                            {"what", plugin.refusal().empty() ? "no plug-in to record at " + plugin.path()
                                                              : plugin.refusal()}};
            return end;
        });
        if (!plugin.refusal().empty()) {
            throw std::runtime_error(plugin.refusal());
        }
        if (!qelext::worldOf(plugin.path()).readable) {
            throw std::runtime_error("The recording plug-in found no plug-in at " + plugin.path() +
                                     (plugin.problem().empty() ? "" : " (" + plugin.problem() + ")") +
                                     "; put the real qelextapi70 there under that name.");
        }
        // The file is there but did not load: one of its imports is missing or does not fit.
        throw std::runtime_error("The recording plug-in could not load the real plug-in " + plugin.path() +
                                 " (" + plugin.problem() + "); " + doctorCommand(plugin.path()) +
                                 " says which library is missing or does not fit, and what to do.");
    }
    dorlan::ITVXExternalAPIInterface* real = nullptr;
    try {
        plugin.init()(&real);
    } catch (...) {
        plugin.write([&] {
            json end = line("end");
            qelext::record::addThrown(end);
            return end;
        });
        throw;
    }
    plugin.write([&] {
        json end = line("end");
        end["created"] = real != nullptr;
        return end;
    });
    if (real == nullptr) {
        return;
    }
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> owned(real);
    // The one allocation the host takes ownership of, deleting it through the interface; if it
    // fails, the real object is deleted here.
    *api = new RecordingInterface(std::move(owned), number);
}

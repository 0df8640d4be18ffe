// The recording plug-in: a drop-in qelextapi70 that loads the real plug-in from beside itself
// (qelextapi70-recorded.so, or the file QELEXT_TRACE_PLUGIN names) and hands the host an object of
// its own. Before each operation it copies sessionKey and schematicId into the real object,
// forwards the call, and records the operation with its inputs, the record it returned and
// present; the real object dies when the host deletes this one. Its lines go to the trace through
// the recording client library, which owns the file.
#include <atomic>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "ITVXExternalAPIInterface.h"
#include "Lasting.h"
#include "Library.h"
#include "TraceFormat.h"
#include "TraceHook.h"
#include "Utf8.h"

namespace {

using nlohmann::json;

#if defined(_WIN32)
constexpr const char* kRecordedFile = "qelextapi70-recorded.dll";
constexpr const char* kClientFile = "TVXExtAPI.dll";
#else
constexpr const char* kRecordedFile = "qelextapi70-recorded.so";
constexpr const char* kClientFile = "libTVXExtAPI.so";
#endif

std::string besideThisLibrary(const char* name)
{
    return qelext::folderOfLibraryAt(reinterpret_cast<const void*>(&besideThisLibrary)) + "/" + name;
}

// The real plug-in, loaded once and kept loaded for the rest of the process, and the trace's writer.
class RealPlugin {
public:
    RealPlugin()
    {
        const std::optional<std::string> named = qelext::environmentVariable("QELEXT_TRACE_PLUGIN");
        // A file, relative to the current folder if not absolute; never one the loader searches for.
        path_ = named && !named->empty() ? qelext::absolutePath(*named) : besideThisLibrary(kRecordedFile);
        handle_ = qelext::openLibrary(path_, qelext::ImportSearch::LibraryFolder, false, problem_);
        if (handle_ != nullptr) {
            init_ = reinterpret_cast<InitExtAPIFunction>(qelext::symbolOf(handle_, "InitExtAPI"));
        }
        // The recording client library, which the host's process loaded as its TVXExtAPI; without
        // it nothing is recorded, and every call still goes through.
        hostLine_ = reinterpret_cast<qelext::record::HostLineFunction>(
            qelext::loadedSymbol(kClientFile, qelext::record::kHostLineFunction));
        // The client library names the file in the trace's header, with its digest.
        write(json{{"host", "load"}, {"path", path_}}, nullptr);
    }
    RealPlugin(const RealPlugin&) = delete;
    RealPlugin& operator=(const RealPlugin&) = delete;

    InitExtAPIFunction init() const { return init_; }
    const std::string& path() const { return path_; }
    // Why the real plug-in did not load; empty when it loaded.
    const std::string& problem() const { return problem_; }

    // Writes one line of a host operation, after what complete adds to it; never throws, so that
    // recording never changes what the host is answered.
    void write(json line, const std::string* key,
               const std::function<void(json&)>& complete = nullptr) const noexcept
    {
        if (hostLine_ == nullptr) {
            return;
        }
        try {
            if (complete) {
                complete(line);
            }
            hostLine_(line.dump(-1, ' ', false, json::error_handler_t::replace).c_str(),
                      key != nullptr ? key->c_str() : nullptr);
        } catch (...) {
            // Recording never stops an operation.
        }
    }

private:
    std::string path_;
    std::string problem_;
    void* handle_ = nullptr;
    InitExtAPIFunction init_ = nullptr;
    qelext::record::HostLineFunction hostLine_ = nullptr;
};

// Never destroyed, and the real plug-in never unloaded: a host may delete its last object while
// the process exits, after this library's other static objects are gone.
RealPlugin& realPlugin()
{
    return qelext::lastingInstance<RealPlugin>();  // a host may make its first objects on two threads
}

class RecordingInterface final : public dorlan::ITVXExternalAPIInterface {
public:
    RecordingInterface(std::unique_ptr<dorlan::ITVXExternalAPIInterface> real, int number)
        : real_(std::move(real)), number_(number)
    {
    }

    ~RecordingInterface() override
    {
        realPlugin().write(json{{"host", "delete"}, {"phase", "begin"}, {"object", number_}}, nullptr);
        real_.reset();
        realPlugin().write(json{{"host", "delete"}, {"phase", "end"}, {"object", number_}}, nullptr);
    }

    dorlan::ITVXExternalAPIResult checkInDesign(const std::string& text, bool flag) override
    {
        return forward(
            "checkInDesign", {{"text", text}, {"flag", flag}},
            [&] { return real_->checkInDesign(text, flag); }, nullptr);
    }

    dorlan::ITVXExternalAPIResult hasLayoutActuals(bool& present) override
    {
        return forward(
            "hasLayoutActuals", {{"presentOnEntry", present}},
            [&] { return real_->hasLayoutActuals(present); }, &present);
    }

private:
    template <typename Call>
    dorlan::ITVXExternalAPIResult forward(const char* operation, json inputs, Call&& call,
                                          const bool* present)
    {
        real_->sessionKey = sessionKey;
        real_->schematicId = schematicId;
        inputs["schematicId"] = schematicId;
        realPlugin().write(
            json{{"host", operation}, {"phase", "begin"}, {"object", number_}, {"inputs", inputs}},
            &sessionKey);
        json end{{"host", operation}, {"phase", "end"}, {"object", number_}};
        try {
            dorlan::ITVXExternalAPIResult record = call();
            realPlugin().write(std::move(end), nullptr, [&](json& out) {
                out["record"] = qelext::record::toJson(record);
                if (present != nullptr) {
                    out["present"] = *present;
                }
            });
            return record;
        } catch (...) {
            realPlugin().write(std::move(end), nullptr, qelext::record::addThrown);
            throw;
        }
    }

    std::unique_ptr<dorlan::ITVXExternalAPIInterface> real_;
    int number_;
};

}  // namespace

extern "C" QELEXTAPI_EXPORT void QELEXTAPI_CALL InitExtAPI(dorlan::ITVXExternalAPIInterface** api)
{
    if (api == nullptr || *api != nullptr) {
        return;
    }
    // A host may make its objects on several threads at once.
    static std::atomic<int> objects{0};
    RealPlugin& plugin = realPlugin();
    const int number = ++objects;
    plugin.write(json{{"host", "InitExtAPI"}, {"phase", "begin"}, {"object", number}}, nullptr);
    json end{{"host", "InitExtAPI"}, {"phase", "end"}, {"object", number}};
    if (plugin.init() == nullptr) {
        end["threw"] = {{"kind", "standard"}, {"what", "no plug-in to record at " + plugin.path()}};
        plugin.write(end, nullptr);
        throw std::runtime_error("The recording plug-in found no plug-in at " + plugin.path() +
                                 (plugin.problem().empty() ? "" : " (" + plugin.problem() + ")") +
                                 "; put the real qelextapi70 there under that name.");
    }
    dorlan::ITVXExternalAPIInterface* real = nullptr;
    try {
        plugin.init()(&real);
    } catch (...) {
        plugin.write(std::move(end), nullptr, qelext::record::addThrown);
        throw;
    }
    end["created"] = real != nullptr;
    plugin.write(std::move(end), nullptr);
    if (real == nullptr) {
        return;
    }
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> owned(real);
    // The one allocation the host takes ownership of, deleting it through the interface; if it
    // fails, the real object is deleted here.
    *api = new RecordingInterface(std::move(owned), number);
}

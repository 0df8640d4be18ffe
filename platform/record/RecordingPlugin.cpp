// The recording plug-in: a drop-in qelextapi70 that loads the real plug-in from beside itself
// (qelextapi70-recorded.so, or the file QELEXT_TRACE_PLUGIN names) and hands the host an object of
// its own. Before each operation it copies sessionKey and schematicId into the real object,
// forwards the call, and records the operation with its inputs, the record it returned and
// present; the real object dies when the host deletes this one. Its lines go to the trace through
// the recording client library, which owns the file.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "ITVXExternalAPIInterface.h"
#include "TraceFormat.h"
#include "TraceHook.h"
#include "Utf8.h"

namespace {

using nlohmann::json;

#if defined(_WIN32)
constexpr const char* kRecordedFile = "qelextapi70-recorded.dll";
using Library = HMODULE;

std::string besideThisLibrary(const char* name)
{
    HMODULE self = nullptr;
    wchar_t path[MAX_PATH];
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&besideThisLibrary), &self) == 0 ||
        GetModuleFileNameW(self, path, MAX_PATH) == 0) {
        return name;
    }
    const std::string file = qelext::toUtf8(path);
    return file.substr(0, file.find_last_of("\\/") + 1) + name;
}

Library openLibrary(const std::string& path)
{
    return LoadLibraryExW(qelext::toWide(path).c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void* symbolOf(Library library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}

void closeLibrary(Library library)
{
    FreeLibrary(library);
}

// The recording client library, which the host's process loaded as its TVXExtAPI.dll.
void* hostLineFunction()
{
    HMODULE client = GetModuleHandleW(L"TVXExtAPI.dll");
    return client != nullptr ? symbolOf(client, qelext::record::kHostLineFunction) : nullptr;
}
#else
constexpr const char* kRecordedFile = "qelextapi70-recorded.so";
using Library = void*;

std::string besideThisLibrary(const char* name)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&besideThisLibrary), &info) == 0 || info.dli_fname == nullptr) {
        return name;
    }
    const std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    return (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/" + name;
}

Library openLibrary(const std::string& path)
{
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* symbolOf(Library library, const char* name)
{
    return dlsym(library, name);
}

void closeLibrary(Library library)
{
    dlclose(library);
}

// The recording client library, which the host's process loaded as its libTVXExtAPI.so.
void* hostLineFunction()
{
    return dlsym(RTLD_DEFAULT, qelext::record::kHostLineFunction);
}
#endif

// The real plug-in, loaded once and kept until this library unloads, and the trace's writer.
class RealPlugin {
public:
    RealPlugin()
    {
        const std::optional<std::string> named = qelext::environmentVariable("QELEXT_TRACE_PLUGIN");
        path_ = named && !named->empty() ? *named : besideThisLibrary(kRecordedFile);
        handle_ = openLibrary(path_);
        if (handle_ != nullptr) {
            init_ = reinterpret_cast<InitExtAPIFunction>(symbolOf(handle_, "InitExtAPI"));
        }
        // Without the recording client library nothing is recorded, and every call still goes
        // through.
        hostLine_ = reinterpret_cast<qelext::record::HostLineFunction>(hostLineFunction());
        // The client library names the file in the trace's header, with its digest.
        write(json{{"host", "load"}, {"path", path_}}, nullptr);
    }
    ~RealPlugin()
    {
        if (handle_ != nullptr) {
            closeLibrary(handle_);
        }
    }
    RealPlugin(const RealPlugin&) = delete;
    RealPlugin& operator=(const RealPlugin&) = delete;

    InitExtAPIFunction init() const { return init_; }
    const std::string& path() const { return path_; }

    void write(const json& line, const std::string* key) const noexcept
    {
        if (hostLine_ == nullptr) {
            return;
        }
        try {
            hostLine_(line.dump(-1, ' ', false, json::error_handler_t::replace).c_str(),
                      key != nullptr ? key->c_str() : nullptr);
        } catch (...) {
            // Recording never stops an operation.
        }
    }

private:
    std::string path_;
    Library handle_ = nullptr;
    InitExtAPIFunction init_ = nullptr;
    qelext::record::HostLineFunction hostLine_ = nullptr;
};

RealPlugin& realPlugin()
{
    static RealPlugin instance;
    return instance;
}

json threw(const std::exception* error)
{
    return error != nullptr ? json{{"kind", "standard"}, {"what", error->what()}} : json{{"kind", "foreign"}};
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
            end["record"] = qelext::record::toJson(record);
            if (present != nullptr) {
                end["present"] = *present;
            }
            realPlugin().write(end, nullptr);
            return record;
        } catch (const std::exception& error) {
            end["threw"] = threw(&error);
            realPlugin().write(end, nullptr);
            throw;
        } catch (...) {
            end["threw"] = threw(nullptr);
            realPlugin().write(end, nullptr);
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
    static int objects = 0;
    RealPlugin& plugin = realPlugin();
    const int number = ++objects;
    plugin.write(json{{"host", "InitExtAPI"}, {"phase", "begin"}, {"object", number}}, nullptr);
    json end{{"host", "InitExtAPI"}, {"phase", "end"}, {"object", number}};
    if (plugin.init() == nullptr) {
        end["threw"] = {{"kind", "standard"}, {"what", "no plug-in to record at " + plugin.path()}};
        plugin.write(end, nullptr);
        throw std::runtime_error("The recording plug-in found no plug-in at " + plugin.path() +
                                 "; put the real qelextapi70 there under that name.");
    }
    dorlan::ITVXExternalAPIInterface* real = nullptr;
    try {
        plugin.init()(&real);
    } catch (const std::exception& error) {
        end["threw"] = threw(&error);
        plugin.write(end, nullptr);
        throw;
    } catch (...) {
        end["threw"] = threw(nullptr);
        plugin.write(end, nullptr);
        throw;
    }
    end["created"] = real != nullptr;
    plugin.write(end, nullptr);
    if (real == nullptr) {
        return;
    }
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> owned(real);
    // The one allocation the host takes ownership of, deleting it through the interface; if it
    // fails, the real object is deleted here.
    *api = new RecordingInterface(std::move(owned), number);
}

/*
 * Owns one loaded plug-in, from the constructor that opens it and finds its entry point to the
 * destructor that closes it. A constructed object has both handle_ and init_ set, so the other
 * methods use them unchecked.
 */
#include "PluginLibrary.h"

#include <stdexcept>
#include <string>

#include "Library.h"

namespace qelext {

PluginLibrary::PluginLibrary(const std::string& path, Search search)
{
    std::string problem;
    handle_ = openLibrary(path, search, problem);
    if (handle_ == nullptr) {
        throw std::runtime_error("Cannot load the plug-in " + path + " (" + problem +
                                 "); check the path and that the client library TVXExtAPI is beside it.");
    }
    init_ = reinterpret_cast<InitExtAPIFunction>(symbolOf(handle_, "InitExtAPI"));
    if (init_ == nullptr) {
        // The destructor does not run for an object whose constructor throws, so the library must
        // be closed here.
        closeLibrary(handle_);
        throw std::runtime_error("The plug-in " + path +
                                 " does not export InitExtAPI; it is not a qelextapi70 build.");
    }
}

PluginLibrary::~PluginLibrary()
{
    closeLibrary(handle_);
}

std::unique_ptr<dorlan::ITVXExternalAPIInterface> PluginLibrary::create() const
{
    // Starts null so that an InitExtAPI that stores nothing can be told from one that succeeded.
    dorlan::ITVXExternalAPIInterface* api = nullptr;
    init_(&api);
    if (api == nullptr) {
        throw std::runtime_error("InitExtAPI stored no interface object");
    }
    return std::unique_ptr<dorlan::ITVXExternalAPIInterface>(api);
}

bool PluginLibrary::exports(const char* name) const
{
    return symbolOf(handle_, name) != nullptr;
}

}  // namespace qelext

// Opens a plug-in as a host does: by its full path at run time, InitExtAPI looked up by name. The
// library stays loaded while this object lives; every interface object and record of the
// plug-in must be gone before then, since they point into its code.
#pragma once

#include <memory>
#include <string>

#include "ITVXExternalAPIInterface.h"
#include "Library.h"

namespace qelext {

class PluginLibrary {
public:
    // Where, on Windows, what the library imports is looked for.
    using Search = ImportSearch;

    // path is UTF-8. Throws std::runtime_error with one sentence naming the file when it cannot
    // be loaded or lacks InitExtAPI.
    explicit PluginLibrary(const std::string& path, Search search = Search::LibraryFolder);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    InitExtAPIFunction initExtAPI() const { return init_; }

    // Calls InitExtAPI with a null variable and takes ownership of what it stores; throws
    // std::runtime_error when it stores nothing.
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> create() const;

    // Whether the library exports a symbol of this name.
    bool exports(const char* name) const;

private:
    void* handle_ = nullptr;
    InitExtAPIFunction init_ = nullptr;
};

}  // namespace qelext

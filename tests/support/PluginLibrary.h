// Opens the built plug-in as a host does: by path at run time, InitExtAPI looked up by name.
#pragma once

#include <memory>
#include <string>

#include "ITVXExternalAPIInterface.h"

namespace qelext_test {

class PluginLibrary {
public:
    // Throws std::runtime_error naming the file when it cannot be loaded or lacks InitExtAPI.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    InitExtAPIFunction initExtAPI() const { return init_; }

    // Calls InitExtAPI with a null variable and takes ownership of what it stores.
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> create() const;

    // Whether the library exports a symbol of this name.
    bool exports(const char* name) const;

private:
    void* handle_ = nullptr;
    InitExtAPIFunction init_ = nullptr;
};

// The plug-in built by this tree, opened once per test process.
const PluginLibrary& plugin();

}  // namespace qelext_test

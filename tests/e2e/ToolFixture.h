// qelext-host and tvx-store run as processes on the store of a StoreFixture, as a person or a
// script runs them.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Process.h"
#include "StoreFixture.h"
#include "Utf8.h"

namespace qelext_test {

// A program or the plug-in as built here, or, with QELEXT_TOOLS set, the file of that name in
// that folder: the tests then run against a kit as an integrator unpacks it.
inline std::string tool(const char* built)
{
    const std::optional<std::string> folder = qelext::environmentVariable("QELEXT_TOOLS");
    if (!folder || folder->empty()) {
        return built;
    }
    return qelext::utf8Of(qelext::pathOf(*folder) / qelext::pathOf(built).filename());
}

class HostProcess : public StoreFixture {
protected:
    Finished host(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {})
    {
        std::vector<std::string> argv{tool(QELEXT_HOST)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env{"TVX_STORE=" + storePath, "TVX_SESSION_KEY=" + key};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        Finished finished = run(argv, env, folder);
        EXPECT_EQ(finished.out.find(key), std::string::npos) << "the key was printed";
        EXPECT_EQ(finished.err.find(key), std::string::npos) << "the key was printed";
        return finished;
    }

    Finished storeTool(const std::vector<std::string>& args, const std::string& stdinFile = kNoInput)
    {
        std::vector<std::string> argv{tool(QELEXT_STORE_TOOL), "--store", storePath};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, {}, folder, stdinFile);
    }

    std::string writeFile(const std::string& name, const std::string& text)
    {
        const std::string path = qelext::utf8Of(folder / name);
        std::ofstream(qelext::pathOf(path), std::ios::binary) << text;
        return path;
    }
};

}  // namespace qelext_test

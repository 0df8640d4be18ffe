// A host that also uses the client library for its own work, as some hosts do: it opens a session
// of its own and searches with it before, between and after the plug-in's two operations, and
// ends it last.
//
//   own-calls-host PLUGIN SCHEMATIC   (the key from TVX_SESSION_KEY)
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ITVXExternalAPIInterface.h"
#include "PluginLibrary.h"
#include "TVXExtAPI.h"
#include "Utf8.h"

namespace {

void print(const char* what, const dorlan::ITVXExternalAPIResult& record)
{
    std::cout << what << ": " << (record.success ? "succeeded" : "failed") << " " << record.errorCode << '\n';
}

// The host's own look at the schematic.
void look(TVXExtAPI::Session& own, const std::string& schematic)
{
    std::vector<TVXExtAPI::SearchResultRow> rows;
    const TVXExtAPI::Result found = own.search({"obj_name"}, {{"obj_id", schematic, false}}, rows);
    std::cout << "own search: " << (found ? "succeeded" : "failed") << " " << rows.size() << " rows\n";
}

int run(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "Usage: own-calls-host PLUGIN SCHEMATIC\n";
        return 2;
    }
    const std::string schematic = argv[2];
    try {
        TVXExtAPI::Session own;
        const TVXExtAPI::Result attached =
            own.attach(qelext::environmentVariable("TVX_SESSION_KEY").value_or(""));
        std::cout << "own attach: " << (attached ? "succeeded" : "failed") << '\n';
        look(own, schematic);
        const qelext::PluginLibrary library(argv[1]);
        std::unique_ptr<dorlan::ITVXExternalAPIInterface> api = library.create();
        api->sessionKey = qelext::environmentVariable("TVX_SESSION_KEY").value_or("");
        api->schematicId = schematic;
        bool present = false;
        print("hasLayoutActuals", api->hasLayoutActuals(present));
        look(own, schematic);
        print("checkInDesign", api->checkInDesign("recorded by own-calls-host", false));
        api.reset();
        look(own, schematic);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 3;
    }
    return 0;
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return qelext::runProgram(argc, argv, run, 3);
}

// qelext-doctor FOLDER [--host HOST] [--plugin FILE] [--json]: the host's folder checked as the
// system's loader will see it when the host loads the plug-in, without running anything in it.
// Exit status: 0 nothing stops loading, 1 something does, 2 a usage error.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "CommandLine.h"
#include "Doctor.h"
#include "QelextVersion.h"
#include "Utf8.h"

namespace {

// Writes the report for a reader, with words in place of empty fields. The problems are printed in
// the order the report holds them; nothing is sorted here, so the heading's "most severe first"
// rests on examine.
void printText(const qelext::doctor::Report& report)
{
    std::cout << "Checked as " << report.system << "'s loader would load the plug-in " << report.plugin
              << (report.host.empty() ? std::string(" (no host: reasoned from the plug-in's size)")
                                      : " into the host " + report.host)
              << ".\n\nLibraries:\n";
    for (const qelext::doctor::Library& library : report.libraries) {
        std::cout << "  " << library.name << "  " << (library.path.empty() ? "-" : library.path) << "  ("
                  << library.found << ")  "
                  << (library.bits == 0 ? std::string("size unknown") : std::to_string(library.bits) + "-bit")
                  << "  " << library.world << "  "
                  << (library.version.empty() ? std::string("no version") : "version " + library.version)
                  << '\n';
    }
    // An empty list ends the text here, without asking loads().
    if (report.problems.empty()) {
        std::cout << "\nNo problems: the host loads the plug-in.\n";
        return;
    }
    std::cout << "\nProblems, most severe first:\n";
    for (const qelext::doctor::Problem& problem : report.problems) {
        std::cout << "  [" << qelext::doctor::severityName(problem.severity) << "] " << problem.says << '\n';
    }
    // Problems can be listed and the plug-in still load, so the closing sentence follows loads()
    // and not the length of the list.
    std::cout << '\n'
              << (report.loads()
                      ? "Nothing here stops the host from loading the plug-in.\n"
                      : "The host cannot load the plug-in, or it crashes at its first call, as above.\n");
}

// Holds the same facts as printText but leaves the values raw: an unknown size stays 0 and a
// missing path or version stays an empty string, so a reader of the JSON must test for those.
nlohmann::json jsonOf(const qelext::doctor::Report& report)
{
    nlohmann::json libraries = nlohmann::json::array();
    for (const qelext::doctor::Library& library : report.libraries) {
        // The JSON library makes an object of a braced list only when each element is a pair that
        // starts with a string; one element of another shape would turn the whole entry into an
        // array.
        libraries.push_back({{"name", library.name},
                             {"path", library.path},
                             {"found", library.found},
                             {"bits", library.bits},
                             {"world", library.world},
                             {"version", library.version}});
    }
    nlohmann::json problems = nlohmann::json::array();
    for (const qelext::doctor::Problem& problem : report.problems) {
        problems.push_back(
            {{"severity", qelext::doctor::severityName(problem.severity)}, {"says", problem.says}});
    }
    return {{"system", report.system}, {"host", report.host},    {"plugin", report.plugin},
            {"loads", report.loads()}, {"libraries", libraries}, {"problems", problems}};
}

// Goes from arguments to request to report, and returns the exit status. The options write
// straight into request and json, so both must be declared before they are registered and live
// until parse is done.
int run(int argc, char** argv)
{
    CLI::App app{
        "Checks a host's folder as the system's loader will see it when the host loads the plug-in, "
        "and says why it would not load or would crash, and what to do.",
        "qelext-doctor"};
    qelext::doctor::Request request;
    bool json = false;
    app.add_option("FOLDER", request.folder, "The host's folder, of either system")->required();
    app.add_option("--host", request.host, "The host's program (default: the one program in FOLDER)");
    app.add_option("--plugin", request.plugin,
                   "The plug-in (default: qelextapi70.dll or qelextapi70.so in FOLDER)");
    app.add_flag(
        "--plugin-folder-first", request.pluginFolderFirst,
        "The host loads the plug-in with LOAD_WITH_ALTERED_SEARCH_PATH or LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, "
        "so that its own folder is searched first");
    app.add_flag("--json", json, "The same report as one JSON object");
    app.set_version_flag("--version", QELEXT_VERSION_LINE("qelext-doctor"));
    // CLI11 also throws for --help and --version, so reportUsage handles those as well as real
    // mistakes.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return qelext::reportUsage(app, error, "qelext-doctor", 2);
    }
    // Sentences name the folder in full: "beside the host in .." says nothing.
    request.folder = qelext::utf8Of(qelext::pathOf(qelext::absolutePath(request.folder)).lexically_normal());
    // Normalising keeps a final separator: "/opt/host/." becomes "/opt/host/" and here
    // "/opt/host". The size test keeps the root "/" from becoming empty.
    while (request.folder.size() > 1 && (request.folder.back() == '/' || request.folder.back() == '\\')) {
        request.folder.pop_back();
    }
    qelext::doctor::Report report;
    // Only std::invalid_argument counts as a usage error; an exception of another type leaves run
    // and reaches runProgram.
    try {
        report = qelext::doctor::examine(request);
    } catch (const std::invalid_argument& error) {
        std::cerr << error.what() << '\n';
        return 2;
    }
    if (json) {
        // dump is strict by default and throws on text that is not UTF-8, so the report's strings
        // have to be UTF-8.
        std::cout << jsonOf(report).dump(2) << '\n';
    } else {
        printText(report);
    }
    // Decided by loads() in both output forms, so a report with lesser problems still gives 0.
    return report.loads() ? 0 : 1;
}

}  // namespace

#if defined(_WIN32)
// Windows passes the arguments as wide characters here, while run takes char**; runProgram stands
// between the two.
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return qelext::runProgram(argc, argv, run, 2);
}

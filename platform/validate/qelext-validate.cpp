// qelext-validate: checks a build of the plug-in against the binary contract and the behaviour a
// host relies on, by driving it through the scripted client library beside this program. Each
// case runs in a child process, so that a crash or a hang fails that case alone.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Conformance.h"
#include "CppWorld.h"
#include "Isolation.h"
#include "PluginLibrary.h"
#include "Utf8.h"

namespace {

constexpr int kExitAllHold = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;

using qelext::conformance::Case;

// A case holds when its run found no difference.
struct Outcome {
    std::string name;
    std::vector<std::string> differences;
    double seconds = 0;
};

// Whether a case belongs to the selection: its full name, or its group.
bool selected(const std::string& name, const std::string& only)
{
    return only.empty() || name == only || name.rfind(only + ".", 0) == 0;
}

// In the child: one case against the plug-in; a line per difference, then the verdict.
int runOneCase(const std::string& pluginPath, const std::string& name, std::uint64_t seed)
{
    qelext::validate::endQuietlyOnCrash();
    const Case* which = nullptr;
    for (const Case& candidate : qelext::conformance::cases()) {
        if (candidate.name == name) {
            which = &candidate;
        }
    }
    if (which == nullptr) {
        std::cout << "- no case of this build is named " << name << '\n';
        return kExitUsage;
    }
    std::optional<qelext::PluginLibrary> plugin;
    try {
        plugin.emplace(pluginPath, qelext::PluginLibrary::Search::ProgramFolder);
    } catch (const std::exception& error) {
        std::cout << "load " << error.what() << '\n';
        return kExitRefused;
    }
    // Each difference leaves at once, so that the parent has it even if the case then crashes.
    const std::vector<std::string> differences = qelext::conformance::runCase(
        *which, *plugin, seed,
        [](const std::string& difference) { std::cout << "- " << difference << std::endl; });
    std::cout << (differences.empty() ? "holds" : "differs") << std::endl;
    return differences.empty() ? kExitAllHold : kExitSomeFailed;
}

// One line per case: its name, and what differed.
std::string lineOf(const Outcome& outcome)
{
    if (outcome.differences.empty()) {
        return "PASS " + outcome.name;
    }
    std::string line = "FAIL " + outcome.name + ":";
    for (std::size_t i = 0; i < outcome.differences.size(); ++i) {
        line += (i == 0 ? " " : "; ") + outcome.differences[i];
    }
    return line;
}

int validate(const std::string& pluginPath, const std::string& only, unsigned timeoutMs, std::uint64_t seed,
             bool json)
{
    if (const std::optional<std::string> refusal = qelext::validate::refusal(pluginPath)) {
        std::cerr << *refusal << '\n';
        return kExitRefused;
    }
    std::vector<const Case*> chosen;
    for (const Case& candidate : qelext::conformance::cases()) {
        if (selected(candidate.name, only)) {
            chosen.push_back(&candidate);
        }
    }
    if (chosen.empty()) {
        std::cerr << "No case or group is named " << only << "; qelext-validate --list names them all.\n";
        return kExitUsage;
    }

    const auto started = std::chrono::steady_clock::now();
    std::vector<Outcome> outcomes;
    for (const Case* which : chosen) {
        const auto caseStarted = std::chrono::steady_clock::now();
        const qelext::validate::ChildEnd end = qelext::validate::runSelf(
            {"--case", which->name, "--seed", std::to_string(seed), pluginPath}, timeoutMs);
        Outcome outcome{which->name, {}, 0};
        bool finished = false;
        std::istringstream lines(end.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("load ", 0) == 0) {
                std::cerr << line.substr(5) << '\n';
                return kExitRefused;
            }
            if (line.rfind("- ", 0) == 0) {
                outcome.differences.push_back(line.substr(2));
            } else if (line == "holds" || line == "differs") {
                finished = true;
            }
        }
        // A child that crashed, hung, or failed after its verdict (at unloading, say) says how it ended.
        const bool ended = end.kind == qelext::validate::ChildEnd::Kind::Exited && finished;
        if (!ended || (end.code != 0 && outcome.differences.empty())) {
            outcome.differences.push_back("the case " + qelext::validate::describeEnd(end, timeoutMs));
        }
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - caseStarted).count();
        if (!json) {
            std::cout << lineOf(outcome) << std::endl;
        }
        outcomes.push_back(std::move(outcome));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::size_t failed = 0;
    for (const Outcome& outcome : outcomes) {
        failed += outcome.differences.empty() ? 0U : 1U;
    }
    if (json) {
        nlohmann::json document;
        document["plugin"] = pluginPath;
        document["seed"] = seed;
        document["cases"] = nlohmann::json::array();
        for (const Outcome& outcome : outcomes) {
            document["cases"].push_back({{"name", outcome.name},
                                         {"holds", outcome.differences.empty()},
                                         {"differences", outcome.differences},
                                         {"seconds", outcome.seconds}});
        }
        document["summary"] = {{"cases", outcomes.size()},
                               {"passed", outcomes.size() - failed},
                               {"failed", failed},
                               {"seconds", seconds}};
        // Texts from the plug-in need not be UTF-8; they are written with replacement characters.
        std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    } else {
        std::ostringstream time;
        time.precision(2);
        time << std::fixed << seconds;
        std::cout << outcomes.size() << " cases: " << outcomes.size() - failed << " passed, " << failed
                  << " failed; seed " << seed << "; " << time.str() << " s" << std::endl;
    }
    return failed == 0 ? kExitAllHold : kExitSomeFailed;
}

int run(int argc, char** argv)
{
    CLI::App app{
        "Checks a build of the qelextapi70 plug-in against the binary contract and the behaviour a host "
        "relies on, through the scripted TVXExtAPI beside this program."};
    app.set_version_flag("--version", "qelext-validate " QELEXT_VERSION);
    // A path such as /work/qelextapi70.dll (Wine) is a plug-in, not an option.
    app.allow_windows_style_options(false);
    std::string pluginPath;
    bool json = false;
    bool list = false;
    std::string only;
    unsigned timeoutMs = 10000;
    std::optional<std::uint64_t> seed;
    std::string childCase;
    app.add_option("PLUGIN", pluginPath, "The plug-in library to check (qelextapi70.so or qelextapi70.dll)");
    app.add_flag("--json", json, "Write the results as one JSON document");
    app.add_flag("--list", list, "Name every case, one per line, and run none");
    app.add_option("--only", only, "Run one case, or one group (the part of a name before the dot)");
    app.add_option("--timeout-ms", timeoutMs,
                   "Time each case may take before it counts as hung (default 10000)")
        ->check(CLI::Range(1U, 3600000U));
    app.add_option("--seed", seed,
                   "Seed of whatever a case chooses at random (default: a fresh one, printed)");
    // The child's side of the isolation; not for people.
    app.add_option("--case", childCase)->group("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kExitAllHold : kExitUsage;
    }
    if (list) {
        for (const Case& which : qelext::conformance::cases()) {
            std::cout << which.name << '\n';
        }
        return kExitAllHold;
    }
    if (pluginPath.empty()) {
        std::cerr << "No plug-in named: pass the path of the library to check, as in qelext-validate "
                     "qelextapi70.so.\n";
        return kExitUsage;
    }
    const std::uint64_t chosenSeed = seed ? *seed : std::random_device{}();
    if (!childCase.empty()) {
        return runOneCase(pluginPath, childCase, chosenSeed);
    }
    return validate(pluginPath, only, timeoutMs, chosenSeed, json);
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return qelext::runProgram(argc, argv, run, kExitUsage);
}

// qelext-host: a command-line host that loads the plug-in, as a schematic-design host does, and
// runs one of its operations on one schematic.
#include <CLI/CLI.hpp>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "ITVXExternalAPIInterface.h"
#include "PluginLibrary.h"
#include "PluginWorld.h"
#include "QelextVersion.h"
#include "TextFile.h"
#include "Utf8.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitException = 3;
// The plug-in file was refused before loading: missing, no library, or of another C++ world.
constexpr int kExitRefused = 4;
constexpr std::size_t kMaxCommentBytes = std::size_t{16} * 1024 * 1024;

constexpr const char* kPluginFile = qelext::kPluginFileName;

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string readSessionKey(const std::string& keyFile)
{
    if (!keyFile.empty()) {
        try {
            return qelext::readKeyFile(keyFile);
        } catch (const std::runtime_error& error) {
            throw UsageError(error.what());
        }
    }
    const std::optional<std::string> key = qelext::environmentVariable("TVX_SESSION_KEY");
    if (!key) {
        throw UsageError("No session key: set TVX_SESSION_KEY or pass --session-key-file FILE.");
    }
    try {
        return qelext::sessionKeyOf(*key, "TVX_SESSION_KEY");
    } catch (const std::runtime_error& error) {
        throw UsageError(error.what());
    }
}

// The comment of a check-in from a file, or from standard input for "-": a comment too long for a
// command line, or one with line breaks, as the editor that saved it wrote it.
std::string readComment(const std::string& file)
{
    try {
        return qelext::commentOf(qelext::readTextFile(file, "comment file", kMaxCommentBytes));
    } catch (const std::runtime_error& error) {
        throw UsageError(error.what());
    }
}

// Overwrites a text that held a key before it is freed, so that no copy stays behind in freed
// memory; the volatile writes cannot be optimised away.
void wipe(std::string& text)
{
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = '\0';
    }
    text.clear();
    text.shrink_to_fit();
}

// While the process holds a key, it cannot be dumped or attached to by other processes of the
// same user (Linux); Windows has no such per-process switch.
void protectKeyInMemory()
{
#if defined(__linux__)
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

// The text as a sentence's end: without the line breaks and spaces it ends in, and with a full
// stop unless it has one of its own.
std::string sentence(std::string text)
{
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') {
        text += '.';
    }
    return text;
}

#if defined(_WIN64)
#define QELEXT_KIT_PROCESSOR "x86_64"
#else
#define QELEXT_KIT_PROCESSOR "i686"
#endif
// The doctor that reads this world's plug-in folders: the one in the validate kit of this
// program's world and size, or on Linux the one built beside it.
#if defined(_MSC_VER)
constexpr const char* kDoctorKit =
    " (in qelextapi70-validate-msvc-" QELEXT_VERSION "-Windows-" QELEXT_KIT_PROCESSOR ".zip)";
#elif defined(__MINGW32__) && !defined(_LIBCPP_VERSION)
constexpr const char* kDoctorKit =
    " (in qelextapi70-validate-" QELEXT_VERSION "-Windows-" QELEXT_KIT_PROCESSOR ".zip)";
#else
constexpr const char* kDoctorKit = "";
#endif
#if defined(_WIN32)
constexpr const char* kDoctorFile = "qelext-doctor.exe";
#else
constexpr const char* kDoctorFile = "qelext-doctor";
#endif

// The sentence of a plug-in that did not load, told where to learn which library stopped it: the
// loader's own reason names no file, or only the first it missed.
std::string withDoctor(std::string sentence, const std::string& plugin)
{
    sentence.erase(sentence.find_last_not_of(" .\n") + 1);
    std::string folder = qelext::utf8Of(qelext::pathOf(qelext::absolutePath(plugin)).parent_path());
#if defined(_WIN32)
    // qelext-host finds the plug-in's imports in its folder first.
    folder = "\"" + folder + "\" --plugin-folder-first";
#else
    folder = "'" + folder + "'";
#endif
    // The try-out kit ships the doctor beside this program: no other kit is needed then.
    std::error_code missing;
    const bool beside = std::filesystem::exists(qelext::pathOf(qelext::besideProgram(kDoctorFile)), missing);
    return sentence + "; qelext-doctor " + folder + (beside ? " (beside this qelext-host)" : kDoctorKit) +
           " says which library is missing or does not fit, and what to do.";
}

std::unique_ptr<qelext::PluginLibrary> load(const std::string& path)
{
    // A library of another C++ world would crash on the first text it is handed.
    if (const std::optional<std::string> refused =
            qelext::refusal(path, "qelext-host", "run it with the qelext-host of its own build",
                            {"qelextapi70-standin-" QELEXT_VERSION "-Windows-", ""})) {
        throw Refused(*refused);
    }
    try {
        return std::make_unique<qelext::PluginLibrary>(path);
    } catch (const std::runtime_error& error) {
        // A library that loads but lacks InitExtAPI is named as such; the doctor is for the rest.
        const std::string what = error.what();
        throw UsageError(what.rfind("Cannot load", 0) == 0 ? withDoctor(what, path) : what);
    }
}

void print(const std::string& operation, const std::string& schematic,
           const dorlan::ITVXExternalAPIResult& record, const bool* present, bool json)
{
    if (json) {
        nlohmann::json texts = nlohmann::json::object();
        for (const auto& [code, text] : record.errorTexts) {
            texts[std::to_string(code)] = text;
        }
        nlohmann::json out{{"operation", operation},
                           {"schematic", schematic},
                           {"success", record.success},
                           {"errorCode", record.errorCode},
                           {"errorMessage", record.errorMessage},
                           {"errorTexts", texts}};
        if (present != nullptr) {
            out["present"] = *present;
        }
        // Texts from the store need not be UTF-8; replace what is not rather than fail.
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return;
    }
    // The schematic is named here: the plug-in's own messages do not always name it.
    std::cout << operation << " of " << schematic << ": " << (record.success ? "succeeded" : "failed")
              << '\n';
    if (present != nullptr && record.success) {
        std::cout << "layout actuals: " << (*present ? "present" : "none") << '\n';
    }
    if (!record.success) {
        const auto standard = record.errorTexts.find(static_cast<std::uint32_t>(record.errorCode));
        std::cout << "error " << record.errorCode << ": " << record.errorMessage << '\n';
        if (standard != record.errorTexts.end()) {
            std::cout << "standard text of code " << record.errorCode << ": " << standard->second << '\n';
        }
    }
}

int run(int argc, char** argv)
{
    CLI::App app{"Loads the qelextapi70 plug-in and runs one of its operations on a schematic."};
    // A path such as /data/key.txt (Wine) is a path, not an option.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    std::string pluginPath = qelext::besideProgram(kPluginFile);
    std::string schematic;
    std::string keyFile;
    bool json = false;
    app.add_option("--plugin", pluginPath,
                   std::string("The plug-in library (default: ") + kPluginFile + " beside this program)")
        ->type_name("FILE");
    app.add_flag("--json", json, "Print the record as one JSON object");
    app.add_option("--schematic", schematic, "Object id of the schematic")->required()->type_name("ID");
    app.add_option("--session-key-file", keyFile,
                   "File whose first line that is not blank is the session key (default: " +
                       qelext::shownVariable("TVX_SESSION_KEY") + ")")
        ->type_name("FILE");

    app.set_version_flag("--version", QELEXT_VERSION_LINE("qelext-host"));

    std::string comment;
    std::string commentFile;
    bool keepCheckedOut = false;
    auto* checkIn = app.add_subcommand("check-in", "Check the schematic in");
    auto* commentOption = checkIn->add_option("--comment", comment, "Text recorded with the new version");
    checkIn
        ->add_option("--comment-file", commentFile,
                     "File that holds the text recorded with the new version (- for standard input)")
        ->type_name("FILE")
        ->excludes(commentOption);
    checkIn->add_flag("--flag", keepCheckedOut, "Keep the schematic checked out");
    app.add_subcommand("layout-actuals", "Ask whether the schematic's project holds layout actuals");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return qelext::reportUsage(app, error, "qelext-host", kExitUsage);
    }
    if (schematic.empty()) {
        std::cerr << "--schematic is empty; name the object id of a schematic, as in --schematic SCH-1.\n";
        return kExitUsage;
    }

    // The library outlives the handlers below: an exception that the plug-in threw points into
    // its code until it is destroyed.
    std::unique_ptr<qelext::PluginLibrary> plugin;
    try {
        if (!commentFile.empty()) {
            comment = readComment(commentFile);
        }
        protectKeyInMemory();
        std::string key = readSessionKey(keyFile);
        plugin = load(pluginPath);
        std::unique_ptr<dorlan::ITVXExternalAPIInterface> api = plugin->create();
        api->sessionKey = key;
        wipe(key);
        api->schematicId = schematic;
        // The plug-in reads the key only until its first operation has attached the session.
        if (checkIn->parsed()) {
            const dorlan::ITVXExternalAPIResult record = api->checkInDesign(comment, keepCheckedOut);
            wipe(api->sessionKey);
            print("check-in", schematic, record, nullptr, json);
            return record.success ? kExitSuccess : kExitFailure;
        }
        bool present = false;
        const dorlan::ITVXExternalAPIResult record = api->hasLayoutActuals(present);
        wipe(api->sessionKey);
        print("layout-actuals", schematic, record, &present, json);
        return record.success ? kExitSuccess : kExitFailure;
    } catch (const UsageError& error) {
        std::cerr << error.what() << '\n';
        return kExitUsage;
    } catch (const Refused& error) {
        std::cerr << error.what() << '\n';
        return kExitRefused;
    } catch (const std::exception& error) {
        const std::string what = sentence(error.what());
        std::cerr << "The plug-in raised an exception" << (what.empty() ? " with no text." : ": " + what)
                  << "\n";
        return kExitException;
    } catch (...) {
        std::cerr << "The plug-in raised an exception of an unknown type.\n";
        return kExitException;
    }
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return qelext::runProgram(argc, argv, run, 2);
}

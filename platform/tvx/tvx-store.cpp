// tvx-store: creates and fills the store that the stand-in client library reads.
#include <CLI/CLI.hpp>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "Lines.h"
#include "QelextVersion.h"
#include "Store.h"
#include "TextFile.h"
#include "Utf8.h"

namespace {

using tvxstore::Database;
using tvxstore::Object;
using tvxstore::StoreError;

// The progress bar in generate depends on this: it redraws one line with carriage returns, which
// would only clutter a log when standard error goes to a file or a pipe.
bool standardErrorIsTerminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// The help text of --projects repeats this bound as a literal, so change both together. It also
// keeps the percentage in generate within range: 10,000,000 * 100 is 1,000,000,000, which fits
// even a 32-bit size_t.
constexpr std::size_t kMaxProjects = 10'000'000;
// Counted in bytes, not characters, so a name with non-ASCII letters reaches the limit sooner.
constexpr std::size_t kMaxSessionName = 200;

// Prints the versions of one object, every value quoted with control characters escaped, so that
// no stored text can forge a line or reach the terminal as a control sequence.
int printHistory(Database& store, const std::string& id)
{
    // Without this test an unknown id would give no rows and be reported as an object that has not
    // been checked in yet.
    if (!tvxstore::objectExists(store, id)) {
        std::cerr << "There is no object " << tvxstore::quoted(id) << " in " << store.path() << ".\n";
        return 1;
    }
    // The columns are read by zero-based position below, and not in the order they are printed:
    // the comment is column 4 but ends the line. Session::checkIn numbers versions from 1 upwards
    // for each object, so ordering by version gives the oldest first.
    auto& versions = store.prepare(
        "SELECT version, checked_in_at, mode, keep_checked_out, comment, session_name FROM checkins "
        "WHERE obj_id = ?1 ORDER BY version");
    versions.bind(1, id);
    std::size_t count = 0;
    while (versions.step()) {
        ++count;
        std::cout << "version " << versions.integer(0) << "  " << tvxstore::quoted(versions.text(1))
                  << "  mode " << tvxstore::quoted(versions.text(2)) << "  session "
                  << tvxstore::quoted(versions.text(5))
                  << (versions.integer(3) != 0 ? "  kept checked out" : "") << "  "
                  << tvxstore::quoted(versions.text(4)) << "\n";
    }
    if (count == 0) {
        std::cout << tvxstore::quoted(id) << " has not been checked in yet.\n";
    }
    // The rows tell what each check-in asked for at its time; this tells who holds the object now.
    // If version 1 kept it checked out and version 2 did not, the line of version 1 still says so.
    if (const std::optional<tvxstore::Checkout> holder = tvxstore::checkoutOf(store, id)) {
        std::cout << "checked out to the session " << tvxstore::quoted(holder->sessionName) << " since "
                  << holder->since << "\n";
    }
    return 0;
}

// The store's problems, one line each; 0 only when there are none.
int checkStore(Database& store)
{
    // The problems are the result of the command, so they go to standard output; the exit status
    // of 1 tells a script that there were some.
    const std::vector<std::string> problems = tvxstore::storeProblems(store);
    for (const std::string& problem : problems) {
        std::cout << problem << "\n";
    }
    if (problems.empty()) {
        std::cout << "The store " << store.path() << " is sound.\n";
        return 0;
    }
    std::cout << problems.size() << (problems.size() == 1 ? " problem" : " problems") << " in the store "
              << store.path() << ".\n";
    return 1;
}

// A synthetic hierarchy: every project PRJ-n holds one schematic container CON-n with four
// schematics SCH-n-1 to SCH-n-4. Odd projects hold layout actuals (a PDC object named PCB with one
// EXP object under it), except that projects 5, 15, 25, ... hold two EXP objects under their PCB
// and projects 7, 17, 27, ... two PCB objects; even projects hold none. Every id begins with prefix.
std::size_t generate(Database& store, std::size_t projects, const std::string& prefix)
{
    // Both conditions must hold: below 10000 projects no bar is drawn, even on a terminal.
    const bool showProgress = standardErrorIsTerminal() && projects >= 10000;
    std::size_t objects = 0;
    // Counts each object as it is added, so the total that generate returns needs no formula that
    // must follow the shape of the hierarchy.
    auto add = [&](const std::string& id, const std::string& parent, const std::string& name,
                   const std::string& type) {
        // An empty parent marks a top-level object and has to stay empty: with the prefix added it
        // would name a parent that was never made. Names and types take no prefix.
        tvxstore::addObject(store, {prefix + id, parent.empty() ? parent : prefix + parent, name, type});
        ++objects;
    };
    // The whole hierarchy goes into one transaction rather than a commit for every object. Within
    // it a parent is added before its children.
    tvxstore::transaction(store, [&] {
        for (std::size_t p = 1; p <= projects; ++p) {
            const std::string n = std::to_string(p);
            add("PRJ-" + n, "", "Project " + n, "PRJ");
            add("CON-" + n, "PRJ-" + n, "Schematics", "SCC");
            // With the project and its container these four sheets make six objects, which is all
            // that an even project gets.
            for (int s = 1; s <= 4; ++s) {
                add("SCH-" + n + "-" + std::to_string(s), "CON-" + n, "Sheet " + std::to_string(s), "SCH");
            }
            // Tested before the odd case, which would otherwise take these numbers too. Project 17
            // gets PCB-17-a over EXP-17-a and PCB-17-b over EXP-17-b, ten objects in all. Projects
            // 1 to 10 make 73: five even ones with 6 each, projects 1, 3 and 9 with 8 each,
            // project 5 with 9 and project 7 with 10.
            if (p % 10 == 7) {
                for (const char* suffix : {"-a", "-b"}) {
                    add("PCB-" + n + suffix, "PRJ-" + n, "PCB", "PDC");
                    add("EXP-" + n + suffix, "PCB-" + n + suffix, "Actuals", "EXP");
                }
            } else if (p % 2 == 1) {
                add("PCB-" + n, "PRJ-" + n, "PCB", "PDC");
                add("EXP-" + n + "-1", "PCB-" + n, "Actuals", "EXP");
                // A number that ends in 5 is odd, so this case belongs inside the odd branch and
                // only adds a second EXP object to the PCB made above.
                if (p % 10 == 5) {
                    add("EXP-" + n + "-2", "PCB-" + n, "Actuals", "EXP");
                }
            }
            // The last project is drawn as well, so that the bar reaches 100% when the total is no
            // multiple of 1000, as with 10500.
            if (showProgress && (p % 1000 == 0 || p == projects)) {
                // Whole-number division rounds down, and each mark of the 50 stands for two
                // percent: 1000 of 10500 projects give 9% and four marks.
                const std::size_t percent = p * 100 / projects;
                std::fprintf(stderr, "\r[%-50s] %3zu%%", std::string(percent / 2, '#').c_str(), percent);
            }
        }
    });
    // The bar leaves the cursor on its own line; this moves later output off it.
    if (showProgress) {
        std::fprintf(stderr, "\n");
    }
    return objects;
}

// The number of projects that --projects gives, when it is a whole number in range.
std::optional<std::size_t> projectCount(const std::string& text)
{
    std::size_t count = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, count);
    // from_chars skips no blanks and takes no sign for an unsigned type, so " 5", "+5" and "-5"
    // fail, as do an empty text and a number too large for size_t. "12x" parses as 12 but stops
    // before the end, which the second test catches.
    if (error != std::errc() || stop != end || count < 1 || count > kMaxProjects) {
        return std::nullopt;
    }
    return count;
}

// Returns the exit status: 0 when the command did its work or found nothing to change, 1 when the
// store or an id in it stood in the way or check found problems, 2 when the command line or the
// key input was wrong.
int run(int argc, char** argv)
{
    CLI::App app{"Creates and fills the TVX store that the stand-in client library reads."};
    // A path such as /data/x.tsv (Wine) is a path, not an option.
    app.allow_windows_style_options(false);
    // Exactly one command per run, so at most one of the parsed() tests below is true.
    app.require_subcommand(1);
    app.set_version_flag("--version", QELEXT_VERSION_LINE("tvx-store"));
    // The option writes to this variable only when --store is given, so the default has to be in
    // place before parsing.
    std::string storePath = tvxstore::defaultStorePath();
    app.add_option("--store", storePath,
                   "Store file (default: " + qelext::shownVariable("TVX_STORE") + ", else tvx-store.db)")
        ->type_name("FILE");

    auto* init = app.add_subcommand("init", "Create an empty store");

    // The options keep references to these fields and fill them during parsing. The parent must be
    // given but may be empty, which makes a top-level object.
    Object object;
    auto* addObject = app.add_subcommand("add-object", "Add one object");
    addObject->add_option("id", object.id, "obj_id")->required()->type_name("ID");
    addObject->add_option("--parent", object.parent, "parent_id")->required()->type_name("ID");
    addObject->add_option("--name", object.name, "obj_name")->required();
    addObject->add_option("--type", object.type, "data_type")->required();

    std::string importFile;
    auto* import = app.add_subcommand(
        "import", "Import tab-separated objects under the header line obj_id parent_id obj_name data_type");
    import->add_option("file", importFile)->required()->type_name("FILE");

    std::string sessionName;
    auto* newSession = app.add_subcommand("new-session", "Print a new session key");
    newSession->add_option("--name", sessionName,
                           "Name that the session's check-ins carry (default: its time)");
    // The key is not an argument, since arguments show in process listings and shell history.
    auto* revokeSession =
        app.add_subcommand("revoke-session", "Revoke the session key read from standard input");

    std::string historyId;
    auto* history = app.add_subcommand("history", "Show an object's check-ins, oldest first");
    history->add_option("id", historyId)->required()->type_name("ID");

    // Read as text and checked below, so that every wrong value gets the same sentence.
    std::string projectsText;
    auto* generateCommand = app.add_subcommand("generate", "Add a synthetic hierarchy of projects");
    generateCommand->add_option("--projects", projectsText, "Number of projects, 1 to 10000000")
        ->required()
        ->type_name("NUMBER");
    std::string prefix;
    generateCommand->add_option(
        "--prefix", prefix, "Text put before every id made, so that a store that holds objects takes more");

    auto* check = app.add_subcommand("check", "Check the store's integrity and invariants");

    std::string releaseId;
    auto* release =
        app.add_subcommand("release", "Free an object that a session's check-in kept checked out");
    release->add_option("id", releaseId)->required()->type_name("ID");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Usage errors exit with 2, as qelext-host's do; --help and --version with 0.
        return qelext::reportUsage(app, error, "tvx-store", 2);
    }

    // Evaluated for every command; for others than generate the text is empty and the result holds
    // no value, which is why the next test asks for the command first. Past that test generate may
    // dereference it. A wrong number is thus refused before the store is opened.
    const std::optional<std::size_t> projects = projectCount(projectsText);
    if (generateCommand->parsed() && !projects) {
        std::cerr << "--projects takes a whole number from 1 to " << kMaxProjects << ", not "
                  << tvxstore::quoted(projectsText) << "; for example --projects 10.\n";
        return 2;
    }

    try {
        // Handled apart from the rest, because the other commands open a store that must exist
        // already.
        if (init->parsed()) {
            Database store(storePath, Database::Open::Create);
            std::cout << "Created the store " << store.path() << ".\n";
            return 0;
        }
        // Only a command that changes the store brings one of an earlier schema up to date.
        const bool reads = history->parsed() || check->parsed();
        Database store(storePath, reads ? Database::Open::Read : Database::Open::Existing);
        if (addObject->parsed()) {
            // A taken id is refused by the insert itself, with its own sentence.
            if (!object.parent.empty() && !tvxstore::objectExists(store, object.id) &&
                !tvxstore::objectExists(store, object.parent)) {
                std::cerr << "There is no object " << tvxstore::quoted(object.parent) << " in "
                          << store.path() << " to be the parent of " << tvxstore::quoted(object.id)
                          << "; add the parent first, or pass --parent \"\" for a top-level object.\n";
                return 1;
            }
            tvxstore::addObject(store, object);
            std::cout << "Added the object " << tvxstore::quoted(object.id) << " to " << store.path()
                      << ".\n";
        } else if (import->parsed()) {
            const std::size_t count = tvxstore::importObjects(store, importFile);
            std::cout << "Imported " << count << (count == 1 ? " object" : " objects") << " from "
                      << importFile << " into " << store.path() << ".\n";
        } else if (newSession->parsed()) {
            // Checked before the session is added, so a refused name leaves the store unchanged.
            if (sessionName.size() > kMaxSessionName) {
                std::cerr << "A session name holds at most " << kMaxSessionName << " bytes; shorten it.\n";
                return 2;
            }
            const std::string key = tvxstore::addSession(store, sessionName);
            // The key stands alone on standard output so that a script can capture it. The line
            // break is not part of it: Session::attach refuses a key that still ends in one.
            std::cout << key << '\n';
        } else if (revokeSession->parsed()) {
            std::string key;
            // Caught here so that a key that cannot be read ends with 2, like other wrong input,
            // and not with the 1 of a store error.
            try {
                key = qelext::readKeyFile("-");
            } catch (const std::runtime_error& error) {
                std::cerr << error.what() << '\n';
                return 2;
            }
            // A key revoked earlier counts as success, because the wanted state holds; only an
            // unknown key fails. A session that is attached meanwhile learns of the revocation at
            // its next search or check-in.
            switch (tvxstore::revokeSession(store, key)) {
                case tvxstore::Revocation::Revoked:
                    std::cout << "Revoked the session in " << store.path() << ".\n";
                    break;
                case tvxstore::Revocation::AlreadyRevoked:
                    std::cout << "The session in " << store.path()
                              << " was revoked already; nothing changed.\n";
                    break;
                case tvxstore::Revocation::Unknown:
                    std::cerr << "No session in " << store.path() << " has that key; nothing was revoked.\n";
                    return 1;
            }
        } else if (history->parsed()) {
            return printHistory(store, historyId);
        } else if (generateCommand->parsed()) {
            // Numbering starts at 1 on every run, so an earlier run with the same prefix has left
            // this id behind. One lookup therefore finds a repeat before any object is added.
            const std::string first = prefix + "PRJ-1";
            if (tvxstore::objectExists(store, first)) {
                std::cerr
                    << "The store " << store.path() << " holds an object " << tvxstore::quoted(first)
                    << " already, so generate would make it twice; generate into a fresh store "
                       "(tvx-store --store FILE init), or pass --prefix TEXT to put TEXT before every id.\n";
                return 1;
            }
            const std::size_t objects = generate(store, *projects, prefix);
            std::cout << "Added " << *projects << (*projects == 1 ? " project" : " projects") << " and "
                      << objects << (objects == 1 ? " object" : " objects") << " to " << store.path()
                      << ".\n";
        } else if (check->parsed()) {
            return checkStore(store);
        } else if (release->parsed()) {
            // Keeps an unknown id from being reported as an object that is merely not checked out.
            if (!tvxstore::objectExists(store, releaseId)) {
                std::cerr << "There is no object " << tvxstore::quoted(releaseId) << " in " << store.path()
                          << "; tvx-store history " << tvxstore::quoted(releaseId)
                          << " says whether an id is there.\n";
                return 1;
            }
            // The former holder comes back from the release itself, so the message can still name
            // the session. With no holder the command changes nothing and still exits with 0.
            if (const std::optional<tvxstore::Checkout> holder =
                    tvxstore::releaseCheckout(store, releaseId)) {
                std::cout << "Released " << tvxstore::quoted(releaseId)
                          << ", which was checked out to the session "
                          << tvxstore::quoted(holder->sessionName) << " since " << holder->since << ".\n";
            } else {
                std::cout << tvxstore::quoted(releaseId) << " is not checked out; nothing changed.\n";
            }
        }
        return 0;
    } catch (const StoreError& error) {
        // Store errors from opening the file or from any command above end up here, and their text
        // is printed as it stands.
        std::cerr << error.what() << '\n';
        return 1;
    }
}

}  // namespace

#if defined(_WIN32)
// Windows hands wmain its arguments as UTF-16, so characters outside the active code page survive.
// Since run takes char strings on every platform, runProgram stands between the two.
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return qelext::runProgram(argc, argv, run, 1);
}

// tvx-store: creates and fills the store that the stand-in client library reads.
#include <CLI/CLI.hpp>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Store.h"
#include "Utf8.h"

namespace {

using tvxstore::Database;

bool standardErrorIsTerminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}
using tvxstore::Object;
using tvxstore::StoreError;

void importObjects(Database& store, const std::string& file)
{
    std::ifstream in(qelext::pathOf(file), std::ios::binary);
    if (!in) {
        throw StoreError("Cannot read the import file " + file + ".");
    }
    std::string line;
    std::getline(in, line);  // header
    std::size_t lineNumber = 1;
    tvxstore::transaction(store, [&] {
        while (std::getline(in, line)) {
            ++lineNumber;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.empty()) {
                continue;
            }
            std::vector<std::string> fields;
            std::size_t start = 0;
            for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
                fields.push_back(line.substr(start, tab - start));
            }
            fields.push_back(line.substr(start));
            if (fields.size() != 4) {
                throw StoreError(
                    "Line " + std::to_string(lineNumber) + " of " + file + " has " +
                    std::to_string(fields.size()) +
                    " fields instead of 4 (obj_id, parent_id, obj_name, data_type); nothing was imported.");
            }
            try {
                tvxstore::addObject(store, {fields[0], fields[1], fields[2], fields[3]});
            } catch (const StoreError& error) {
                throw StoreError("Line " + std::to_string(lineNumber) + " of " + file + ": " + error.what() +
                                 " Nothing was imported.");
            }
        }
    });
}

// A synthetic hierarchy: every project PRJ-n holds one schematic container CON-n with four
// schematics SCH-n-1 to SCH-n-4. Odd projects hold layout actuals (a PDC object named PCB with one
// EXP object under it), except that projects 5, 15, 25, ... hold two EXP objects under their PCB
// and projects 7, 17, 27, ... two PCB objects; even projects hold none.
std::size_t generate(Database& store, std::size_t projects)
{
    const bool showProgress = standardErrorIsTerminal() && projects >= 10000;
    std::size_t objects = 0;
    auto add = [&](const std::string& id, const std::string& parent, const std::string& name,
                   const std::string& type) {
        tvxstore::addObject(store, {id, parent, name, type});
        ++objects;
    };
    tvxstore::transaction(store, [&] {
        for (std::size_t p = 1; p <= projects; ++p) {
            const std::string n = std::to_string(p);
            add("PRJ-" + n, "", "Project " + n, "PRJ");
            add("CON-" + n, "PRJ-" + n, "Schematics", "SCC");
            for (int s = 1; s <= 4; ++s) {
                add("SCH-" + n + "-" + std::to_string(s), "CON-" + n, "Sheet " + std::to_string(s), "SCH");
            }
            if (p % 10 == 7) {
                for (const char* suffix : {"-a", "-b"}) {
                    add("PCB-" + n + suffix, "PRJ-" + n, "PCB", "PDC");
                    add("EXP-" + n + suffix, "PCB-" + n + suffix, "Actuals", "EXP");
                }
            } else if (p % 2 == 1) {
                add("PCB-" + n, "PRJ-" + n, "PCB", "PDC");
                add("EXP-" + n + "-1", "PCB-" + n, "Actuals", "EXP");
                if (p % 10 == 5) {
                    add("EXP-" + n + "-2", "PCB-" + n, "Actuals", "EXP");
                }
            }
            if (showProgress && (p % 1000 == 0 || p == projects)) {
                const std::size_t percent = p * 100 / projects;
                std::fprintf(stderr, "\r[%-50s] %3zu%%", std::string(percent / 2, '#').c_str(), percent);
            }
        }
    });
    if (showProgress) {
        std::fprintf(stderr, "\n");
    }
    return objects;
}

int run(int argc, char** argv)
{
    CLI::App app{"Creates and fills the TVX store that the stand-in client library reads."};
    app.require_subcommand(1);
    std::string storePath = tvxstore::defaultStorePath();
    app.add_option("--store", storePath, "Store file (default: $TVX_STORE, else tvx-store.db)");

    auto* init = app.add_subcommand("init", "Create an empty store");

    Object object;
    auto* addObject = app.add_subcommand("add-object", "Add one object");
    addObject->add_option("id", object.id, "obj_id")->required();
    addObject->add_option("--parent", object.parent, "parent_id")->required();
    addObject->add_option("--name", object.name, "obj_name")->required();
    addObject->add_option("--type", object.type, "data_type")->required();

    std::string importFile;
    auto* import =
        app.add_subcommand("import", "Import tab-separated objects: obj_id parent_id obj_name data_type");
    import->add_option("file", importFile)->required();

    auto* newSession = app.add_subcommand("new-session", "Print a new session key");
    auto* revokeSession =
        app.add_subcommand("revoke-session", "Revoke the session key read from standard input");

    std::string historyId;
    auto* history = app.add_subcommand("history", "Show an object's check-ins, oldest first");
    history->add_option("id", historyId)->required();

    std::size_t projects = 0;
    auto* generateCommand = app.add_subcommand("generate", "Add a synthetic hierarchy of projects");
    generateCommand->add_option("--projects", projects, "Number of projects")
        ->required()
        ->check(CLI::PositiveNumber);

    CLI11_PARSE(app, argc, argv);

    try {
        if (init->parsed()) {
            Database store(storePath, Database::Open::Create);
            std::cout << "Created the store " << storePath << ".\n";
            return 0;
        }
        Database store(storePath, Database::Open::Existing);
        if (addObject->parsed()) {
            tvxstore::addObject(store, object);
        } else if (import->parsed()) {
            importObjects(store, importFile);
        } else if (newSession->parsed()) {
            const std::string key = tvxstore::addSession(store);
            std::cout << key << '\n';
        } else if (revokeSession->parsed()) {
            std::string key;
            std::getline(std::cin, key);
            if (!tvxstore::revokeSession(store, key)) {
                std::cerr << "No session in " << storePath << " has that key; nothing was revoked.\n";
                return 1;
            }
        } else if (history->parsed()) {
            auto& exists = store.prepare("SELECT 1 FROM objects WHERE obj_id = ?1");
            const bool known = exists.bind(1, historyId).step();
            exists.reset();
            if (!known) {
                std::cerr << "There is no object \"" << historyId << "\" in " << storePath << ".\n";
                return 1;
            }
            auto& versions = store.prepare(
                "SELECT version, checked_in_at, mode, keep_checked_out, comment FROM checkins WHERE obj_id = "
                "?1 "
                "ORDER BY version");
            versions.bind(1, historyId);
            std::size_t count = 0;
            while (versions.step()) {
                ++count;
                std::cout << "version " << versions.integer(0) << "  " << versions.text(1) << "  mode "
                          << versions.text(2) << (versions.integer(3) != 0 ? "  kept checked out" : "")
                          << "  \"" << versions.text(4) << "\"\n";
            }
            if (count == 0) {
                std::cout << historyId << " has not been checked in yet.\n";
            }
        } else if (generateCommand->parsed()) {
            const std::size_t objects = generate(store, projects);
            std::cout << "Added " << projects << " projects, " << objects << " objects.\n";
        }
        return 0;
    } catch (const StoreError& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}

}  // namespace

// Only printing the last error could still throw.
#if defined(_WIN32)
// NOLINTNEXTLINE(bugprone-exception-escape)
int wmain(int argc, wchar_t** argv)
#else
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv)
#endif
{
    try {
        qelext::Arguments arguments(argc, argv);
        return run(arguments.argc(), arguments.argv());
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}

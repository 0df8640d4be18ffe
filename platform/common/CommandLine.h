// The usage errors of the tools that parse their command lines with CLI11. Header-only: only
// those tools include it, with CLI11 among their dependencies.
#pragma once

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace qelext {

// An environment variable as the platform's shell writes its value: %NAME% in cmd, $NAME in a
// POSIX shell.
inline std::string shownVariable(const std::string& name)
{
#if defined(_WIN32)
    return "%" + name + "%";
#else
    return "$" + name;
#endif
}

// Prints a parse error of program as one sentence and returns the exit status: 0 after --help or --version,
// usageStatus otherwise. An argument that no option or subcommand took is named first, before
// anything CLI11 found missing: a mistyped name is the likelier cause of both.
inline int reportUsage(CLI::App& app, const CLI::ParseError& error, const std::string& program,
                       int usageStatus)
{
    const std::vector<std::string> unknown = app.remaining(true);
    if (error.get_exit_code() == 0 || unknown.empty()) {
        return app.exit(error) == 0 ? 0 : usageStatus;
    }
    // The level that was left the argument: the program itself, or the subcommand it came after.
    std::string command = program;
    bool inSubcommand = false;
    const CLI::App* level = &app;
    while (level->remaining(false).empty() && !level->get_subcommands().empty()) {
        level = level->get_subcommands().front();
        command += " " + level->get_name();
        inSubcommand = true;
    }
    const std::vector<std::string> own = level->remaining(false);
    const std::string& first = own.empty() ? unknown.front() : own.front();
    if (!first.empty() && first.front() == '-') {
        std::cerr << command << " has no option " << first << "; " << command
                  << " --help lists its options.\n";
    } else if (!inSubcommand &&
               !std::as_const(app).get_subcommands([](const CLI::App*) { return true; }).empty()) {
        std::cerr << command << " has no subcommand \"" << first << "\"; " << command
                  << " --help lists its subcommands.\n";
    } else {
        std::cerr << command << " takes no argument \"" << first << "\"; " << command
                  << " --help shows what it takes.\n";
    }
    return usageStatus;
}

}  // namespace qelext

#include "Process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace qelext_test {

namespace {

std::string slurp(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::atomic<int> counter{0};

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& logs, const std::string& stdinFile, bool ownGroup)
{
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(counter++);
    out_ = logs / ("out-" + tag);
    err_ = logs / ("err-" + tag);

    // The test's own environment, then env; a later entry for a name replaces an earlier one.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    entries.insert(entries.end(), env.begin(), env.end());
    std::vector<std::string> environment;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::string name = entry->substr(0, entry->find('=') + 1);
        bool seen = false;
        for (const std::string& kept : environment) {
            seen = seen || kept.compare(0, name.size(), name) == 0;
        }
        if (!seen) {
            environment.push_back(*entry);
        }
    }

    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    const int status = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        throw std::runtime_error("Cannot start " + argv[0] + ".");
    }
}

Child::~Child()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Child::killGroup()
{
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
    }
}

Finished Child::wait()
{
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    Finished finished;
    finished.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.out = slurp(out_);
    finished.err = slurp(err_);
    return finished;
}

Finished run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& logs, const std::string& stdinFile)
{
    Child child(argv, env, logs, stdinFile);
    return child.wait();
}

}  // namespace qelext_test

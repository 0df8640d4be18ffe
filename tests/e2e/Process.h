// Runs a program as a child process with its own environment and collects what it printed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qelext_test {

struct Finished {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Standard input that holds nothing.
inline const std::string kNoInput;

class Child {
public:
    // argv and every path are UTF-8. env entries NAME=value are added to, or replace, the test's
    // own environment; an entry NAME without '=' removes that variable. stdinFile empty: no input.
    // With ownGroup the child leads a process group of its own, which kill() ends at once (POSIX).
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::filesystem::path& logs, const std::string& stdinFile = kNoInput, bool ownGroup = false,
          const std::filesystem::path& workingFolder = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Ends the child (and its group) at once, as a crash or a power cut would.
    void kill();
    Finished wait();
#if !defined(_WIN32)
    int pid() const
    {
        return pid_;
    }
#endif

private:
#if defined(_WIN32)
    void* process_ = nullptr;
#else
    int pid_ = -1;
#endif
    std::filesystem::path out_;
    std::filesystem::path err_;
};

Finished run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& logs, const std::string& stdinFile = kNoInput,
             const std::filesystem::path& workingFolder = {});

// The environment that a child gets: the test's own with env applied, as NAME=value entries.
std::vector<std::string> childEnvironment(const std::vector<std::string>& current,
                                          const std::vector<std::string>& env);

}  // namespace qelext_test

// Runs a program as a child process with its own environment and collects what it printed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qelext_test {

struct Finished {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

class Child {
public:
    // env entries NAME=value are added to, or replace, the test's own environment.
    // With ownGroup the child leads a process group of its own, which killGroup() ends at once.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::filesystem::path& logs, const std::string& stdinFile = "/dev/null",
          bool ownGroup = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void killGroup();
    Finished wait();

private:
    pid_t pid_ = -1;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

Finished run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& logs, const std::string& stdinFile = "/dev/null");

}  // namespace qelext_test

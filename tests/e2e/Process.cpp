/*
 * Runs a program as a child process and returns its exit status together with what it wrote. A
 * Child opens a pair of log files for the two output streams, starts the program with a merged
 * environment, and reads the files back once the process has ended. Files instead of pipes mean
 * that a child with much output never blocks on a reader. Waiting also gives up the process handle
 * or id, so it can be done once per Child, and the destructor kills only what has not been waited
 * for. The Windows and POSIX halves differ in system calls but share the environment merge and the
 * counter that keeps log names apart.
 */
#include "Process.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Utf8.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;
#endif

namespace qelext_test {

namespace {

// Bytes come back unchanged, line ends included. A file that cannot be opened reads as an empty
// text, not as an error.
std::string slurp(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Atomic, so children started from several threads get different log names. The process id in the
// name keeps apart test programs that share a log folder.
std::atomic<int> counter{0};

// "A=1" gives "A". An entry without an equals sign is returned whole, because find gives npos, and
// childEnvironment relies on that for removals.
std::string nameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

#if defined(_WIN32)
// Writing creates or empties the file, while reading needs it to exist. The caller owns the handle
// and closes it once the child has started.
HANDLE openForChild(const std::filesystem::path& file, bool write)
{
    // The TRUE makes the handle inheritable; without it the child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE handle = CreateFileW(file.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("Cannot open " + qelext::utf8Of(file) + " for a child process.");
    }
    return handle;
}
#endif

}  // namespace

// Merges env over current and returns the result in reverse order. With current "A=1", "B=2" and
// env "A=3", "B", the walk meets "B" first and drops it, keeps "A=3", then skips both older
// entries, leaving only "A=3".
std::vector<std::string> childEnvironment(const std::vector<std::string>& current,
                                          const std::vector<std::string>& env)
{
    // Later entries win: walk them newest first and keep the first of each name.
    std::vector<std::string> entries = current;
    entries.insert(entries.end(), env.begin(), env.end());
    std::vector<std::string> seen;
    std::vector<std::string> environment;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::string name = nameOf(*entry);
        bool known = false;
        for (const std::string& kept : seen) {
            known = known || kept == name;
        }
        if (known) {
            continue;
        }
        // The name is noted even when the entry is not kept. This is how an entry without an
        // equals sign removes a variable: older entries of that name are then skipped.
        seen.push_back(name);
        if (entry->find('=') != std::string::npos) {
            environment.push_back(*entry);
        }
    }
    return environment;
}

#if defined(_WIN32)

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& logs, const std::string& stdinFile, bool /*ownGroup*/,
             const std::filesystem::path& workingFolder)
{
    const std::string tag = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    out_ = logs / ("out-" + tag);
    err_ = logs / ("err-" + tag);

    std::vector<std::string> current;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a row of NUL-terminated strings closed by an empty one, so each step skips
        // the text and its NUL.
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
            // Entries such as "=C:=C:\" carry a drive's current folder, not a variable.
            if (*entry != L'=') {
                current.push_back(qelext::toUtf8(entry));
            }
        }
        FreeEnvironmentStringsW(block);
    }
    std::wstring environmentBlock;
    for (const std::string& entry : childEnvironment(current, env)) {
        environmentBlock += qelext::toWide(entry);
        environmentBlock += L'\0';
    }
    // This extra NUL ends the whole block, after the one that ends the last entry.
    environmentBlock += L'\0';

    std::wstring commandLine;
    // Windows passes a single command line, so each argument is quoted on its own and joined by a
    // space for the child to split again.
    for (const std::string& argument : argv) {
        commandLine +=
            (commandLine.empty() ? L"" : L" ") + qelext::commandLineArgument(qelext::toWide(argument));
    }

    // With no input file the child reads from the null device and meets the end of input at once,
    // instead of waiting on the console.
    HANDLE input =
        openForChild(stdinFile.empty() ? std::filesystem::path(L"NUL") : qelext::pathOf(stdinFile), false);
    HANDLE output = openForChild(out_, true);
    HANDLE error = openForChild(err_, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Without this flag the three handles below would be ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION started{};
    const std::wstring folder = workingFolder.empty() ? std::wstring() : workingFolder.wstring();
    BOOL ok = FALSE;
    DWORD startError = 0;
    // Wine's loader waits for the child's start-up, and a child that dies in it under a burst of
    // starts (a dozen at once) is reported as ERROR_INTERNAL_ERROR before any of its code ran; a
    // start Windows itself refuses is never that. Such a start is tried again, a few times.
    for (DWORD attempt = 0; attempt < 4; ++attempt) {
        // The pauses grow to 200, 400 and 600 milliseconds, so a start is given up after about 1.2
        // seconds of waiting.
        if (attempt > 0) {
            Sleep(200 * attempt);
        }
        // CreateProcessW may write into the command line, hence the mutable buffer. The flag for
        // Unicode is needed because the environment block is made of wide characters, and a null
        // folder lets the child inherit the current one.
        ok = CreateProcessW(qelext::toWide(argv[0]).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                            CREATE_UNICODE_ENVIRONMENT, environmentBlock.data(),
                            folder.empty() ? nullptr : folder.c_str(), &startup, &started);
        // Read at once, before another system call can overwrite it.
        startError = ok ? 0 : GetLastError();
        if (ok || startError != ERROR_INTERNAL_ERROR) {
            break;
        }
    }
    // The child holds its own inherited copies, so the parent's are closed whether or not the
    // start succeeded.
    CloseHandle(input);
    CloseHandle(output);
    CloseHandle(error);
    if (!ok) {
        throw std::runtime_error("Cannot start " + argv[0] + " (error " + std::to_string(startError) + ").");
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
}

// A child that was never waited for is ended here. Waiting after the termination matters, because
// TerminateProcess only requests the end.
Child::~Child()
{
    if (process_ != nullptr) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, INFINITE);
        CloseHandle(process_);
    }
}

// The handle stays open, so wait can still collect the child; its exit status is then 1 if this
// call ended it.
void Child::kill()
{
    if (process_ != nullptr) {
        TerminateProcess(process_, 1);
    }
}

Finished Child::wait()
{
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    // Marks the child as collected, so the destructor does not touch a closed handle.
    process_ = nullptr;
    Finished finished;
    finished.exitStatus = static_cast<int>(code);
    // Text-mode output ends its lines with CR LF on Windows; the cases compare lines.
    finished.out = qelext::withLfLineEnds(slurp(out_));
    finished.err = qelext::withLfLineEnds(slurp(err_));
    return finished;
}

#else

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& logs, const std::string& stdinFile, bool ownGroup,
             const std::filesystem::path& workingFolder)
{
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(counter++);
    out_ = logs / ("out-" + tag);
    err_ = logs / ("err-" + tag);

    std::vector<std::string> current;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        current.emplace_back(*entry);
    }
    const std::vector<std::string> environment = childEnvironment(current, env);

    // The pointers borrow from argv and environment, which both outlive the spawn call. The casts
    // only satisfy its signature, as it does not change the strings.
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
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                     stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // File actions run in the order they were added. Changing the folder after the opens keeps
    // relative log and input paths relative to the parent's folder.
    if (!workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child lead a new group numbered by its own pid, which lets kill reach the
    // processes it starts as well.
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    // The error comes back as the return value, not through errno. The program is taken as a path,
    // with no search through PATH.
    const int status = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        throw std::runtime_error("Cannot start " + argv[0] + ".");
    }
    pid_ = pid;
}

Child::~Child()
{
    // The guard matters: after wait the id is -1, and signalling -1 would address every process
    // the user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Reaps the killed child, which would otherwise remain as a zombie.
        waitpid(pid_, nullptr, 0);
    }
}

// Leaves the id in place, so wait or the destructor still has to reap the child.
void Child::kill()
{
    if (pid_ > 0) {
        // The whole group when the child leads one; the child alone otherwise.
        if (::kill(-pid_, SIGKILL) != 0) {
            ::kill(pid_, SIGKILL);
        }
    }
}

Finished Child::wait()
{
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once reaped, the pid may be given to another process, so it is forgotten here.
    pid_ = -1;
    Finished finished;
    // A child ended by a signal has no exit code and is reported as -1, as happens after kill.
    finished.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.out = slurp(out_);
    finished.err = slurp(err_);
    return finished;
}

#endif

// The child stays in the caller's process group. It has been collected by the time this returns,
// so the destructor finds nothing left to end.
Finished run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& logs, const std::string& stdinFile,
             const std::filesystem::path& workingFolder)
{
    Child child(argv, env, logs, stdinFile, false, workingFolder);
    return child.wait();
}

}  // namespace qelext_test

#include "Isolation.h"

#include <cstdio>

#include "Utf8.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

#if !defined(_WIN32)
extern char** environ;
#endif

namespace qelext::validate {

namespace {

// What a child may print; the rest is dropped, so that a runaway plug-in cannot fill memory.
constexpr std::size_t kLargestOutput = 1U << 20;

#if defined(_WIN32)
LONG WINAPI endProcess(EXCEPTION_POINTERS* exception)
{
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#else
long long nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
#endif

}  // namespace

#if defined(_WIN32)
ChildEnd runSelf(const std::vector<std::string>& arguments, unsigned timeoutMs)
{
    ChildEnd end;
    const std::wstring program = toWide(ownProgram());
    std::wstring commandLine = commandLineArgument(program);
    for (const std::string& argument : arguments) {
        commandLine += L" " + commandLineArgument(toWide(argument));
    }

    // The child writes into a temporary file that disappears with the last handle to it.
    wchar_t folder[MAX_PATH + 1];
    wchar_t file[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"qxv", 0, file) == 0) {
        return end;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output = CreateFileW(file, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        return end;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        CloseHandle(output);
        return end;
    }
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        end.kind = ChildEnd::Kind::TimedOut;
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        end.code = code;
        // Exception codes carry the error severity in their top two bits.
        end.kind = (code & 0xC0000000U) == 0xC0000000U ? ChildEnd::Kind::Crashed : ChildEnd::Kind::Exited;
    }
    CloseHandle(process.hProcess);

    SetFilePointer(output, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (end.out.size() < kLargestOutput && ReadFile(output, buffer, sizeof(buffer), &got, nullptr) &&
           got > 0) {
        end.out.append(buffer, got);
    }
    CloseHandle(output);
    end.out = withLfLineEnds(end.out);
    return end;
}

void endQuietlyOnCrash()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(endProcess);
}
#else
ChildEnd runSelf(const std::vector<std::string>& arguments, unsigned timeoutMs)
{
    ChildEnd end;
    const std::string program = ownProgram();
    if (program.empty()) {
        return end;
    }
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return end;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return end;
    }

    const long long deadline = nowMs() + timeoutMs;
    bool timedOut = false;
    for (;;) {
        const long long left = deadline - nowMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t got = read(pipeEnds[0], buffer, sizeof(buffer));
        if (got <= 0) {
            break;  // the child closed its end: it has ended, or is about to
        }
        if (end.out.size() < kLargestOutput) {
            end.out.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(pipeEnds[0]);
    if (timedOut) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        end.kind = ChildEnd::Kind::TimedOut;
    } else if (WIFSIGNALED(status)) {
        end.kind = ChildEnd::Kind::Crashed;
        end.code = static_cast<unsigned long>(WTERMSIG(status));
    } else {
        end.kind = ChildEnd::Kind::Exited;
        end.code = static_cast<unsigned long>(WEXITSTATUS(status));
    }
    return end;
}

void endQuietlyOnCrash() {}
#endif

std::string describeEnd(const ChildEnd& end, unsigned timeoutMs)
{
    switch (end.kind) {
        case ChildEnd::Kind::NotStarted: return "could not be started in a child process";
        case ChildEnd::Kind::TimedOut: return "did not finish within " + std::to_string(timeoutMs) + " ms";
        case ChildEnd::Kind::Exited: return "ended with exit status " + std::to_string(end.code);
        case ChildEnd::Kind::Crashed: break;
    }
#if defined(_WIN32)
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08lX", end.code);
    const char* name = end.code == 0xC0000005UL   ? " (access violation)"
                       : end.code == 0xC00000FDUL ? " (stack overflow)"
                       : end.code == 0xC0000094UL ? " (integer division by zero)"
                       : end.code == 0xE06D7363UL ? " (C++ exception not caught)"
                                                  : "";
    return std::string("crashed with exception ") + code + name;
#else
    const char* name = sigabbrev_np(static_cast<int>(end.code));
    return "crashed with signal " + std::to_string(end.code) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : "");
#endif
}

}  // namespace qelext::validate

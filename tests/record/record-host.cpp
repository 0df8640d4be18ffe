// A host for recording where no qelext-host is built (Microsoft's C++ ABI): loads the plug-in
// named on its command line from the folder it is deployed in, as a host does, runs a layout
// query and a check-in on one object, and prints both records.
//
//   record-host [--at-exit | --keep | --threads | --fork | --fork-busy | --local | --loop | --elsewhere]
//               CLIENT PLUGIN SCHEMATIC
//                                                     (the key from TVX_SESSION_KEY)
//
// CLIENT is the TVXExtAPI beside the plug-in, which the process loads itself first on Linux, as
// a host's process does; on Windows the plug-in imports it from its own folder. The hosts as they
// are: --at-exit keeps the library and the object in a static object, as some hosts do, so that
// both end while the process exits; --keep exits without deleting the object at all; --threads
// runs the session on two objects at once, one on each of two threads; --fork (Linux) runs a
// second session in a child forked after the first; --fork-busy (Linux) forks 40 children, each
// running a session of its own, while three threads run sessions all along; --local (Linux)
// leaves the client library to arrive as the plug-in's dependency, which the process then holds
// only locally; --loop runs sessions on one object until it is killed, printing "session N" as
// the Nth ends; --elsewhere changes to the parent of the current folder once the plug-in is
// loaded, before its first call.
#include <atomic>
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ITVXExternalAPIInterface.h"
#include "PluginLibrary.h"
#include "Utf8.h"

namespace {

std::mutex printing;

void print(const char* operation, const dorlan::ITVXExternalAPIResult& record)
{
    const std::lock_guard<std::mutex> lock(printing);
    std::cout << operation << ": " << (record.success ? "succeeded" : "failed") << " " << record.errorCode
              << " " << record.errorMessage << '\n';
}

// The session of one object: a layout query, then a check-in.
void session(dorlan::ITVXExternalAPIInterface& api, const std::string& schematic)
{
    api.sessionKey = qelext::environmentVariable("TVX_SESSION_KEY").value_or("");
    api.schematicId = schematic;
    bool present = false;
    print("hasLayoutActuals", api.hasLayoutActuals(present));
    print("checkInDesign", api.checkInDesign("recorded by record-host", false));
}

#if !defined(_WIN32)
// A session that prints nothing: a child may be forked while another thread holds the lock of
// the printing.
void quietSession(dorlan::ITVXExternalAPIInterface& api, const std::string& schematic)
{
    api.sessionKey = qelext::environmentVariable("TVX_SESSION_KEY").value_or("");
    api.schematicId = schematic;
    bool present = false;
    api.hasLayoutActuals(present);
    api.checkInDesign("recorded by record-host", false);
}

void quietSession(const qelext::PluginLibrary& library, const std::string& schematic)
{
    quietSession(*library.create(), schematic);
}

// Whether the child ended well within 20 s of its fork (a session takes milliseconds); one that
// has not is killed, as hung.
enum class Ended { Well, Failed, Hung };
Ended waitFor(pid_t child)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ended::Well : Ended::Failed;
        }
        if (done < 0) {
            return Ended::Failed;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return Ended::Hung;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Forks children while three threads run sessions, the first as they make their first calls, so
// that a fork finds other threads inside the recorders, or making their first use of them. Each
// child runs a session of its own and exits; after the first, each also runs one on an object the
// host made before the fork, and deletes it. The host says how many failed or hung. The threads
// rest while a child runs, so that the host's own trace stays small however long a child takes.
int forkWhileBusy(const qelext::PluginLibrary& library, const std::string& schematic)
{
    constexpr int kWorkers = 3;
    constexpr int kChildren = 40;
    std::atomic<bool> stop{false};
    std::atomic<bool> busy{true};
    std::atomic<long> sessions{0};
    std::atomic<int> workerFailures{0};
    std::vector<std::thread> workers;
    for (int n = 0; n < kWorkers; ++n) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                if (!busy.load()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                try {
                    quietSession(library, schematic);
                } catch (...) {
                    ++workerFailures;
                }
                ++sessions;
            }
        });
    }
    int failed = 0;
    int hung = 0;
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> inherited;
    for (int n = 0; n < kChildren; ++n) {
        if (n == 1) {
            inherited = library.create();
            quietSession(*inherited, schematic);
        }
        // After the first, each fork comes once the threads are well inside their sessions again.
        for (const long before = sessions.load(); n > 0 && sessions.load() < before + kWorkers;) {
            std::this_thread::yield();
        }
        const pid_t child = fork();
        if (child == 0) {
            try {
                if (inherited) {
                    quietSession(*inherited, schematic);
                    inherited.reset();
                }
                quietSession(library, schematic);
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        busy = false;
        const Ended ended = child < 0 ? Ended::Failed : waitFor(child);
        failed += ended == Ended::Failed ? 1 : 0;
        hung += ended == Ended::Hung ? 1 : 0;
        busy = true;
    }
    stop = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::cout << kChildren << " children forked: " << failed << " failed, " << hung << " hung; "
              << workerFailures.load() << " sessions of the other threads failed\n";
    return failed == 0 && hung == 0 && workerFailures.load() == 0 ? 0 : 3;
}
#endif

#if defined(_WIN32)
template <typename Body>
DWORD WINAPI runOnThread(void* body)
{
    (*static_cast<const Body*>(body))();
    return 0;
}
#endif

// Two objects, each made, used and deleted on a thread of its own; both threads start each step
// together, so that their calls interleave. On Windows the second thread is the system's own:
// Microsoft's std::thread does not start under Wine's runtime.
void onTwoThreads(const qelext::PluginLibrary& library, const std::string& schematic)
{
    struct Run {
        const qelext::PluginLibrary& library;
        const std::string& schematic;
        std::atomic<int>& arrived;

        // Waits until both threads have reached this step.
        void together(int step) const
        {
            ++arrived;
            while (arrived.load() < 2 * step) {
                std::this_thread::yield();
            }
        }
        void operator()() const
        {
            together(1);
            std::unique_ptr<dorlan::ITVXExternalAPIInterface> api = library.create();
            together(2);
            session(*api, schematic);
            together(3);
        }
    };
    std::atomic<int> arrived{0};
    Run run{library, schematic, arrived};
#if defined(_WIN32)
    HANDLE other = CreateThread(nullptr, 0, &runOnThread<Run>, &run, 0, nullptr);
    if (other == nullptr) {
        throw std::runtime_error("Cannot start a second thread.");
    }
    run();
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
#else
    std::thread other(run);
    run();
    other.join();
#endif
}

// The plug-in's library and its object, ended in that order: by run(), or with --at-exit while the
// process exits.
struct Kept {
    Kept() {}  // not constant-initialised: a static one ends after what the plug-in makes
    std::unique_ptr<qelext::PluginLibrary> library;
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> api;
};

int run(int argc, char** argv)
{
    const std::string mode = argc == 5 ? argv[1] : "";
    if (argc == 5) {
        --argc;
        ++argv;
    }
    if (argc != 4 ||
        (mode != "" && mode != "--at-exit" && mode != "--keep" && mode != "--threads" && mode != "--fork" &&
         mode != "--fork-busy" && mode != "--local" && mode != "--loop" && mode != "--elsewhere")) {
        std::cerr << "Usage: record-host [--at-exit | --keep | --threads | --fork | --fork-busy | --local | "
                     "--loop | --elsewhere] CLIENT PLUGIN SCHEMATIC\n";
        return 2;
    }
    const bool atExit = mode == "--at-exit";
#if !defined(_WIN32)
    // Kept loaded until the process ends, as a host's client library is.
    static void* const client = mode == "--local" ? nullptr : dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (client == nullptr && mode != "--local") {
        std::cerr << "Cannot load the client library " << argv[1] << ": " << dlerror() << ".\n";
        return 2;
    }
#endif
    static Kept untilExit;
    Kept untilReturn;
    Kept& kept = atExit ? untilExit : untilReturn;
    try {
        kept.library = std::make_unique<qelext::PluginLibrary>(argv[2]);
        if (mode == "--elsewhere") {
#if defined(_WIN32)
            const bool moved = SetCurrentDirectoryW(L"..") != 0;
#else
            const bool moved = chdir("..") == 0;
#endif
            if (!moved) {
                std::cerr << "Cannot change to the parent of the current folder.\n";
                return 2;
            }
        }
        if (mode == "--threads") {
            onTwoThreads(*kept.library, argv[3]);
            return 0;
        }
#if !defined(_WIN32)
        if (mode == "--fork-busy") {
            return forkWhileBusy(*kept.library, argv[3]);
        }
#endif
        kept.api = kept.library->create();
        session(*kept.api, argv[3]);
        for (long ended = 1; mode == "--loop"; session(*kept.api, argv[3])) {
            // Flushed, so that whoever kills the host knows which sessions had ended.
            std::cout << "session " << ended++ << std::endl;
        }
        if (mode == "--keep") {
            // Ends as a host that simply exits: neither the object nor the library is ended. Both
            // stay reachable, as a host's are while it exits, so a leak checker does not count them.
            static dorlan::ITVXExternalAPIInterface* const api = kept.api.release();
            static qelext::PluginLibrary* const library = kept.library.release();
            static_cast<void>(api);
            static_cast<void>(library);
            return 0;
        }
#if !defined(_WIN32)
        if (mode == "--fork") {
            kept.api.reset();
            std::cout << std::flush;
            const pid_t child = fork();
            if (child == 0) {
                session(*kept.library->create(), argv[3]);
                std::cout << std::flush;
                _exit(0);
            }
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0) {
                std::cerr << "The forked child's session failed.\n";
                return 3;
            }
        }
#endif
    } catch (const std::exception& error) {
        // Handled while the plug-in is loaded: an exception it threw points into its code.
        std::cerr << error.what() << '\n';
        return 3;
    }
    return 0;
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return qelext::runProgram(argc, argv, run, 3);
}

#include "Isolation.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "Utf8.h"
#include "Verdicts.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which they build on; GetProcessMemoryInfo is kernel32's.
#include <psapi.h>
#include <tlhelp32.h>
#if defined(_MSC_VER)
#include <new.h>
#endif
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#endif

#if !defined(_WIN32)
extern char** environ;
#endif

// The sanitizers reserve terabytes of shadow memory and keep their own books: no memory limit
// applies under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QELEXT_NO_MEMORY_LIMIT
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QELEXT_NO_MEMORY_LIMIT
#endif
#endif

namespace qelext::validate {

void Capture::add(const char* data, std::size_t size)
{
    if (kept.size() < limit) {
        kept.append(data, std::min(size, limit - kept.size()));
        keptBytes = kept.size();
    }
    total += size;
}

namespace {

// Set in the child by limitMemory, read by the allocation-failure handler, which takes no argument.
const VerdictChannel* channelAtTheLimit = nullptr;

void reportTheLimit()
{
    std::set_new_handler(nullptr);  // once; the allocation then fails as it would have
    if (channelAtTheLimit != nullptr) {
        channelAtTheLimit->send(memoryRecord());
    }
}

#if defined(_MSC_VER)
// Microsoft's runtime keeps the handler that every module's operator new calls in the shared C
// runtime, apart from the standard library's.
int reportTheLimitOnce(std::size_t /*size*/)
{
    _set_new_handler(nullptr);
    reportTheLimit();
    return 0;
}
#endif

#if defined(_WIN32)
LONG WINAPI endProcess(EXCEPTION_POINTERS* exception)
{
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A handle that closes itself.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE* out() { return &handle_; }
    void reset()
    {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

void removeFolder(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring inside = folder + L"\\" + name;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                removeFolder(inside);
            } else {
                SetFileAttributesW(inside.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(inside.c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

constexpr const char* kFreeSome = "free some memory or processes, then run it again";
constexpr const char* kNameAFolder =
    "make TMP (or TEMP, where TMP is unset) name a folder you may write, then run it again";

// What a call that failed with error said, and what to do.
std::string failedWith(const std::string& call, DWORD error, const char* advice)
{
    return call + " failed with error " + std::to_string(error) + "; " + advice;
}

// A new folder under the temporary one; empty, with why in because, when none can be made.
std::wstring freshFolder(std::string& because)
{
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    if (length == 0) {
        const DWORD error = GetLastError();
        because = failedWith("GetTempPathW", error, kNameAFolder);
        return {};
    }
    if (length > MAX_PATH) {
        because = std::string("the temporary folder's path is longer than ") + std::to_string(MAX_PATH) +
                  " characters; make TMP (or TEMP, where TMP is unset) name a shorter one, then run it again";
        return {};
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring folder = std::wstring(temporary) + L"qelext-validate-" + toWide(freshToken());
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            return folder;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            because = failedWith("CreateDirectoryW of " + toUtf8(folder), error, kNameAFolder);
            return {};
        }
    }
    because = "100 new names under " + toUtf8(temporary) +
              " were all taken; remove the qelext-validate-* folders there, then run it again";
    return {};
}

// Reads what the pipe holds now, without waiting; false once its writers are all gone and it is empty.
bool readAvailable(HANDLE pipe, Capture& sink)
{
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            return false;
        }
        if (available == 0) {
            return true;
        }
        char buffer[1 << 16];
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof(buffer)), &got, nullptr) || got == 0) {
            return false;
        }
        sink.add(buffer, got);
    }
}

// The job's processes other than the one given: those a case started and left running.
DWORD othersInJob(HANDLE job, DWORD child)
{
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } ids{};
    if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr)) {
        DWORD others = 0;
        for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
            others += ids.list.ProcessIdList[i] == child ? 0U : 1U;
        }
        // Those that did not fit the list are others too.
        return others + (ids.list.NumberOfAssignedProcesses - ids.list.NumberOfProcessIdsInList);
    }
    return 0;
}

// The case and everything it started, by their parents: the case, and each process whose parent
// is one already counted and which began after it. The job knows them too, but Wine lists no
// process of it that has not yet run. A process stays counted while it runs, so that what it
// started stays counted when it ends; one that ended is forgotten, so that a process that later
// takes its id is not taken for it.
class ProcessTree {
public:
    explicit ProcessTree(HANDLE root, DWORD id) { counted_.push_back({id, startOf(root)}); }

    // What the processes of the tree have committed now, together: the memory the job's limit
    // counts, without the pages of the libraries that each maps again.
    SIZE_T committed()
    {
        Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        std::vector<std::pair<DWORD, DWORD>> parents;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        if (snapshot.get() != nullptr && Process32FirstW(snapshot.get(), &entry)) {
            do {
                parents.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
            } while (Process32NextW(snapshot.get(), &entry));
        }
        std::vector<Counted> running;
        SIZE_T used = 0;
        for (std::size_t known = 0; known < counted_.size(); ++known) {
            const Counted counted = counted_[known];
            Handle process(
                OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, counted.id));
            if (process.get() == nullptr || startOf(process.get()) != counted.start) {
                continue;  // ended, or its id taken by another process since
            }
            running.push_back(counted);
            PROCESS_MEMORY_COUNTERS counters{};
            counters.cb = sizeof(counters);
            if (GetProcessMemoryInfo(process.get(), &counters, sizeof(counters))) {
                used += counters.PagefileUsage;
            }
            for (const auto& [id, parent] : parents) {
                if (parent != counted.id || isCounted(id)) {
                    continue;
                }
                Handle child(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
                const ULONGLONG start = child.get() != nullptr ? startOf(child.get()) : 0;
                if (start != 0 && start >= counted.start) {
                    counted_.push_back({id, start});  // counted on this pass, with what it holds
                }
            }
        }
        counted_ = std::move(running);
        return used;
    }

private:
    struct Counted {
        DWORD id;
        ULONGLONG start;  // when it began, which tells it from a later process of the same id
    };

    static ULONGLONG startOf(HANDLE process)
    {
        FILETIME created{};
        FILETIME exited{};
        FILETIME kernel{};
        FILETIME user{};
        if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
            return 0;
        }
        return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    }

    bool isCounted(DWORD id) const
    {
        return std::any_of(counted_.begin(), counted_.end(), [id](const Counted& c) { return c.id == id; });
    }

    std::vector<Counted> counted_;
};

// Whether the job said, since last asked, that one of its processes reached its memory limit.
bool jobReportedTheLimit(HANDLE port)
{
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    bool reached = false;
    while (GetQueuedCompletionStatus(port, &message, &key, &detail, 0)) {
        reached = reached || message == JOB_OBJECT_MSG_JOB_MEMORY_LIMIT ||
                  message == JOB_OBJECT_MSG_PROCESS_MEMORY_LIMIT;
    }
    return reached;
}

DWORD activeProcesses(HANDLE job)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof(accounting),
                                   nullptr)) {
        return 0;
    }
    return accounting.ActiveProcesses;
}
#else
long long nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A pipe whose ends lie above the descriptors a child is given, so that each lands where it
// should, and which no other program that this one starts inherits.
bool pipeAbove(int ends[2])
{
    int made[2];
    if (pipe2(made, O_CLOEXEC) != 0) {
        return false;
    }
    int error = 0;
    for (int i = 0; i < 2; ++i) {
        ends[i] = fcntl(made[i], F_DUPFD_CLOEXEC, 10);
        // EINVAL: the open-file limit is at 10 or below, where no descriptor above 10 can be had.
        error = ends[i] >= 0 ? error : errno == EINVAL ? EMFILE : errno;
        close(made[i]);
    }
    if (ends[0] >= 0 && ends[1] >= 0) {
        return true;
    }
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) {
            close(ends[i]);
            ends[i] = -1;
        }
    }
    errno = error;
    return false;
}

// Every process with its parent, from /proc.
std::vector<std::pair<pid_t, pid_t>> everyParent()
{
    std::vector<std::pair<pid_t, pid_t>> parents;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return parents;
    }
    // One thread reads this stream; readdir_r is deprecated.
    // cppcheck-suppress readdirCalled
    while (const dirent* entry = readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        char path[64];
        std::snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
        std::FILE* file = std::fopen(path, "r");
        if (file == nullptr) {
            continue;
        }
        char stat[1024];
        const std::size_t got = std::fread(stat, 1, sizeof(stat) - 1, file);
        std::fclose(file);
        stat[got] = '\0';
        // "pid (name) state ppid ...": the name may hold anything, so the last parenthesis ends it.
        const char* after = std::strrchr(stat, ')');
        char state = 0;
        int parent = 0;
        if (after != nullptr && std::sscanf(after + 1, " %c %d", &state, &parent) == 2) {
            parents.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(parent));
        }
    }
    closedir(processes);
    return parents;
}

// The processes whose parent is this one: a case's strays come back here as their parents end.
std::vector<pid_t> ownChildren()
{
    std::vector<pid_t> children;
    const pid_t self = getpid();
    for (const auto& [pid, parent] : everyParent()) {
        if (parent == self) {
            children.push_back(pid);
        }
    }
    return children;
}

// The processes whose parent is pid, from the kernel's list of each of its threads' children;
// empty when the process is gone.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/task", static_cast<int>(pid));
    DIR* threads = opendir(path);
    if (threads == nullptr) {
        return children;
    }
    // cppcheck-suppress readdirCalled
    while (const dirent* entry = readdir(threads)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string list = std::string(path) + "/" + entry->d_name + "/children";
        std::FILE* file = std::fopen(list.c_str(), "r");
        if (file == nullptr) {
            continue;
        }
        int child = 0;
        while (std::fscanf(file, "%d", &child) == 1) {
            children.push_back(static_cast<pid_t>(child));
        }
        std::fclose(file);
    }
    closedir(threads);
    return children;
}

// Whether the kernel keeps the lists childrenOf reads (it does unless built without them).
bool childListsKept()
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%ld/children", static_cast<long>(syscall(SYS_gettid)));
    return access(path, R_OK) == 0;
}

// The memory a process holds for itself: its resident anonymous and shared-memory pages, without
// the pages of the files it maps (the libraries, which every process of the tree maps again).
std::uint64_t ownResidentBytes(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return 0;
    }
    std::uint64_t bytes = 0;
    char line[256];
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        unsigned long long kib = 0;
        if (std::sscanf(line, "RssAnon: %llu kB", &kib) == 1 ||
            std::sscanf(line, "RssShmem: %llu kB", &kib) == 1) {
            bytes += static_cast<std::uint64_t>(kib) << 10;
        }
    }
    std::fclose(file);
    return bytes;
}

// The case and everything it started: the processes below this one (the case, and what returned
// here as its parent ended), and each process whose parent is one already counted. With the
// kernel's child lists, which cost a few reads a process; otherwise from every process's parent.
std::vector<pid_t> caseTree(bool childLists)
{
    std::vector<pid_t> tree;
    if (childLists) {
        tree = childrenOf(getpid());
        for (std::size_t i = 0; i < tree.size(); ++i) {
            for (const pid_t child : childrenOf(tree[i])) {
                tree.push_back(child);
            }
        }
        return tree;
    }
    tree = ownChildren();
    const std::vector<std::pair<pid_t, pid_t>> parents = everyParent();
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

// Ends every process that is left of the case whose group is group: the group's members, and the
// descendants that left it, which return to this process as their parents end. Counts those
// that were still running.
unsigned endStrays(pid_t group)
{
    unsigned ended = 0;
    kill(-group, SIGKILL);
    for (;;) {
        int status = 0;
        const pid_t reaped = waitpid(-1, &status, WNOHANG);
        if (reaped > 0) {
            ended += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 1U : 0U;
            continue;
        }
        if (reaped < 0 && errno == EINTR) {
            continue;
        }
        if (reaped < 0) {
            return ended;  // no child left at all
        }
        for (const pid_t child : ownChildren()) {
            kill(child, SIGKILL);
        }
        kill(-group, SIGKILL);
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

// One pipe from the child: the end this process reads, the end the child is given, and where
// what it carries goes.
struct Stream {
    int read = -1;
    int write = -1;
    Capture* sink = nullptr;
};

enum class Read { Data, Nothing, Closed };

// Reads what the pipe holds now into its sink.
Read readSome(Stream& stream)
{
    char buffer[1 << 16];
    const ssize_t got = read(stream.read, buffer, sizeof(buffer));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return Read::Nothing;
    }
    if (got <= 0) {
        return Read::Closed;
    }
    stream.sink->add(buffer, static_cast<std::size_t>(got));
    return Read::Data;
}
#endif

}  // namespace

#if defined(_WIN32)
unsigned leastMemoryMb()
{
    return 128;
}

void collectOrphans() {}

namespace {
// The standard sleep of Microsoft's headers calls _Thrd_sleep_for, which Wine's msvcp140 lacks;
// the system's is enough here.
void pauseFor(unsigned milliseconds)
{
    Sleep(milliseconds);
}

// One try: starts the case and watches it to its end. A case that could not be started says why
// in notStartedBecause; nothing of the plug-in ran in it.
ChildEnd runOnce(const std::vector<std::string>& arguments, const Limits& limits)
{
    ChildEnd end;
    const std::wstring folder = freshFolder(end.notStartedBecause);
    if (folder.empty()) {
        return end;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle channelRead;
    Handle channelWrite;
    Handle outRead;
    Handle outWrite;
    Handle errRead;
    Handle errWrite;
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr));
    const bool piped = CreatePipe(channelRead.out(), channelWrite.out(), &inheritable, 1U << 16) &&
                       CreatePipe(outRead.out(), outWrite.out(), &inheritable, 1U << 16) &&
                       CreatePipe(errRead.out(), errWrite.out(), &inheritable, 1U << 16);
    if (!piped) {
        const DWORD error = GetLastError();
        end.notStartedBecause = failedWith("CreatePipe", error, kFreeSome);
        end.mayStartLater = true;
        removeFolder(folder);
        return end;
    }
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.get() == nullptr) {
        const DWORD error = GetLastError();
        end.notStartedBecause = failedWith("CreateJobObjectW", error, kFreeSome);
        end.mayStartLater = true;
        removeFolder(folder);
        return end;
    }
    for (HANDLE reading : {channelRead.get(), outRead.get(), errRead.get()}) {
        SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    }
    // Ended with the last handle to it, which is ours; nothing in it may leave it. One memory limit
    // for the case and everything it starts, which the job reports on its port when an
    // allocation would pass it.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION jobLimits{};
    jobLimits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_JOB_MEMORY;
    jobLimits.JobMemoryLimit = static_cast<SIZE_T>(limits.memoryMb) << 20;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &jobLimits, sizeof(jobLimits));
    Handle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    if (port.get() != nullptr) {
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
        association.CompletionKey = job.get();
        association.CompletionPort = port.get();
        SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation, &association,
                                sizeof(association));
    }

    const std::wstring program = toWide(ownProgram());
    std::wstring commandLine = commandLineArgument(program);
    for (const std::string& argument : arguments) {
        commandLine += L" " + commandLineArgument(toWide(argument));
    }
    commandLine += L" --verdict " + std::to_wstring(reinterpret_cast<std::uintptr_t>(channelWrite.get()));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = outWrite.get();
    startup.hStdError = errWrite.get();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, folder.c_str(), &startup, &process)) {
        const DWORD error = GetLastError();
        // The program gone or refused is no passing want of resources.
        const bool gone = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                          error == ERROR_ACCESS_DENIED || error == ERROR_BAD_EXE_FORMAT;
        const std::string again =
            "check that " + toUtf8(program) + " is still there and may be run, then run it again";
        end.notStartedBecause =
            failedWith("CreateProcessW of " + toUtf8(program), error, gone ? again.c_str() : kFreeSome);
        end.mayStartLater = !gone;
        removeFolder(folder);
        return end;
    }
    Handle child(process.hProcess);
    Handle thread(process.hThread);
    if (!AssignProcessToJobObject(job.get(), child.get())) {
        const DWORD error = GetLastError();
        end.notStartedBecause = failedWith("AssignProcessToJobObject", error, kFreeSome);
        end.mayStartLater = true;
        TerminateProcess(child.get(), kEndedByTheValidator);
        WaitForSingleObject(child.get(), INFINITE);
        removeFolder(folder);
        return end;
    }
    ResumeThread(thread.get());
    thread.reset();
    channelWrite.reset();
    outWrite.reset();
    errWrite.reset();
    input.reset();

    const ULONGLONG deadline = GetTickCount64() + limits.timeoutMs;
    const auto readAll = [&] {
        readAvailable(channelRead.get(), end.channel);
        readAvailable(outRead.get(), end.out);
        readAvailable(errRead.get(), end.err);
    };
    // The job holds the case's processes to their memory on Windows and says so on its port; Wine
    // keeps no such limit, so their memory is watched here too, every few milliseconds: the case's
    // peak, and what all of them have committed now.
    ProcessTree tree(child.get(), process.dwProcessId);
    const auto overTheLimit = [&] {
        if (port.get() != nullptr && jobReportedTheLimit(port.get())) {
            return true;
        }
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof(counters);
        if (GetProcessMemoryInfo(child.get(), &counters, sizeof(counters)) &&
            counters.PeakWorkingSetSize >= jobLimits.JobMemoryLimit) {
            return true;
        }
        return tree.committed() >= jobLimits.JobMemoryLimit;
    };
    constexpr ULONGLONG kWatchMs = 5;
    ULONGLONG watched = 0;
    bool exited = false;
    while (!exited) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            break;
        }
        if (now - watched >= kWatchMs && !end.overMemory) {
            watched = now;
            if (overTheLimit()) {
                end.overMemory = true;
                end.endedByTheValidator = true;
                TerminateJobObject(job.get(), kEndedByTheValidator);
            }
        }
        const std::uint64_t before = end.out.total + end.err.total + end.channel.total;
        readAll();
        const bool busy = end.out.total + end.err.total + end.channel.total != before;
        const DWORD wait = busy ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 2));
        exited = WaitForSingleObject(child.get(), wait) == WAIT_OBJECT_0;
    }
    if (!exited && end.endedByTheValidator) {
        // Killed over the memory limit as the deadline came: an end of the kill, not a hang.
        WaitForSingleObject(child.get(), INFINITE);
        exited = true;
    }
    if (!exited) {
        TerminateJobObject(job.get(), kEndedByTheValidator);
        WaitForSingleObject(child.get(), INFINITE);
        end.kind = ChildEnd::Kind::TimedOut;
    } else {
        DWORD code = 0;
        GetExitCodeProcess(child.get(), &code);
        end.code = code;
        // Ended by the watch's kill, not by the case in the same instant.
        end.endedByTheValidator = end.endedByTheValidator && code == kEndedByTheValidator;
        // Exception codes carry the error severity in their top two bits.
        end.kind = (code & 0xC0000000U) == 0xC0000000U ? ChildEnd::Kind::Crashed : ChildEnd::Kind::Exited;
        end.straysEnded = othersInJob(job.get(), process.dwProcessId);
        TerminateJobObject(job.get(), kEndedByTheValidator);
    }
    // The job's processes end asynchronously; their pipe ends close as they do.
    for (int waited = 0; activeProcesses(job.get()) > 0 && waited < 5000; ++waited) {
        Sleep(1);
    }
    // What the job said of its limit while the case ended.
    end.overMemory = end.overMemory || (port.get() != nullptr && jobReportedTheLimit(port.get()));
    readAll();
    end.out.kept = withLfLineEnds(end.out.kept);
    end.err.kept = withLfLineEnds(end.err.kept);
    job.reset();
    removeFolder(folder);
    return end;
}
}  // namespace

void endQuietlyOnCrash()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(endProcess);
}

VerdictChannel::VerdictChannel(std::uint64_t number) : handle_(number)
{
    // Kept from the processes that the plug-in starts, which would otherwise hold it open.
    SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle_)), HANDLE_FLAG_INHERIT,
                         0);
}

void VerdictChannel::send(const std::string& record) const
{
    const HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle_));
    std::size_t sent = 0;
    while (sent < record.size()) {
        DWORD wrote = 0;
        if (!WriteFile(pipe, record.data() + sent, static_cast<DWORD>(record.size() - sent), &wrote,
                       nullptr)) {
            return;
        }
        sent += wrote;
    }
}

void limitMemory(unsigned /*megabytes*/, const VerdictChannel& channel)
{
    // The job holds the limit; the report of its first failure comes from here.
    channelAtTheLimit = &channel;
    std::set_new_handler(reportTheLimit);
#if defined(_MSC_VER)
    _set_new_handler(reportTheLimitOnce);
#endif
}
#else
unsigned leastMemoryMb()
{
    return 64;
}

void collectOrphans()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

namespace {
constexpr const char* kFreeSome = "free some memory or processes, then run it again";

// Whether a call that failed so may succeed on another try. EMFILE is this process's own limit,
// which the same calls meet again.
bool mayPassLater(int error)
{
    return error == EAGAIN || error == ENOMEM || error == ENFILE;
}

// What to do when making a pipe or a process failed so.
const char* adviceFor(int error)
{
    return error == EMFILE   ? "raise the open-file limit (ulimit -n), then run it again"
           : error == ENFILE ? "close some programs or open files, then run it again"
                             : kFreeSome;
}

void pauseFor(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string failedWith(const std::string& call, int error, const char* advice)
{
    return call + " failed: " + std::strerror(error) + "; " + advice;
}

// One try: starts the case and watches it to its end. A case that could not be started says why
// in notStartedBecause; nothing of the plug-in ran in it.
ChildEnd runOnce(const std::vector<std::string>& arguments, const Limits& limits)
{
    ChildEnd end;
    const std::string program = ownProgram();
    if (program.empty()) {
        end.notStartedBecause =
            "this program's own path could not be read from /proc/self/exe; run it where /proc is mounted";
        return end;
    }
    const char* temporary = std::getenv("TMPDIR");
    const bool set = temporary != nullptr && *temporary != '\0';
    std::string folder = std::string(set ? temporary : "/tmp") + "/qelext-validate-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        const int error = errno;
        const char* advice =
            error == ENOSPC || error == EDQUOT ? "free some disk space, then run it again"
            : mayPassLater(error)              ? kFreeSome
            : set ? "make TMPDIR name a folder you may write, or unset it, then run it again"
                  : "make /tmp a folder you may write, or set TMPDIR to one, then run it again";
        end.notStartedBecause =
            failedWith("mkdtemp under " + folder.substr(0, folder.rfind('/')), error, advice);
        end.mayStartLater = mayPassLater(error);
        return end;
    }
    // The child's channel is descriptor 3, after standard input, output and error.
    constexpr int kChannel = 3;
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    texts.insert(texts.end(), {"--verdict", std::to_string(kChannel)});
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    Stream streams[] = {{-1, -1, &end.channel}, {-1, -1, &end.out}, {-1, -1, &end.err}};
    Stream& channel = streams[0];
    const auto cleanUp = [&] {
        for (Stream& stream : streams) {
            for (int* fd : {&stream.read, &stream.write}) {
                if (*fd >= 0) {
                    close(*fd);
                    *fd = -1;
                }
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    };
    for (Stream& stream : streams) {
        int ends[2];
        if (!pipeAbove(ends)) {
            const int error = errno;
            end.notStartedBecause = failedWith("pipe", error, adviceFor(error));
            end.mayStartLater = mayPassLater(error);
            cleanUp();
            return end;
        }
        stream.read = ends[0];
        stream.write = ends[1];
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, streams[1].write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, streams[2].write, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, channel.write, kChannel);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, which the deadline ends whole.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    for (Stream& stream : streams) {
        close(stream.write);
        stream.write = -1;
    }
    if (spawned != 0) {
        const std::string again =
            "check that " + program + " is still there and may be run, then run it again";
        const bool wanting = mayPassLater(spawned) || spawned == EMFILE;
        end.notStartedBecause =
            failedWith("posix_spawn of " + program, spawned, wanting ? adviceFor(spawned) : again.c_str());
        end.mayStartLater = mayPassLater(spawned);
        cleanUp();
        return end;
    }

    // The child's end is told by the process itself, never by its pipes, which a descendant may
    // hold open or the plug-in may close.
    const int exitNotice = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const long long deadline = nowMs() + limits.timeoutMs;
    // The memory limit holds for the case and everything it starts together: each process's own
    // limit (limitMemory) lets a plug-in that splits its hoard over a few processes pass.
#if defined(QELEXT_NO_MEMORY_LIMIT)
    const bool watchMemory = false;
#else
    const bool watchMemory = true;
#endif
    const bool childLists = childListsKept();
    const std::uint64_t memoryLimit = static_cast<std::uint64_t>(limits.memoryMb) << 20;
    constexpr long long kWatchMs = 5;
    int status = 0;
    bool exited = false;
    while (!exited) {
        const long long left = deadline - nowMs();
        if (left <= 0) {
            break;
        }
        pollfd watched[4];
        Stream* watchedStream[4] = {};
        nfds_t count = 0;
        for (Stream& stream : streams) {
            if (stream.read >= 0) {
                watchedStream[count] = &stream;
                watched[count++] = pollfd{stream.read, POLLIN, 0};
            }
        }
        if (exitNotice >= 0) {
            watched[count++] = pollfd{exitNotice, POLLIN, 0};
        }
        // Without a process descriptor the child's end is looked for every few milliseconds.
        const long long most = watchMemory ? kWatchMs : exitNotice >= 0 ? INT_MAX : 2;
        const int wait = static_cast<int>(std::min(left, most));
        if (poll(watched, count, wait) < 0 && errno != EINTR) {
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            Stream* stream = watchedStream[i];
            if (stream != nullptr && (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                readSome(*stream) == Read::Closed) {
                close(stream->read);
                stream->read = -1;
            }
        }
        exited = waitpid(pid, &status, WNOHANG) == pid;
        if (!exited && watchMemory && !end.overMemory) {
            std::uint64_t used = 0;
            const std::vector<pid_t> tree = caseTree(childLists);
            for (const pid_t member : tree) {
                used += ownResidentBytes(member);
            }
            if (used >= memoryLimit) {
                end.overMemory = true;
                end.endedByTheValidator = true;
                for (const pid_t member : tree) {
                    kill(member, SIGKILL);
                }
                kill(-pid, SIGKILL);
            }
        }
    }
    if (exitNotice >= 0) {
        close(exitNotice);
    }
    if (!exited && end.endedByTheValidator) {
        // Killed over the memory limit as the deadline came: an end of the kill, not a hang.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        exited = true;
    }
    if (!exited) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        end.kind = ChildEnd::Kind::TimedOut;
    } else if (WIFSIGNALED(status)) {
        end.kind = ChildEnd::Kind::Crashed;
        end.code = static_cast<unsigned long>(WTERMSIG(status));
        // Ended by the watch's kill, not by the case in the same instant.
        end.endedByTheValidator = end.endedByTheValidator && WTERMSIG(status) == SIGKILL;
    } else {
        end.kind = ChildEnd::Kind::Exited;
        end.code = static_cast<unsigned long>(WEXITSTATUS(status));
        end.endedByTheValidator = false;
    }
    end.straysEnded = endStrays(pid);
    // Every writer is gone now: what the pipes still hold is all there is.
    for (Stream& stream : streams) {
        if (stream.read >= 0) {
            fcntl(stream.read, F_SETFL, O_NONBLOCK);
            while (readSome(stream) == Read::Data) {
            }
        }
    }
    cleanUp();
    return end;
}
}  // namespace

void endQuietlyOnCrash() {}

VerdictChannel::VerdictChannel(std::uint64_t number) : handle_(number)
{
    // Moved out of the way of descriptors that the plug-in reuses, and kept from programs it runs.
    const int moved = fcntl(static_cast<int>(number), F_DUPFD_CLOEXEC, 100);
    if (moved >= 0) {
        close(static_cast<int>(number));
        handle_ = static_cast<std::uint64_t>(moved);
    }
}

void VerdictChannel::send(const std::string& record) const
{
    std::size_t sent = 0;
    while (sent < record.size()) {
        const ssize_t wrote = write(static_cast<int>(handle_), record.data() + sent, record.size() - sent);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(wrote);
    }
}

void limitMemory(unsigned megabytes, const VerdictChannel& channel)
{
    channelAtTheLimit = &channel;
    std::set_new_handler(reportTheLimit);
#if defined(QELEXT_NO_MEMORY_LIMIT)
    static_cast<void>(megabytes);
#else
    const rlim_t bytes = static_cast<rlim_t>(megabytes) << 20;
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
#endif
}
#endif

ChildEnd runSelf(const std::vector<std::string>& arguments, const Limits& limits)
{
    return triedUntilStarted([&] { return runOnce(arguments, limits); }, pauseFor);
}

std::string describeEnd(const ChildEnd& end, unsigned timeoutMs)
{
    if (end.endedByTheValidator) {
        return "was ended by qelext-validate";  // set only for a case that exited or crashed by the kill
    }
    switch (end.kind) {
        case ChildEnd::Kind::NotStarted:
            return "could not be started in a child process (" + std::to_string(end.tries) +
                   (end.tries == 1 ? " try" : " tries") + "): " + end.notStartedBecause;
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

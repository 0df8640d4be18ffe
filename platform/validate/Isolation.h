// Runs one case of the table in a child process of this program, so that a plug-in that crashes,
// hangs, prints, forks or closes its descriptors fails or passes that case on its merits instead
// of confusing the validator. The child reports over a channel of its own (Verdicts.h); what it
// writes to standard output and standard error is kept as the plug-in's, never read as a verdict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelext::validate {

// What a stream carried: its first bytes, up to limit, and how many there were in all. On Windows
// kept has its CR LF pairs made LF; keptBytes counts what it held before, as total does.
struct Capture {
    static constexpr std::size_t kKept = std::size_t{64} << 10;
    explicit Capture(std::size_t largest = kKept) : limit(largest) {}
    std::size_t limit;
    std::string kept;
    std::size_t keptBytes = 0;
    std::uint64_t total = 0;
    void add(const char* data, std::size_t size);
};

struct Limits {
    unsigned timeoutMs = 10000;
    unsigned memoryMb = 2048;  // for the case and every process it starts, together
};

// The least memory limit under which a correct plug-in's cases hold on this platform: the case's
// own process takes part of it before the plug-in runs (about 24 MiB natively, 64 to 80 under
// Wine), and the largest case copies a mebibyte of text a few times.
unsigned leastMemoryMb();

// How often runSelf tries to start a case, when what failed may pass later, before it reports
// that the case could not be started.
constexpr unsigned kStartTries = 3;

#if defined(_WIN32)
// The exit status the validator gives the processes it ends itself, so that such an end is told
// from a program's own status 1; without the error-severity bits, so it never reads as a crash.
constexpr unsigned long kEndedByTheValidator = 0x0000DE1DUL;
#endif

struct ChildEnd {
    enum class Kind { Exited, Crashed, TimedOut, NotStarted };
    Kind kind = Kind::NotStarted;
    unsigned long code = 0;            // the exit status, the signal or the exception code
    std::string notStartedBecause;     // when the case could not be started: the call that failed, what to do
    bool mayStartLater = false;        // and whether another try may start it
    unsigned tries = 1;                // the tries at starting it
    bool endedByTheValidator = false;  // ended by the validator's kill over the memory limit
    // What the child sent over its verdict channel: records of ours, so a child that sends more
    // than this is not ours.
    Capture channel{std::size_t{16} << 20};
    Capture out;
    Capture err;
    unsigned straysEnded = 0;  // processes the case started and left running, ended by the validator
    bool overMemory = false;   // the system reports the memory limit reached
};

// Once, before the first case: processes that a case leaves behind come back to this one when
// their parents end (Linux; a job holds them on Windows).
void collectOrphans();

// Runs this program again with arguments (UTF-8) and "--verdict N" naming the channel, in a
// fresh temporary working folder that is removed afterwards, in a process group (Linux) or job
// (Windows) of its own, with one deadline for the whole tree. Every process the case started is
// ended before this returns. A case that could not be started for a reason that may pass is tried
// again (triedUntilStarted).
ChildEnd runSelf(const std::vector<std::string>& arguments, const Limits& limits);

// Calls start() until its end is not "could not be started, may start later", kStartTries times
// at most, with pause(250 ms × the tries so far) between; the end counts its tries. A case that
// could not be started ran nothing of the plug-in, so a try again judges nothing twice: on Linux
// memory, processes or the system's open files may be free again, on Windows any failure to
// make the pipes, job or process may pass, as Wine's process start on a loaded machine does now
// and then.
template <typename Start, typename Pause>
ChildEnd triedUntilStarted(Start start, Pause pause)
{
    ChildEnd end = start();
    unsigned tries = 1;
    for (; tries < kStartTries && end.kind == ChildEnd::Kind::NotStarted && end.mayStartLater; ++tries) {
        pause(250 * tries);
        end = start();
    }
    end.tries = tries;
    return end;
}

// How a child that did not exit ended, as a clause: "crashed with signal 11 (SIGSEGV)".
std::string describeEnd(const ChildEnd& end, unsigned timeoutMs);

// In the child: a crash ends the process at once with its exception code, without a debugger or
// an error box (Windows); nothing to do elsewhere.
void endQuietlyOnCrash();

// In the child: the channel named by "--verdict N", kept from processes that the plug-in starts.
class VerdictChannel {
public:
    explicit VerdictChannel(std::uint64_t number);
    void send(const std::string& record) const;

private:
    std::uint64_t handle_;
};

// In the child: allocations beyond megabytes fail, and the first such failure is reported on the
// channel before the allocation's own error goes on.
void limitMemory(unsigned megabytes, const VerdictChannel& channel);

}  // namespace qelext::validate

// Runs one case of the table in a child process of this program, so that a plug-in that crashes
// or hangs fails that case instead of taking the validator down with it.
#pragma once

#include <string>
#include <vector>

namespace qelext::validate {

struct ChildEnd {
    enum class Kind { Exited, Crashed, TimedOut, NotStarted };
    Kind kind = Kind::NotStarted;
    unsigned long code = 0;  // the exit status, the signal or the exception code
    std::string out;         // what it wrote to standard output, LF-ended lines
};

// Runs this program again with arguments (UTF-8), giving it timeoutMs to end before it is killed.
ChildEnd runSelf(const std::vector<std::string>& arguments, unsigned timeoutMs);

// How a child that did not exit ended, as a clause: "crashed with signal 11 (SIGSEGV)".
std::string describeEnd(const ChildEnd& end, unsigned timeoutMs);

// In the child: a crash ends the process at once with its exception code, without a debugger or
// an error box (Windows); nothing to do elsewhere.
void endQuietlyOnCrash();

}  // namespace qelext::validate

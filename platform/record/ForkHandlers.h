// What the recorders run around a fork of the host's process, so that the child, whose one thread
// is the one that forked, finds every lock of theirs free and records a trace of its own. Windows
// has no fork: there nothing is run.
#pragma once

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace qelext::record {

using ForkHandler = void (*)();

// Has prepare run before each fork of the process, and parent and child after it in each; true
// when the system took them. Handlers of a library that is unloaded are dropped with it.
inline bool onFork(ForkHandler prepare, ForkHandler parent, ForkHandler child) noexcept
{
#if defined(_WIN32)
    static_cast<void>(prepare);
    static_cast<void>(parent);
    static_cast<void>(child);
    return true;
#else
    return pthread_atfork(prepare, parent, child) == 0;
#endif
}

}  // namespace qelext::record

// The one instance of a library, as a forked child finds it: one that another thread of the parent
// was still making is made again by the child, whose only thread is the one that forked, and one
// made before the fork is the child's too. A child that never gets its instance is killed as hung.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Lasting.h"

namespace {

using qelext::LastingInstance;

pid_t parent = 0;
std::atomic<bool> making{false};
std::atomic<bool> finish{false};

// Made by the parent only when a test lets it finish; made at once anywhere else.
struct Slow {
    Slow() : madeIn(getpid())
    {
        if (madeIn == parent) {
            making = true;
            while (!finish.load()) {
                std::this_thread::yield();
            }
        }
    }
    pid_t madeIn;
};

struct Quick {
    pid_t madeIn = getpid();
};

// The child's exit status, or -1 when it had not ended 20 s after the fork (it takes
// microseconds) and was killed as hung.
int statusOf(pid_t child)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Forks as the fork handlers do; the child exits 0 when its instance was made in madeIn, or in
// the child itself when madeIn is 0.
template <typename T>
int forkAndGet(pid_t madeIn)
{
    T* const held = LastingInstance<T>::holdForFork();
    static_cast<void>(held);
    const pid_t child = fork();
    if (child == 0) {
        LastingInstance<T>::releaseInChild();
        const pid_t wanted = madeIn == 0 ? getpid() : madeIn;
        _exit(LastingInstance<T>::get().madeIn == wanted ? 0 : 1);
    }
    LastingInstance<T>::releaseInParent();
    return child < 0 ? -2 : statusOf(child);
}

TEST(LastingInstanceForked, TheChildMakesItsOwnWhenAnotherThreadWasMakingIt)
{
    parent = getpid();
    std::thread maker([] { LastingInstance<Slow>::get(); });
    while (!making.load()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(LastingInstance<Slow>::holdForFork(), nullptr);
    LastingInstance<Slow>::releaseInParent();
    EXPECT_EQ(forkAndGet<Slow>(0), 0) << "-1: the child hung; 1: it found the parent's half-made instance";
    finish = true;
    maker.join();
    EXPECT_EQ(LastingInstance<Slow>::get().madeIn, parent);
}

TEST(LastingInstanceForked, TheChildKeepsOneMadeBeforeTheFork)
{
    const pid_t self = getpid();
    ASSERT_EQ(LastingInstance<Quick>::get().madeIn, self);
    EXPECT_EQ(forkAndGet<Quick>(self), 0) << "-1: the child hung; 1: it made another";
}

}  // namespace

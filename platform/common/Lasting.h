// An object of static storage that is never destroyed: what a library's functions need while a
// host ends its own objects during the process's exit, after the library's other static objects
// are gone.
#pragma once

#include <atomic>
#include <new>
#include <thread>
#include <utility>

namespace qelext {

template <typename T>
class Lasting {
public:
    template <typename... Arguments>
    explicit Lasting(Arguments&&... arguments) : value_(std::forward<Arguments>(arguments)...)
    {
    }
    // Never ends the value; "= default" would be deleted for a union with such a member.
    ~Lasting() {}  // NOLINT(modernize-use-equals-default)
    Lasting(const Lasting&) = delete;
    Lasting& operator=(const Lasting&) = delete;

    T& get() noexcept { return value_; }

private:
    union {
        T value_;
    };
};

// The one T of the program or library, made on its first use and never destroyed. Safe when
// several threads make the first use at once, also where the compiler's function-local statics
// are not: the build for Microsoft's C++ ABI has no thread-safe statics, which its start-up code
// does not support. Its room is no guarded static either, so that a process forked while another
// thread was making it can make its own (see releaseInChild).
template <typename T>
class LastingInstance {
public:
    static T& get()
    {
        if (T* found = made_.load(std::memory_order_acquire)) {
            return *found;
        }
        while (busy_.test_and_set(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
        struct Release {
            ~Release() { busy_.clear(std::memory_order_release); }
        } release;
        if (made_.load(std::memory_order_relaxed) == nullptr) {
            made_.store(new (room_.bytes) T(), std::memory_order_release);
        }
        return *made_.load(std::memory_order_relaxed);
    }

    // Before a fork: the instance, made and stable, or null when there is none yet. While none is
    // being made, none can be made until releaseInParent or releaseInChild; one that another
    // thread is making is left to it, never waited for (making one may itself wait for the fork).
    static T* holdForFork() noexcept
    {
        held_ = made_.load(std::memory_order_acquire) == nullptr &&
                !busy_.test_and_set(std::memory_order_acquire);
        atFork_ = made_.load(std::memory_order_acquire);
        return atFork_;
    }
    // Each returns what holdForFork did.
    static T* releaseInParent() noexcept
    {
        if (held_) {
            busy_.clear(std::memory_order_release);
        }
        return atFork_;
    }
    // In the forked child, whose one thread is the one that forked: an instance that another
    // thread was making at the fork is given up half made (the locks it took may be held by a
    // thread the child does not have), and the child's first use makes one of its own.
    static T* releaseInChild() noexcept
    {
        if (atFork_ == nullptr) {
            made_.store(nullptr, std::memory_order_relaxed);
        }
        busy_.clear(std::memory_order_release);
        return atFork_;
    }

private:
    struct Room {
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    // All constant-initialised: they need no guard, and the child of a fork finds them as they were.
    static inline std::atomic<T*> made_{nullptr};
    static inline std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    // Only touched by the fork's handlers, which the system runs one fork at a time.
    static inline bool held_ = false;
    static inline T* atFork_ = nullptr;
    static inline Room room_{};
};

template <typename T>
T& lastingInstance()
{
    return LastingInstance<T>::get();
}

}  // namespace qelext

// An object of static storage that is never destroyed: what a library's functions need while a
// host ends its own objects during the process's exit, after the library's other static objects
// are gone.
#pragma once

#include <atomic>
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
// does not support.
template <typename T>
T& lastingInstance()
{
    static std::atomic<T*> made{nullptr};  // constant-initialised: needs no guard
    static std::atomic_flag busy = ATOMIC_FLAG_INIT;
    if (T* found = made.load(std::memory_order_acquire)) {
        return *found;
    }
    while (busy.test_and_set(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
    struct Release {
        std::atomic_flag& flag;
        ~Release() { flag.clear(std::memory_order_release); }
    } release{busy};
    if (made.load(std::memory_order_relaxed) == nullptr) {
        static Lasting<T> instance;  // made under the flag, by one thread
        made.store(&instance.get(), std::memory_order_release);
    }
    return *made.load(std::memory_order_relaxed);
}

}  // namespace qelext

// An object of static storage that is never destroyed: what a library's functions need while a
// host ends its own objects during the process's exit, after the library's other static objects
// are gone.
#pragma once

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

}  // namespace qelext

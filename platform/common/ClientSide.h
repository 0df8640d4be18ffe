// What a TVXExtAPI built here (the scripted client, the stand-in, the recorders) may rely on of the
// client library's declarations: the public members of the records and Session's public members.
// A production build compiles them against the vendor's declarations, whose private members, extra
// record members and inline details differ from ours; what they keep of a Session therefore lies
// beside it, and a Result is filled member by member.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "Lasting.h"
#include "TVXExtAPI.h"

namespace qelext::client {

template <typename Record, typename = void>
struct HasSucceeded : std::false_type {
};
template <typename Record>
struct HasSucceeded<Record, std::void_t<decltype(std::declval<Record&>().succeeded = true)>>
    : std::true_type {
};

template <typename Record, typename = void>
struct HasDisplayName : std::false_type {
};
template <typename Record>
struct HasDisplayName<Record, std::void_t<decltype(std::declval<Record&>().displayName = std::string())>>
    : std::true_type {
};

// A Result of that status and message. Declarations with a success flag get succeeded; in others
// the Result's truth follows from its status, as they define it.
template <typename Record = TVXExtAPI::Result>
Record makeResult(int status, const std::string& message, bool succeeded)
{
    Record result{};
    result.status = status;
    result.message = message;
    if constexpr (HasSucceeded<Record>::value) {
        result.succeeded = succeeded;
    } else {
        static_cast<void>(succeeded);
    }
    return result;
}

// A Property of that name and value; a display name, where the declarations have one, is
// displayName.
template <typename Record = TVXExtAPI::Property>
Record makeProperty(const std::string& name, const std::string& value, const std::string& displayName)
{
    Record property{};
    property.name = name;
    property.value = value;
    if constexpr (HasDisplayName<Record>::value) {
        property.displayName = displayName;
    } else {
        static_cast<void>(displayName);
    }
    return property;
}

// Each live Session's state, keyed by the object's address: made by its constructor, dropped by its
// destructor. Sessions may live on several threads at once. A thread's calls mostly go to one
// Session after another, so each thread remembers the last state it found; any Session made or
// ended anywhere makes every thread look again, so a remembered state is never one that ended, nor
// that of an earlier Session at the same address.
template <typename State>
class StatesBeside {
public:
    State& add(const TVXExtAPI::Session* session)
    {
        auto state = std::make_unique<State>();
        State& made = *state;
        const std::lock_guard<std::mutex> lock(mutex_);
        states_[session] = std::move(state);
        generation_.fetch_add(1, std::memory_order_acq_rel);
        return made;
    }

    // The state of a live Session; a Session's own calls are the only ones that use it.
    State& of(const TVXExtAPI::Session* session)
    {
#if defined(_MSC_VER)
        // The build for Microsoft's C++ ABI links no runtime support for thread-local data; only
        // the scripted client, whose speed nothing measures, is built there.
        return lookedUp(session);
#else
        Remembered& last = remembered();
        const std::uint64_t now = generation_.load(std::memory_order_acquire);
        if (last.session != session || last.generation != now || last.table != this) {
            last = {this, session, &lookedUp(session), now};
        }
        return *last.state;
#endif
    }

    // The same, always through the table: what of() does when the thread remembers nothing.
    State& lookedUp(const TVXExtAPI::Session* session)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return *states_.at(session);
    }

    void remove(const TVXExtAPI::Session* session) noexcept
    {
        std::unique_ptr<State> ended;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const auto found = states_.find(session);
            if (found == states_.end()) {
                return;
            }
            ended = std::move(found->second);
            states_.erase(found);
            generation_.fetch_add(1, std::memory_order_acq_rel);
        }
        // Destroyed outside the lock: a state may take a while to end (a store connection).
    }

private:
    // Plain data, so that a thread's copy needs no constructor or destructor of its own.
    struct Remembered {
        const StatesBeside* table;
        const TVXExtAPI::Session* session;
        State* state;
        std::uint64_t generation;
    };
#if !defined(_MSC_VER)
    static Remembered& remembered()
    {
        static thread_local Remembered last{nullptr, nullptr, nullptr, 0};
        return last;
    }
#endif

    std::mutex mutex_;
    // Starts above the 0 that a thread's empty memory holds.
    std::atomic<std::uint64_t> generation_{1};
    // A map holds no memory once its last Session has ended, so the tests that count what a plug-in
    // leaves allocated see none of it.
    std::map<const TVXExtAPI::Session*, std::unique_ptr<State>> states_;
};

// The one table of a client library, never destroyed: a host may end its last Session while the
// process exits, after the library's other static objects are gone.
template <typename State>
StatesBeside<State>& statesOfThisLibrary()
{
    return lastingInstance<StatesBeside<State>>();
}

}  // namespace qelext::client

// What the case files share: the scripted client's vocabulary, the values a host starts with,
// checks that record a difference and go on, and a host that holds one interface object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Conformance.h"
#include "ITVXExternalAPIInterface.h"
#include "ScriptedClient.h"

namespace qelext::conformance {

using scripted::Call;
using scripted::Outcome;
using scripted::row;
using scripted::script;
using Rows = std::vector<TVXExtAPI::SearchResultRow>;

// Constant-initialised, so that tables of cases built from them at start-up never see them before
// they hold their values, whatever order a compiler runs dynamic initialisers in.
constexpr char kSessionKey[] = "key-0123456789abcdef";
constexpr char kSchematic[] = "SCH-1";
constexpr char kContainer[] = "CON-1";
constexpr char kProject[] = "PRJ-1";
constexpr char kLayout[] = "PCB-1";

// Whether a record or an answer is as expected, and if not, how it differs.
struct Verdict {
    bool holds = true;
    std::string why;
};

Verdict succeeded(const dorlan::ITVXExternalAPIResult& record);
Verdict failedWith(const dorlan::ITVXExternalAPIResult& record, std::int32_t code,
                   const std::string& message);

// Values as a difference line shows them: texts quoted and shortened, bytes outside printable
// ASCII escaped.
std::string describe(const std::string& text);
std::string describe(const char* text);
std::string describe(bool value);
std::string describe(Call call);
std::string describe(const std::tuple<std::string, std::string, bool>& condition);
std::string describe(const std::map<std::uint32_t, std::string>& table);
template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
std::string describe(Number value)
{
    return std::to_string(value);
}
template <typename Item>
std::string describe(const std::vector<Item>& items)
{
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : ", ") + describe(items[i]);
    }
    return out + "}";
}

inline void fail(Context& c, std::string line)
{
    if (c.onDifference) {
        c.onDifference(line);
    }
    c.failures.push_back(std::move(line));
}

namespace detail {
inline bool that(Context& c, bool holds, const char* what)
{
    if (!holds) {
        fail(c, std::string(what) + " does not hold");
    }
    return holds;
}
inline bool that(Context& c, const Verdict& verdict, const char* what)
{
    if (!verdict.holds) {
        fail(c, std::string(what) + ": " + verdict.why);
    }
    return verdict.holds;
}
template <typename Seen, typename Expected>
bool equal(Context& c, const Seen& seen, const Expected& expected, const char* what)
{
    if (seen == expected) {
        return true;
    }
    fail(c, std::string(what) + ": expected " + describe(expected) + ", seen " + describe(seen));
    return false;
}
}  // namespace detail

// Each records a difference in the Context named c and lets the case go on; the REQUIRE forms
// end the case there.
#define VERIFY(condition) ::qelext::conformance::detail::that(c, (condition), #condition)
#define VERIFY_EQ(seen, expected) ::qelext::conformance::detail::equal(c, (seen), (expected), #seen)
#define REQUIRE(condition)        \
    do {                          \
        if (!VERIFY(condition)) { \
            return;               \
        }                         \
    } while (false)
#define REQUIRE_EQ(seen, expected)        \
    do {                                  \
        if (!VERIFY_EQ(seen, expected)) { \
            return;                       \
        }                                 \
    } while (false)

// One interface object from the plug-in with the session key and schematic id of a host that has
// filled both, driven as a host drives it.
class Host {
public:
    explicit Host(Context& c);

    dorlan::ITVXExternalAPIResult checkIn(const std::string& text = "comment", bool flag = false);

    struct LayoutAnswer {
        dorlan::ITVXExternalAPIResult record;
        bool present;
    };
    // Calls hasLayoutActuals with the out flag set to true beforehand, so that a missed reset shows.
    LayoutAnswer layoutActuals();

    std::unique_ptr<dorlan::ITVXExternalAPIInterface> api;
};

// The kinds of client calls made since the last reset, constructions left out.
std::vector<Call> callsSinceConstruction();

// Scripts the two searches of the project lookup: schematic -> container -> project.
void scriptLookup(const std::string& container = kContainer, const std::string& project = kProject);

Rows one(const std::string& id, const std::string& parent);
Rows twice(const Rows& rows);

// The groups of the table, in the order they run.
void addEntryCases(std::vector<Case>& table);
void addContractCases(std::vector<Case>& table);
void addAttachCases(std::vector<Case>& table);
void addCheckInCases(std::vector<Case>& table);
void addLookupCases(std::vector<Case>& table);
void addLayoutCases(std::vector<Case>& table);
void addExceptionCases(std::vector<Case>& table);
void addTextCases(std::vector<Case>& table);
void addRecordCases(std::vector<Case>& table);
void addRandomCases(std::vector<Case>& table);

// Drives objectCount objects with callCount operations chosen with the context's seed, checking the
// invariants after each; stops at the first call that breaks one.
void randomOperations(Context& c, int objectCount, int callCount);

}  // namespace qelext::conformance

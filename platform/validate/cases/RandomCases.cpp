// Many objects, many calls in random order, random client outcomes: after every call the
// invariants of attachment, reporting and call order must hold. The random choices start from the
// context's number, which every difference line names, so that a failure can be replayed.
#include <optional>
#include <random>

#include "CaseSupport.h"

namespace qelext::conformance {

namespace {

class Generator {
public:
    explicit Generator(std::uint64_t seed) : engine_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
    bool chance(int percent) { return below(100) < percent; }

    std::string text()
    {
        static const char* const kTexts[] = {"",       "a",       "PRJ-1", "message from the client",
                                             "x'; --", "\xFF\xFE"};
        return kTexts[below(6)];
    }

    // Any outcome a client call can have. Searches also get rows.
    Outcome outcome(bool search)
    {
        const int pick = below(100);
        if (pick < 8) {
            static const Outcome::Standard kKinds[] = {
                Outcome::Standard::RuntimeError, Outcome::Standard::LengthError, Outcome::Standard::Derived};
            return Outcome::throwsStandard("standard " + text(), kKinds[below(3)]);
        }
        if (pick < 12) {
            return Outcome::throwsForeign("foreign " + text());
        }
        static const int kStatuses[] = {0, 1, 2, 999, 1000, 1001, -1};
        Outcome result = pick < 70 ? Outcome::ok() : Outcome::fail(0, text());
        result.result.status = kStatuses[below(7)];
        if (search) {
            result.rows = rows();
        }
        return result;
    }

    Rows rows()
    {
        Rows found;
        const int count = below(100) < 70 ? 1 : below(3);
        for (int r = 0; r < count; ++r) {
            std::vector<std::pair<std::string, std::string>> properties;
            switch (below(6)) {
                case 0: break;  // parent_id missing
                case 1: properties = {{"parent_id", "P" + text()}, {"parent_id", "second"}}; break;
                case 2: properties = {{"parent_id", ""}}; break;
                case 3: properties = {{"Parent_Id", "P"}}; break;
                default:
                    properties = {{"obj_name", "n"}, {"parent_id", "P" + std::to_string(below(3))}};
                    break;
            }
            found.push_back(row("O" + std::to_string(below(5)), properties));
        }
        return found;
    }

private:
    std::mt19937_64 engine_;
};

// Which code a failed client call of each kind records; searches 1 and 2 belong to the lookup.
std::int32_t codeOf(Call call, std::size_t searchIndex)
{
    switch (call) {
        case Call::Attach: return 2;
        case Call::CheckIn: return 3;
        case Call::Search: return searchIndex < 2 ? 8 : 4;
        default: return -1;
    }
}

bool isFailure(const Outcome& outcome, Call call)
{
    if (outcome.kind != Outcome::Kind::Return) {
        return true;
    }
    return !static_cast<bool>(outcome.result) && !(call == Call::Attach && outcome.result.status == 1000);
}

struct Object {
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> api;
    int session = 0;
    bool attached = false;
};

// One operation on one object, with one outcome scripted for each call it could make.
void step(Context& c, Generator& random, Object& object)
{
    if (random.chance(10)) {
        object.api->sessionKey = "key-" + std::to_string(random.below(4));
    }
    if (random.chance(10)) {
        object.api->schematicId = random.text();
    }
    script().clearOutcomes();
    script().clearCalls();
    const Outcome attach = random.outcome(false);
    const Outcome checkIn = random.outcome(false);
    std::vector<Outcome> searches;
    searches.reserve(4);
    for (int s = 0; s < 4; ++s) {
        searches.push_back(random.outcome(true));
    }
    script().onAttach(attach);
    script().onCheckIn(checkIn);
    for (const Outcome& search : searches) {
        script().onSearch(search);
    }

    const bool checkingIn = random.chance(50);
    std::optional<dorlan::ITVXExternalAPIResult> record;
    std::optional<scripted::ForeignError> foreign;
    bool present = random.chance(50);
    try {
        record.emplace(checkingIn ? object.api->checkInDesign(random.text(), random.chance(50))
                                  : object.api->hasLayoutActuals(present));
    } catch (const scripted::ForeignError& error) {
        foreign = error;
    }

    // The calls made, each paired with the outcome it received.
    std::vector<std::pair<Call, const Outcome*>> made;
    std::size_t searchIndex = 0;
    for (const scripted::RecordedCall& call : script().calls()) {
        REQUIRE_EQ(call.session, object.session);  // no call reaches another object's session
        if (call.call == Call::Attach) {
            made.emplace_back(call.call, &attach);
        } else if (call.call == Call::CheckIn) {
            made.emplace_back(call.call, &checkIn);
        } else if (call.call == Call::Search) {
            REQUIRE(searchIndex < searches.size());
            made.emplace_back(call.call, &searches[searchIndex++]);
        } else {
            REQUIRE(call.call != Call::Construct && call.call != Call::Destruct);
        }
    }

    // Attach is called first, and only while no earlier attach on this object succeeded.
    const bool attachedNow = !made.empty() && made.front().first == Call::Attach;
    VERIFY_EQ(attachedNow, !object.attached);
    for (std::size_t i = 1; i < made.size(); ++i) {
        VERIFY(made[i].first != Call::Attach);
    }
    if (attachedNow && !isFailure(*made.front().second, Call::Attach)) {
        object.attached = true;
    }
    // Checking in makes at most one check-in and no search; the layout query no check-in.
    for (const auto& [call, outcome] : made) {
        VERIFY(call != (checkingIn ? Call::Search : Call::CheckIn));
    }
    VERIFY(script().callsOf(Call::CheckIn).size() <= 1U);
    // No client call follows a failed step.
    for (std::size_t i = 0; i + 1 < made.size(); ++i) {
        VERIFY(!isFailure(*made[i].second, made[i].first));
    }

    const Outcome* last = made.empty() ? nullptr : made.back().second;
    const Call lastCall = made.empty() ? Call::Construct : made.back().first;
    if (foreign) {
        REQUIRE(last != nullptr);
        VERIFY(last->kind == Outcome::Kind::ThrowForeign);
        VERIFY_EQ(foreign->text, last->text);
        return;
    }
    REQUIRE(record.has_value());
    VERIFY_EQ(record->errorTexts, standardTexts());
    if (record->success) {
        VERIFY_EQ(record->errorCode, 0);
        VERIFY_EQ(record->errorMessage, "");
    } else {
        const std::int32_t code = record->errorCode;
        VERIFY(code == 1 || code == 2 || code == 3 || code == 4 || code == 8);
    }
    if (!checkingIn) {
        VERIFY(!present || record->success);  // never present without success
    }
    if (last != nullptr && last->kind == Outcome::Kind::ThrowForeign) {
        fail(c, "a foreign exception did not reach the host");
    } else if (last != nullptr && last->kind == Outcome::Kind::ThrowStandard) {
        VERIFY(failedWith(*record, 1, last->text));
    } else if (last != nullptr && isFailure(*last, lastCall)) {
        // A client failure's message reaches the host unchanged, under the step's code.
        VERIFY(failedWith(*record, codeOf(lastCall, searchIndex - 1), last->result.message));
    }
}

}  // namespace

void randomOperations(Context& c, int objectCount, int callCount)
{
    Generator random(c.seed);
    std::vector<Object> objects;
    objects.reserve(static_cast<std::size_t>(objectCount));
    for (int i = 0; i < objectCount; ++i) {
        objects.push_back({c.plugin.create(), i + 1, false});
    }
    for (int call = 0; call < callCount && c.failures.empty(); ++call) {
        // Each difference line names the call and the starting number that replay it.
        Context one{c.plugin, c.seed, {}, nullptr};
        step(one, random, objects[static_cast<std::size_t>(random.below(objectCount))]);
        for (const std::string& failure : one.failures) {
            fail(c, "call " + std::to_string(call) + " of seed " + std::to_string(c.seed) + ": " + failure);
        }
    }
    std::vector<Object>().swap(objects);  // frees the vector itself too
    if (c.failures.empty()) {
        VERIFY_EQ(script().callsOf(Call::Destruct).size(), static_cast<std::size_t>(objectCount));
    }
}

void addRandomCases(std::vector<Case>& table)
{
    table.push_back(
        {"Random.InvariantsHoldAfterEveryCall", [](Context& c) { randomOperations(c, 40, 4000); }});
}

}  // namespace qelext::conformance

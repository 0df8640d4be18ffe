// Lazy attachment: the first operation attaches, a failed attempt is retried, a success is final,
// and a false result with status 1000 means the session was already open.
#include "CaseSupport.h"

namespace qelext::conformance {

namespace {

// One outcome of the attach call and what the host must see of it. The same row also settles what
// the following operation has to do, through attached.
struct AttachRow {
    const char* name;
    Outcome attach;
    bool attached;  // the object counts as attached afterwards
    // Compared, like message, when attached is false; the rows that attach expect a plain success
    // and leave both at 0 and empty.
    std::int32_t code;
    std::string message;
};

}  // namespace

// Appends the table-driven cases first, then those that need several operations or a foreign
// exception. Across them a false result from attach must come out as code 2 and a standard
// exception as code 1, with the client's text unchanged and its own status dropped: 401 is
// reported as 2.
void addAttachCases(std::vector<Case>& table)
{
    // A vector rather than an array, since a row may be inserted below. Statuses 999 and 1001 sit
    // on either side of 1000, so a range test in place of an exact comparison would fail here.
    std::vector<AttachRow> rows = {
        {"TrueResult", Outcome::ok(), true, 0, ""},
        {"FalseWithStatus1000MeansAlreadyOpen", Outcome::fail(1000, "session already open"), true, 0, ""},
        {"FalseWithOtherStatus", Outcome::fail(401, "unknown session key"), false, 2, "unknown session key"},
        {"FalseWithStatus999", Outcome::fail(999, "nearly"), false, 2, "nearly"},
        {"FalseWithStatus1001", Outcome::fail(1001, "past"), false, 2, "past"},
        {"FalseWithEmptyMessageKeepsItEmpty", Outcome::fail(5, ""), false, 2, ""},
        {"StandardException", Outcome::throwsStandard("connection refused"), false, 1, "connection refused"},
    };
    // A true Result with a status of its own exists only in declarations whose Result has a
    // success flag; in others its truth follows from the status.
    if constexpr (qelext::client::HasSucceeded<TVXExtAPI::Result>::value) {
        // Goes in second place, after TrueResult. Status 7 and the text "welcome" must not reach
        // the host: a true result counts as success whatever else it carries.
        rows.insert(rows.begin() + 1,
                    {"TrueResultWithAMessageAndStatus",
                     Outcome{Outcome::Kind::Return, qelext::client::makeResult(7, "welcome", true), {}, ""},
                     true, 0, ""});
    }
    // The outcome decides the record and whether the next operation attaches again.
    for (const AttachRow& r : rows) {
        // The row is captured by value, because rows is a local that is gone once this function
        // returns.
        table.push_back(
            {std::string("Attach.") + r.name, [r](Context& c) {
                 Host host(c);
                 script().onAttach(r.attach);
                 const auto first = host.checkIn();
                 if (r.attached) {
                     VERIFY(succeeded(first));
                     VERIFY_EQ(callsSinceConstruction(), (std::vector<Call>{Call::Attach, Call::CheckIn}));
                 } else {
                     VERIFY(failedWith(first, r.code, r.message));
                     // A failed attach is the end of the operation: no check-in follows.
                     VERIFY_EQ(callsSinceConstruction(), std::vector<Call>{Call::Attach});
                 }

                 // Without this the second comparison would also see the calls of the first
                 // operation. What remains is a lone CheckIn for an attached object, or Attach and
                 // CheckIn for one that has to try again.
                 script().clearCalls();
                 VERIFY(succeeded(host.checkIn()));
                 const std::vector<Call> next = r.attached ? std::vector<Call>{Call::CheckIn}
                                                           : std::vector<Call>{Call::Attach, Call::CheckIn};
                 VERIFY_EQ(callsSinceConstruction(), next);
             }});
    }

    // Four operations, three attempts: a false result, an exception, then a success. The key
    // changes before each operation, so a key cached at construction or at the first attempt would
    // show in the recorded calls.
    table.push_back({"Attach.HandsTheCurrentKeyToEachAttemptUntilOneSucceeds", [](Context& c) {
                         Host host(c);
                         host.api->sessionKey = "";
                         script().onAttach(Outcome::fail(401, "no key"));
                         VERIFY(failedWith(host.checkIn(), 2, "no key"));
                         host.api->sessionKey = "second";
                         script().onAttach(Outcome::throwsStandard("timeout"));
                         const auto layout = host.layoutActuals();
                         VERIFY(failedWith(layout.record, 1, "timeout"));
                         VERIFY_EQ(layout.present, false);
                         host.api->sessionKey = "third";
                         VERIFY(succeeded(host.checkIn()));
                         // The object is attached by now, so this key must never appear among the
                         // attach calls.
                         host.api->sessionKey = "fourth";
                         VERIFY(succeeded(host.checkIn()));

                         const auto attaches = script().callsOf(Call::Attach);
                         // The count comes first because the checks below index the first three
                         // entries.
                         REQUIRE_EQ(attaches.size(), 3U);
                         VERIFY_EQ(attaches[0].sessionKey, "");
                         VERIFY_EQ(attaches[1].sessionKey, "second");
                         VERIFY_EQ(attaches[2].sessionKey, "third");
                     }});

    // The query's own result is left aside; what counts is that a single attach is made and that
    // it precedes every other client call.
    table.push_back({"Attach.LayoutQueryOnAFreshObjectAttachesOnceThoughTheLookupAsksAgain", [](Context& c) {
                         Host host(c);
                         scriptLookup();
                         host.layoutActuals();
                         VERIFY_EQ(script().callsOf(Call::Attach).size(), 1U);
                         // front() on an empty vector is undefined, so the list must be known to
                         // hold something.
                         REQUIRE(!callsSinceConstruction().empty());
                         VERIFY_EQ(callsSinceConstruction().front(), Call::Attach);
                     }});

    // Both ways of failing after the attach are tried on one object, a false result from the
    // check-in and an exception from the search. Neither may reset the attached state, hence one
    // attach over two operations.
    table.push_back({"Attach.FailedClientCallAfterAttachingLeavesTheObjectAttached", [](Context& c) {
                         Host host(c);
                         script().onCheckIn(Outcome::fail(3, "locked"));
                         VERIFY(failedWith(host.checkIn(), 3, "locked"));
                         script().onSearch(Outcome::throwsStandard("lost"));
                         VERIFY(failedWith(host.layoutActuals().record, 1, "lost"));
                         VERIFY_EQ(script().callsOf(Call::Attach).size(), 1U);
                     }});

    table.push_back(
        {"Attach.ForeignExceptionFromAttachReachesTheHostAndTheNextOperationTriesAgain", [](Context& c) {
             Host host(c);
             script().onAttach(Outcome::throwsForeign("vendor"));
             try {
                 host.checkIn();
                 // Reached only when no exception came out of the check-in, which would otherwise
                 // pass unnoticed.
                 fail(c, "checkInDesign returned normally instead of passing the exception on");
             } catch (const scripted::ForeignError& error) {
                 VERIFY_EQ(error.text, "vendor");
             }
             VERIFY(succeeded(host.checkIn()));
             // The attempt that threw and the one that succeeded: an object marked as attached
             // before the call returned would show 1.
             VERIFY_EQ(script().callsOf(Call::Attach).size(), 2U);
         }});
}

}  // namespace qelext::conformance

// Texts of any size and content pass between host, plug-in and client as they are, and the
// session key goes to the attach call alone.
#include "CaseSupport.h"

namespace qelext::conformance {

namespace {

// Turns each awkward text into two cases, one for each direction. The first sends the text in
// through the host's properties and the check-in argument, then compares it with the calls the
// scripted client recorded; the second has the client fail with the text as its message and
// expects it back in the host's record. A last case searches the recorded calls for the session
// key.
struct OddText {
    const char* name;
    std::string text;
};

}  // namespace

void addTextCases(std::vector<Case>& table)
{
    // The explicit length of 4 keeps the bytes from the first NUL on; built from the pointer
    // alone, that string would end after "a".
    const OddText rows[] = {
        {"Empty", ""},
        {"OneMebibyte", std::string(1 << 20, 'x')},
        {"EmbeddedNul", std::string("a\0b\0", 4)},
        {"InvalidUtf8", std::string("\xC3\x28\xFF\xFE", 4)},
        {"SqlMetacharacters", "x'; DROP TABLE objects; --"},
    };
    for (const OddText& r : rows) {
        // The lambdas capture r by value because rows is gone once this function returns. The name
        // is joined from parts, as in Texts.EmptyReachTheClientUnchanged.
        table.push_back(
            {std::string("Texts.") + r.name + "ReachTheClientUnchanged", [r](Context& c) {
                 Host host(c);
                 host.api->sessionKey = r.text;
                 host.api->schematicId = r.text;
                 VERIFY(succeeded(host.checkIn(r.text, true)));
                 // No lookup is scripted, so this call ends in failure 1, but its search is still
                 // recorded and is examined below.
                 VERIFY(failedWith(host.layoutActuals().record, 1,
                                   "There is no schematic container associated to current schematic"));

                 const auto attaches = script().callsOf(Call::Attach);
                 // One attach serves both host calls. The count is checked before the first
                 // element is read.
                 REQUIRE_EQ(attaches.size(), 1U);
                 VERIFY(attaches[0].sessionKey == r.text);
                 const auto checkIns = script().callsOf(Call::CheckIn);
                 REQUIRE_EQ(checkIns.size(), 1U);
                 VERIFY(checkIns[0].objectId == r.text);
                 VERIFY(checkIns[0].comment == r.text);
                 const auto searches = script().callsOf(Call::Search);
                 REQUIRE_EQ(searches.size(), 1U);
                 REQUIRE(!searches[0].restrictions.empty());
                 VERIFY(searches[0].restrictions[0].value == r.text);
             }});
        table.push_back(
            {std::string("Texts.") + r.name + "ClientMessageReachesTheHostUnchanged", [r](Context& c) {
                 Host host(c);
                 // The failed attach surfaces through the check-in: the client's code 1 becomes 2,
                 // while the message stays as it was.
                 script().onAttach(Outcome::fail(1, r.text));
                 VERIFY(failedWith(host.checkIn(), 2, r.text));
             }});
    }

    table.push_back({"Texts.KeyIsReadOnlyByTheAttachCall", [](Context& c) {
                         Host host(c);
                         host.api->sessionKey = "secret-key-never-copied";
                         scriptLookup();
                         VERIFY(succeeded(host.checkIn()));
                         // The result is left unchecked, since only the client calls it causes
                         // matter here.
                         host.layoutActuals();
                         for (const scripted::RecordedCall& recorded : script().calls()) {
                             if (recorded.call == Call::Attach) {
                                 continue;
                             }
                             // Looking for a fragment also finds a key embedded in a longer text
                             // or cut off after its first word.
                             VERIFY(recorded.objectId.find("secret") == std::string::npos);
                             VERIFY(recorded.comment.find("secret") == std::string::npos);
                             for (const auto& restriction : recorded.restrictions) {
                                 VERIFY(restriction.value.find("secret") == std::string::npos);
                             }
                         }
                     }});
}

}  // namespace qelext::conformance

// InitExtAPI and the interface object's life, seen from a host.
#include <stdexcept>

#include "CaseSupport.h"

namespace qelext::conformance {

// Appends the cases on creating and deleting the interface object. Each case drives the plug-in
// through its context and then reads what the scripted client recorded. Several compare the size
// of the whole record, so they rely on it being empty when the case starts.
void addEntryCases(std::vector<Case>& table)
{
    table.push_back({"Entry.ExportsInitExtAPIUnderItsPlainName", [](Context& c) {
                         VERIFY(c.plugin.exports("InitExtAPI"));
                         // The two names refused are decorated forms: the 32-bit stdcall one,
                         // whose suffix counts four bytes of arguments, and the Itanium C++
                         // mangling. A host that looks up the plain name would find neither.
                         VERIFY(!c.plugin.exports("_InitExtAPI@4"));
                         VERIFY(!c.plugin.exports("_Z10InitExtAPIPPN6dorlan24ITVXExternalAPIInterfaceE"));
                     }});

    table.push_back({"Entry.NullVariableReceivesAFreshObjectWithEmptyTexts", [](Context& c) {
                         dorlan::ITVXExternalAPIInterface* api = nullptr;
                         c.plugin.initExtAPI()(&api);
                         REQUIRE(api != nullptr);
                         // Takes ownership before the remaining checks, so that the object is
                         // freed however the case ends.
                         std::unique_ptr<dorlan::ITVXExternalAPIInterface> owner(api);
                         VERIFY_EQ(api->sessionKey, "");
                         VERIFY_EQ(api->schematicId, "");
                         // Creating the object must not attach: the attach belongs to the first
                         // operation.
                         VERIFY_EQ(callsSinceConstruction(), std::vector<Call>{});
                         VERIFY_EQ(script().callsOf(Call::Construct).size(), 1U);
                     }});

    table.push_back({"Entry.NonNullVariableIsLeftAlone", [](Context& c) {
                         int unrelated = 0;
                         // The address of an int stands in for an object the host already holds.
                         // It may only be compared, since using it as an interface would be
                         // undefined.
                         auto* sentinel = reinterpret_cast<dorlan::ITVXExternalAPIInterface*>(&unrelated);
                         dorlan::ITVXExternalAPIInterface* api = sentinel;
                         c.plugin.initExtAPI()(&api);
                         VERIFY(api == sentinel);
                         // No construction either: the variable has to be tested before a session
                         // is made.
                         VERIFY_EQ(script().calls().size(), 0U);
                     }});

    table.push_back({"Entry.NullArgumentIsIgnored", [](Context& c) {
                         c.plugin.initExtAPI()(nullptr);
                         VERIFY_EQ(script().calls().size(), 0U);
                     }});

    table.push_back({"Entry.TwoCallsYieldTwoObjectsWithTheirOwnSessions", [](Context& c) {
                         auto first = c.plugin.create();
                         auto second = c.plugin.create();
                         VERIFY(first.get() != second.get());
                         first->sessionKey = "first";
                         second->sessionKey = "second";
                         first->schematicId = "A";
                         second->schematicId = "B";
                         // The second object goes first, so its attach is recorded first under
                         // session 2, and session 1 follows. A session or key shared between the
                         // objects would break this crosswise order.
                         VERIFY(succeeded(second->checkInDesign("", false)));
                         VERIFY(succeeded(first->checkInDesign("", false)));

                         const auto attaches = script().callsOf(Call::Attach);
                         REQUIRE_EQ(attaches.size(), 2U);
                         VERIFY_EQ(attaches[0].session, 2);
                         VERIFY_EQ(attaches[0].sessionKey, "second");
                         VERIFY_EQ(attaches[1].session, 1);
                         VERIFY_EQ(attaches[1].sessionKey, "first");
                         const auto checkIns = script().callsOf(Call::CheckIn);
                         REQUIRE_EQ(checkIns.size(), 2U);
                         VERIFY_EQ(checkIns[0].objectId, "B");
                         VERIFY_EQ(checkIns[1].objectId, "A");
                     }});

    table.push_back(
        {"Entry.StandardExceptionFromTheSessionConstructorReachesTheHostWithTheVariableNull", [](Context& c) {
             // Has to be scripted before InitExtAPI is called, because the session is constructed
             // inside that call.
             script().onConstruct(Outcome::throwsStandard("no licence"));
             dorlan::ITVXExternalAPIInterface* api = nullptr;
             try {
                 c.plugin.initExtAPI()(&api);
                 fail(c, "InitExtAPI returned normally instead of passing the exception on");
             } catch (const std::runtime_error& error) {
                 VERIFY_EQ(std::string(error.what()), "no licence");
             }
             VERIFY(api == nullptr);
             // A constructor that throws leaves no object behind, so no destructor may run for the
             // session.
             VERIFY_EQ(script().callsOf(Call::Destruct).size(), 0U);
         }});

    table.push_back({"Entry.ForeignExceptionFromTheSessionConstructorReachesTheHostAsThrown", [](Context& c) {
                         script().onConstruct(Outcome::throwsForeign("vendor failure"));
                         dorlan::ITVXExternalAPIInterface* api = nullptr;
                         try {
                             c.plugin.initExtAPI()(&api);
                             fail(c, "InitExtAPI returned normally instead of passing the exception on");
                         } catch (const scripted::ForeignError& error) {
                             // The type is caught exactly and its text compared, so an exception
                             // translated into a standard one on the way would not match this
                             // handler.
                             VERIFY_EQ(error.text, "vendor failure");
                         }
                         VERIFY(api == nullptr);
                     }});

    table.push_back(
        {"Entry.DeletingAnUnattachedObjectDestroysItsSessionOnceAndCallsNothingElse", [](Context& c) {
             auto api = c.plugin.create();
             api.reset();
             const auto& calls = script().calls();
             REQUIRE_EQ(calls.size(), 2U);
             VERIFY_EQ(calls[0].call, Call::Construct);
             VERIFY_EQ(calls[1].call, Call::Destruct);
             // Matching session numbers show that the session destroyed is the one this object
             // constructed.
             VERIFY_EQ(calls[1].session, calls[0].session);
         }});

    table.push_back({"Entry.DeletingAnAttachedObjectMakesNoDetachCall", [](Context& c) {
                         auto api = c.plugin.create();
                         VERIFY(succeeded(api->checkInDesign("", false)));
                         api.reset();
                         // The comparison is of the whole list, so any further client call between
                         // the check-in and the destruction would show.
                         VERIFY_EQ(callsSinceConstruction(),
                                   (std::vector<Call>{Call::Attach, Call::CheckIn, Call::Destruct}));
                     }});

    // The plug-in's deleting destructor frees the object with the plug-in's own deallocation, after
    // destroying the session while both texts still hold what the host put there.
    table.push_back({"Entry.SessionIsDestroyedWhileBothTextsAreStillAlive", [](Context& c) {
                         auto api = c.plugin.create();
                         // A hundred characters exceed what the common standard libraries keep
                         // inside the string object, so the text lives in memory that the string's
                         // destructor would free.
                         api->sessionKey = std::string(100, 'k');
                         api->schematicId = std::string(100, 's');
                         std::string seenKey;
                         std::string seenId;
                         // The hook needs a plain pointer: unique_ptr's reset sets its own pointer
                         // to null before it deletes the object, so reading through api in the
                         // hook would dereference null.
                         dorlan::ITVXExternalAPIInterface* raw = api.get();
                         script().onDestroy = [&] {
                             seenKey = raw->sessionKey;
                             seenId = raw->schematicId;
                         };
                         api.reset();
                         // The hook refers to locals of this case, so it is cleared before they go
                         // out of scope and before a check can end the case.
                         script().onDestroy = nullptr;
                         VERIFY_EQ(seenKey, std::string(100, 'k'));
                         VERIFY_EQ(seenId, std::string(100, 's'));
                     }});
}

}  // namespace qelext::conformance

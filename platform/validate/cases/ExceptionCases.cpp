// An exception outside the std::exception family, thrown by the client at any step of either
// operation, reaches the host as it was thrown: no handler of the plug-in takes it, and the
// object stays usable.
#include "CaseSupport.h"

namespace qelext::conformance {

namespace {

struct ForeignRow {
    const char* name;
    bool checkIn;               // the operation: checkInDesign, else hasLayoutActuals
    bool attachThrows;          // else the attach succeeds
    std::size_t searchesFirst;  // searches that answer before the throwing one (layout only)
};

}  // namespace

void addExceptionCases(std::vector<Case>& table)
{
    const ForeignRow rows[] = {
        {"CheckInAttach", true, true, 0},   {"CheckIn", true, false, 0},
        {"LayoutAttach", false, true, 0},   {"ContainerSearch", false, false, 0},
        {"ProjectSearch", false, false, 1}, {"LayoutSearch", false, false, 2},
        {"ActualsSearch", false, false, 3},
    };
    for (const ForeignRow& r : rows) {
        table.push_back({std::string("Foreign.") + r.name + "ReachesTheHostUnchanged", [r](Context& c) {
                             Host host(c);
                             const std::string text = std::string("vendor failure in ") + r.name;
                             if (r.attachThrows) {
                                 script().onAttach(Outcome::throwsForeign(text));
                             } else if (r.checkIn) {
                                 script().onCheckIn(Outcome::throwsForeign(text));
                             } else {
                                 const Rows answers[] = {
                                     one(kSchematic, kContainer), one(kContainer, kProject), {row(kLayout)}};
                                 for (std::size_t i = 0; i < r.searchesFirst; ++i) {
                                     script().onSearch(Outcome::found(answers[i]));
                                 }
                                 script().onSearch(Outcome::throwsForeign(text));
                             }
                             bool present = true;
                             try {
                                 if (r.checkIn) {
                                     host.api->checkInDesign("comment", false);
                                 } else {
                                     host.api->hasLayoutActuals(present);
                                 }
                                 fail(c,
                                      "the operation returned normally instead of passing the exception on");
                             } catch (const scripted::ForeignError& error) {
                                 VERIFY_EQ(error.text, text);
                             }
                             if (!r.checkIn) {
                                 VERIFY_EQ(present, false);
                                 VERIFY_EQ(script().callsOf(Call::Search).size(),
                                           r.attachThrows ? 0U : r.searchesFirst + 1);
                             }
                             // The object answers the next call, attached once if the attach had succeeded.
                             script().clearOutcomes();
                             scriptLookup();
                             VERIFY(succeeded(host.layoutActuals().record));
                             VERIFY_EQ(script().callsOf(Call::Attach).size(), r.attachThrows ? 2U : 1U);
                         }});
    }
}

}  // namespace qelext::conformance

// The binary contract as a host compiled against the declarations of include/ meets it: where the
// members sit, and which slot of the table of virtual functions does what. The slots are called
// by number, the way the ABI of this build calls them, so that an operation in another slot than
// a host expects shows as a wrong answer (or a crash) here.
#include <cstddef>

#include "CaseSupport.h"

namespace qelext::conformance {

namespace {

template <typename Object, typename Member>
std::ptrdiff_t offsetOf(const Object& object, const Member& member)
{
    return reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&object);
}

using dorlan::ITVXExternalAPIResult;

#if defined(_MSC_VER)
// Microsoft's ABI for x86 makes member functions __thiscall: the object in ecx, then on the stack
// the address of a by-value result and the arguments, popped by the callee. A __fastcall function
// whose second parameter (edx) goes unused is called the same way.
#define QELEXT_SLOT_CALL __fastcall
#define QELEXT_SLOT_SELF void *self, void * /*edx*/
#define QELEXT_SLOT_ARGS(self) self, nullptr
using CheckInSlot = void(QELEXT_SLOT_CALL*)(QELEXT_SLOT_SELF, ITVXExternalAPIResult* result,
                                            const std::string* text, bool flag);
using LayoutSlot = void(QELEXT_SLOT_CALL*)(QELEXT_SLOT_SELF, ITVXExternalAPIResult* result, bool* present);
#elif defined(_WIN32)
// GCC's __thiscall for x86 Windows passes the address of a by-value result in ecx and the object
// first on the stack, before the arguments; the callee pops the stack.
#define QELEXT_SLOT_CALL __attribute__((fastcall))
#define QELEXT_SLOT_SELF void *self, void * /*edx*/
#define QELEXT_SLOT_ARGS(self) self, nullptr
using CheckInSlot = void(QELEXT_SLOT_CALL*)(ITVXExternalAPIResult* result, void* /*edx*/, void* self,
                                            const std::string* text, bool flag);
using LayoutSlot = void(QELEXT_SLOT_CALL*)(ITVXExternalAPIResult* result, void* /*edx*/, void* self,
                                           bool* present);
#elif defined(__x86_64__)
// The Itanium ABI on x86-64 passes the address of a by-value result before the object.
using CheckInSlot = void (*)(ITVXExternalAPIResult* result, void* self, const std::string* text, bool flag);
using LayoutSlot = void (*)(ITVXExternalAPIResult* result, void* self, bool* present);
#else
// cppcheck-suppress preprocessorErrorDirective ; it knows none of the compilers' own macros
#error "The slots are called by number only under the ABIs of the x86 Windows and x86-64 Linux builds."
#endif

#if defined(_MSC_VER)
// Microsoft's ABI gives a virtual destructor one slot, the deleting destructor, which takes a flag
// asking for the memory to be freed.
constexpr std::size_t kDestructorSlots = 1;
using DeletingDestructorSlot = void*(QELEXT_SLOT_CALL*)(QELEXT_SLOT_SELF, unsigned int flags);
#define QELEXT_DELETE_THROUGH(slot, self) \
    reinterpret_cast<DeletingDestructorSlot>(slot)(QELEXT_SLOT_ARGS(self), 1)
#else
// The Itanium ABI gives it two: the complete-object destructor, then the deleting one.
constexpr std::size_t kDestructorSlots = 2;
#if defined(_WIN32)
using DeletingDestructorSlot = void(QELEXT_SLOT_CALL*)(QELEXT_SLOT_SELF);
#define QELEXT_DELETE_THROUGH(slot, self) \
    reinterpret_cast<DeletingDestructorSlot>(slot)(QELEXT_SLOT_ARGS(self))
#else
using DeletingDestructorSlot = void (*)(void* self);
#define QELEXT_DELETE_THROUGH(slot, self) reinterpret_cast<DeletingDestructorSlot>(slot)(self)
#endif
#endif

void callCheckIn(void* slot, void* self, ITVXExternalAPIResult* result, const std::string& text, bool flag)
{
#if defined(_MSC_VER)
    reinterpret_cast<CheckInSlot>(slot)(QELEXT_SLOT_ARGS(self), result, &text, flag);
#elif defined(_WIN32)
    reinterpret_cast<CheckInSlot>(slot)(result, nullptr, self, &text, flag);
#else
    reinterpret_cast<CheckInSlot>(slot)(result, self, &text, flag);
#endif
}

void callLayout(void* slot, void* self, ITVXExternalAPIResult* result, bool& present)
{
#if defined(_MSC_VER)
    reinterpret_cast<LayoutSlot>(slot)(QELEXT_SLOT_ARGS(self), result, &present);
#elif defined(_WIN32)
    reinterpret_cast<LayoutSlot>(slot)(result, nullptr, self, &present);
#else
    reinterpret_cast<LayoutSlot>(slot)(result, self, &present);
#endif
}

// Room for a record that a slot constructs; the case destroys it.
struct RecordSpace {
    alignas(ITVXExternalAPIResult) unsigned char bytes[sizeof(ITVXExternalAPIResult)];
    ITVXExternalAPIResult* get() { return reinterpret_cast<ITVXExternalAPIResult*>(bytes); }
};

}  // namespace

void addContractCases(std::vector<Case>& table)
{
    table.push_back(
        {"Contract.InterfaceMembersFollowTheTableOfVirtualFunctionsInDeclarationOrder", [](Context& c) {
             const auto api = c.plugin.create();
             VERIFY_EQ(offsetOf(*api, api->sessionKey), static_cast<std::ptrdiff_t>(sizeof(void*)));
             VERIFY_EQ(offsetOf(*api, api->schematicId),
                       static_cast<std::ptrdiff_t>(sizeof(void*) + sizeof(std::string)));
         }});

    table.push_back(
        {"Contract.RecordMembersFollowTheTableOfVirtualFunctionsInDeclarationOrder", [](Context& c) {
             Host host(c);
             const ITVXExternalAPIResult record = host.checkIn();
             VERIFY_EQ(offsetOf(record, record.success), static_cast<std::ptrdiff_t>(sizeof(void*)));
             VERIFY(offsetOf(record, record.success) < offsetOf(record, record.errorCode));
             VERIFY(offsetOf(record, record.errorCode) < offsetOf(record, record.errorMessage));
             VERIFY(offsetOf(record, record.errorMessage) < offsetOf(record, record.errorTexts));
         }});

    table.push_back({"Contract.SlotsHoldTheDestructorThenCheckInDesignThenHasLayoutActuals", [](Context& c) {
                         Host host(c);
                         void* const* slots = *reinterpret_cast<void* const* const*>(host.api.get());

                         RecordSpace space;
                         const std::string text = "through the check-in slot";
                         callCheckIn(slots[kDestructorSlots], host.api.get(), space.get(), text, true);
                         VERIFY(succeeded(*space.get()));
                         space.get()->~ITVXExternalAPIResult();
                         const auto checkIns = script().callsOf(Call::CheckIn);
                         REQUIRE_EQ(checkIns.size(), 1U);
                         VERIFY_EQ(checkIns[0].comment, text);
                         VERIFY_EQ(checkIns[0].keepCheckedOut, true);

                         scriptLookup();
                         bool present = true;
                         callLayout(slots[kDestructorSlots + 1], host.api.get(), space.get(), present);
                         VERIFY(succeeded(*space.get()));
                         space.get()->~ITVXExternalAPIResult();
                         VERIFY_EQ(present, false);
                         VERIFY_EQ(script().callsOf(Call::Search).size(), 3U);

                         QELEXT_DELETE_THROUGH(slots[kDestructorSlots - 1], host.api.release());
                         VERIFY_EQ(script().callsOf(Call::Destruct).size(), 1U);
                     }});
}

}  // namespace qelext::conformance

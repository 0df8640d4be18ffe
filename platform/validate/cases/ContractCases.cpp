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

using Record = dorlan::ITVXExternalAPIResult;

// For each ABI: how many slots the virtual destructor takes, and the two operations and the
// deleting destructor called through a slot as a host compiled for that ABI calls them.
#if defined(_MSC_VER) && defined(_M_X64)
// Microsoft's ABI for x86-64: one destructor slot, the deleting destructor with its flag. A member
// function takes the object first and the address of a by-value result second, in registers, as a
// plain function does its first two arguments.
constexpr std::size_t kDestructorSlots = 1;

void callCheckIn(void* slot, void* self, Record* result, const std::string& text, bool flag)
{
    using Slot = void (*)(void* self, Record* result, const std::string* text, bool flag);
    reinterpret_cast<Slot>(slot)(self, result, &text, flag);
}

void callLayout(void* slot, void* self, Record* result, bool& present)
{
    using Slot = void (*)(void* self, Record* result, bool* present);
    reinterpret_cast<Slot>(slot)(self, result, &present);
}

void deleteThrough(void* slot, void* self)
{
    using Slot = void* (*)(void* self, unsigned int flags);
    reinterpret_cast<Slot>(slot)(self, 1);
}
#elif defined(_MSC_VER) && defined(_M_IX86)
// Microsoft's ABI for x86: one destructor slot, the deleting destructor, which takes a flag asking
// for the memory to be freed. Member functions are __thiscall: the object in ecx, then on the stack
// the address of a by-value result and the arguments, popped by the callee. A __fastcall function
// whose second parameter (edx) goes unused is called the same way.
constexpr std::size_t kDestructorSlots = 1;

void callCheckIn(void* slot, void* self, Record* result, const std::string& text, bool flag)
{
    using Slot = void(__fastcall*)(void* self, void* edx, Record* result, const std::string* text, bool flag);
    reinterpret_cast<Slot>(slot)(self, nullptr, result, &text, flag);
}

void callLayout(void* slot, void* self, Record* result, bool& present)
{
    using Slot = void(__fastcall*)(void* self, void* edx, Record* result, bool* present);
    reinterpret_cast<Slot>(slot)(self, nullptr, result, &present);
}

void deleteThrough(void* slot, void* self)
{
    using Slot = void*(__fastcall*)(void* self, void* edx, unsigned int flags);
    reinterpret_cast<Slot>(slot)(self, nullptr, 1);
}
#elif defined(_WIN32) && defined(__i386__)
// The Itanium ABI as GCC builds it for x86 Windows: two destructor slots, the complete-object
// destructor then the deleting one. Its __thiscall passes the address of a by-value result in ecx
// and the object first on the stack, before the arguments; the callee pops the stack.
constexpr std::size_t kDestructorSlots = 2;

void callCheckIn(void* slot, void* self, Record* result, const std::string& text, bool flag)
{
    using Slot =
        void(__fastcall*)(Record * result, void* edx, void* self, const std::string* text, bool flag);
    reinterpret_cast<Slot>(slot)(result, nullptr, self, &text, flag);
}

void callLayout(void* slot, void* self, Record* result, bool& present)
{
    using Slot = void(__fastcall*)(Record * result, void* edx, void* self, bool* present);
    reinterpret_cast<Slot>(slot)(result, nullptr, self, &present);
}

void deleteThrough(void* slot, void* self)
{
    using Slot = void(__fastcall*)(void* self, void* edx);
    reinterpret_cast<Slot>(slot)(self, nullptr);
}
#elif defined(__x86_64__)
// The Itanium ABI on x86-64, as GCC builds it for Linux and for Windows (each in its system's
// calling convention, which a plain function pointer also takes): two destructor slots; the
// address of a by-value result comes before the object.
constexpr std::size_t kDestructorSlots = 2;

void callCheckIn(void* slot, void* self, Record* result, const std::string& text, bool flag)
{
    using Slot = void (*)(Record * result, void* self, const std::string* text, bool flag);
    reinterpret_cast<Slot>(slot)(result, self, &text, flag);
}

void callLayout(void* slot, void* self, Record* result, bool& present)
{
    using Slot = void (*)(Record * result, void* self, bool* present);
    reinterpret_cast<Slot>(slot)(result, self, &present);
}

void deleteThrough(void* slot, void* self)
{
    using Slot = void (*)(void* self);
    reinterpret_cast<Slot>(slot)(self);
}
#else
// cppcheck-suppress preprocessorErrorDirective ; it knows none of the compilers' own macros
#error "The slots are called by number only under the ABIs of the x86 and x86-64 builds."
#endif

// Room for a record that a slot constructs; the case destroys it.
struct RecordSpace {
    alignas(Record) unsigned char bytes[sizeof(Record)];
    Record* get() { return reinterpret_cast<Record*>(bytes); }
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
             const Record record = host.checkIn();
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
                         space.get()->~Record();
                         const auto checkIns = script().callsOf(Call::CheckIn);
                         REQUIRE_EQ(checkIns.size(), 1U);
                         VERIFY_EQ(checkIns[0].comment, text);
                         VERIFY_EQ(checkIns[0].keepCheckedOut, true);

                         scriptLookup();
                         bool present = true;
                         callLayout(slots[kDestructorSlots + 1], host.api.get(), space.get(), present);
                         VERIFY(succeeded(*space.get()));
                         space.get()->~Record();
                         VERIFY_EQ(present, false);
                         VERIFY_EQ(script().callsOf(Call::Search).size(), 3U);

                         deleteThrough(slots[kDestructorSlots - 1], host.api.release());
                         VERIFY_EQ(script().callsOf(Call::Destruct).size(), 1U);
                     }});
}

}  // namespace qelext::conformance

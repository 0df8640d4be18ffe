// The binary contract with the host: the interface's slot order and its members' order, as a
// host compiled against these declarations lays them out.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "HostFixture.h"

namespace qelext_test {
namespace {

using dorlan::ITVXExternalAPIInterface;
using dorlan::ITVXExternalAPIResult;

static_assert(std::is_abstract_v<ITVXExternalAPIInterface>);
static_assert(std::has_virtual_destructor_v<ITVXExternalAPIInterface>);
static_assert(std::has_virtual_destructor_v<ITVXExternalAPIResult>);
static_assert(!std::is_copy_constructible_v<ITVXExternalAPIInterface>);
static_assert(std::is_same_v<decltype(ITVXExternalAPIResult::errorCode), std::int32_t>);
static_assert(std::is_same_v<decltype(ITVXExternalAPIResult::errorTexts)::key_type, std::uint32_t>);

template <typename Object, typename Member>
std::ptrdiff_t offsetOf(const Object& object, const Member& member)
{
    return reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&object);
}

TEST(Contract, InterfaceMembersFollowTheTableOfVirtualFunctionsInDeclarationOrder)
{
    const auto api = plugin().create();
    EXPECT_EQ(offsetOf(*api, api->sessionKey), static_cast<std::ptrdiff_t>(sizeof(void*)));
    EXPECT_EQ(offsetOf(*api, api->schematicId),
              static_cast<std::ptrdiff_t>(sizeof(void*) + sizeof(std::string)));
}

TEST(Contract, RecordMembersFollowTheTableOfVirtualFunctionsInDeclarationOrder)
{
    const ITVXExternalAPIResult record;
    EXPECT_EQ(offsetOf(record, record.success), static_cast<std::ptrdiff_t>(sizeof(void*)));
    EXPECT_LT(offsetOf(record, record.success), offsetOf(record, record.errorCode));
    EXPECT_LT(offsetOf(record, record.errorCode), offsetOf(record, record.errorMessage));
    EXPECT_LT(offsetOf(record, record.errorMessage), offsetOf(record, record.errorTexts));
}

#if defined(__GNUC__)
// Under the Itanium C++ ABI (GCC on Linux and MinGW) a pointer to a virtual member function holds
// 1 + the byte offset of its slot, and a virtual destructor fills the first two slots.
template <typename Method>
std::ptrdiff_t slotOf(Method method)
{
    std::ptrdiff_t words[2];
    static_assert(sizeof(method) == sizeof(words));
    std::memcpy(words, &method, sizeof(words));
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(Contract, OperationsSitInTheSlotsAfterTheDestructor)
{
    EXPECT_EQ(slotOf(&ITVXExternalAPIInterface::checkInDesign), 2);
    EXPECT_EQ(slotOf(&ITVXExternalAPIInterface::hasLayoutActuals), 3);
}
#endif

#if defined(_MSC_VER) && defined(_M_IX86)
// What a host built with Microsoft's compiler and runtime for x86 lays out; a plug-in built
// against other standard-library headers would misread every text and table that crosses.
static_assert(sizeof(std::string) == 24);
static_assert(sizeof(std::vector<std::string>) == 12);
static_assert(sizeof(std::map<std::uint32_t, std::string>) == 8);
static_assert(sizeof(std::exception) == 12);
static_assert(sizeof(std::time_t) == 8);

// Under Microsoft's ABI a virtual destructor fills one slot (the deleting destructor, taking a
// flag that asks for the memory to be freed) and member functions are __thiscall: the object in
// ecx, then on the stack the address of a by-value result, then the arguments, popped by the
// callee. A __fastcall function whose second parameter (edx) goes unused is called the same way,
// and compilers accept it outside a class; each slot of the plug-in's table is called so here.
using CheckInSlot = void(__fastcall*)(void* self, void* unused, ITVXExternalAPIResult* result,
                                      const std::string* text, bool flag);
using LayoutSlot = void(__fastcall*)(void* self, void* unused, ITVXExternalAPIResult* result, bool* present);
using DeletingDestructorSlot = void*(__fastcall*)(void* self, void* unused, unsigned int flags);

TEST(Contract, MicrosoftTableHoldsOneDestructorSlotThenCheckInThenLayoutActuals)
{
    script().reset();
    auto api = plugin().create();
    api->sessionKey = kSessionKey;
    api->schematicId = kSchematic;
    void* const* table = *reinterpret_cast<void* const* const*>(api.get());

    alignas(ITVXExternalAPIResult) unsigned char storage[sizeof(ITVXExternalAPIResult)];
    auto* result = reinterpret_cast<ITVXExternalAPIResult*>(storage);
    const std::string text = "through slot 1";
    reinterpret_cast<CheckInSlot>(table[1])(api.get(), nullptr, result, &text, true);
    EXPECT_TRUE(succeeded(*result));
    result->~ITVXExternalAPIResult();
    const auto checkIns = script().callsOf(Call::CheckIn);
    ASSERT_EQ(checkIns.size(), 1U);
    EXPECT_EQ(checkIns[0].comment, text);
    EXPECT_TRUE(checkIns[0].keepCheckedOut);

    scriptLookup();
    bool present = true;
    reinterpret_cast<LayoutSlot>(table[2])(api.get(), nullptr, result, &present);
    EXPECT_TRUE(succeeded(*result));
    result->~ITVXExternalAPIResult();
    EXPECT_FALSE(present);
    EXPECT_EQ(script().callsOf(Call::Search).size(), 3U);

    reinterpret_cast<DeletingDestructorSlot>(table[0])(api.release(), nullptr, 1);
    EXPECT_EQ(script().callsOf(Call::Destruct).size(), 1U);
}
#endif

}  // namespace
}  // namespace qelext_test

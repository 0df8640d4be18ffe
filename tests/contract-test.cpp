// The binary contract with the host: the interface's slot order and its members' order, as a
// host compiled against these declarations lays them out.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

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

}  // namespace
}  // namespace qelext_test

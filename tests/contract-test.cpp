// The binary contract with the host as the declarations fix it at compile time: the types, the
// slot order and, under Microsoft's ABI, the standard library's layouts. Where the plug-in puts
// its members and which slot does what is checked against the built library by the conformance
// table.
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
#elif defined(_MSC_VER) && defined(_M_X64)
// The same for x86-64: every pointer in those layouts is 8 bytes.
static_assert(sizeof(std::string) == 32);
static_assert(sizeof(std::vector<std::string>) == 24);
static_assert(sizeof(std::map<std::uint32_t, std::string>) == 16);
static_assert(sizeof(std::exception) == 24);
static_assert(sizeof(std::time_t) == 8);
#endif

}  // namespace
}  // namespace qelext_test

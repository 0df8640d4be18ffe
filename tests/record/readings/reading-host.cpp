// A caller of a client library built from a reading of the declarations, run against the vendor's
// library alone and through the recording TVXExtAPI: both runs must print the same. It replaces
// the global operator new and delete, as large programs do; on Linux, where the replacement
// serves the whole process, memory that its delete is given must come from its new, or it stops.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "TVXExtAPI.h"

namespace {

#if defined(_WIN32)
// Each module of a Windows process has its own operator new: this one serves only this program.
constexpr std::size_t kMark = 0;
#else
constexpr std::size_t kMark = 16;  // a header that keeps the block aligned
constexpr unsigned kMine = 0x686f7374U;
#endif

void* allocate(std::size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + kMark));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
#if !defined(_WIN32)
    std::memcpy(block, &kMine, sizeof(kMine));
#endif
    return block + kMark;
}

void release(void* memory) noexcept
{
    if (memory == nullptr) {
        return;
    }
    unsigned char* block = static_cast<unsigned char*>(memory) - kMark;
#if !defined(_WIN32)
    unsigned mark = 0;
    std::memcpy(&mark, block, sizeof(mark));
    if (mark != kMine) {
        std::fputs("reading-host: operator delete was given memory that its operator new never gave\n",
                   stderr);
        std::abort();
    }
#endif
    std::free(block);
}

void print(const char* call, const TVXExtAPI::Result& result)
{
    std::cout << call << ": " << result.status << " " << result.message << (result ? " (succeeded)" : "")
              << "\n";
}

}  // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* memory) noexcept
{
    release(memory);
}
void operator delete[](void* memory) noexcept
{
    release(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    release(memory);
}

int main()
{
    try {
        TVXExtAPI::Session session;
        print("attach", session.attach("a-key-of-the-readings-test"));
        std::vector<TVXExtAPI::SearchResultRow> rows;
        print("search", session.search({"parent_id", "name"},
                                       {TVXExtAPI::Restriction("obj_id", "SCH-1", false)}, rows));
        for (const TVXExtAPI::SearchResultRow& row : rows) {
            std::cout << "  " << row.objectId << ":";
            for (const TVXExtAPI::Property& property : row.properties) {
                std::cout << " " << property.name << "=" << property.value;
            }
            std::cout << "\n";
        }
        print("checkIn", session.checkIn("SCH-1", true, TVXExtAPI::Session::CIVERSION_RUP, "a comment",
                                         {{"state", "draft"}}));
        print("checkIn of another mode", session.checkIn("SCH-1", false, "RUP", "", {}));
        std::cout << "CIVERSION_RUP: " << TVXExtAPI::Session::CIVERSION_RUP << "\n";
    } catch (const std::exception& error) {
        std::cout << "threw: " << error.what() << "\n";
    }
    std::cout << "ended\n";
    return 0;
}

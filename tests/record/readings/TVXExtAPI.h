// A reading of the client library's declarations for the recorders' tests: the records as
// include/TVXExtAPI.h has them, and a Session whose private members are of the kind that one
// TVX_READING_... macro names, as a vendor's own header may hold. The recorders, the vendor and
// the caller are all built from it: the recorders must never run code on those members.
#pragma once

#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

// The records, and only them: Session comes below.
#define Session QelextSessionOfTheUsualDeclarations
#include "../../../include/TVXExtAPI.h"
#undef Session

namespace TVXExtAPI {

// A member that takes something as it is made and gives it back as it ends: ended twice, or
// ended without having been made, it stops the process.
class Lease {
public:
    Lease() : held_(new int(kHeld)) {}
    ~Lease()
    {
        if (held_ == nullptr || *held_ != kHeld) {
            std::abort();
        }
        *held_ = 0;
        delete held_;
        held_ = nullptr;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    bool held() const noexcept { return held_ != nullptr && *held_ == kHeld; }

private:
    static constexpr int kHeld = 0x4c656173;
    int* held_;
};

class TVXEXTAPI_API Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Result attach(const std::string& sessionKey);
    Result checkIn(const std::string& objectId, bool keepCheckedOut, const std::string& versionMode,
                   const std::string& comment, const AttributeList& attributes);
    Result search(const std::vector<std::string>& attributes, const std::vector<Restriction>& restrictions,
                  std::vector<SearchResultRow>& rows);

    static const std::string CIVERSION_RUP;

private:
    std::string server_;
#if defined(TVX_READING_LIST)
    std::list<std::string> held_;
#elif defined(TVX_READING_UNORDERED_MAP)
    std::unordered_map<std::string, int> held_;
#elif defined(TVX_READING_MAP)
    std::map<std::string, std::string> held_;
#elif defined(TVX_READING_SHARED_PTR)
    std::shared_ptr<std::string> held_;
#elif defined(TVX_READING_LEASE)
    Lease held_;
#else
#error "Name the reading: define one TVX_READING_... macro."
#endif
};

}  // namespace TVXExtAPI

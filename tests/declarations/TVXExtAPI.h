// Another reading of the client library's declarations, for the build that checks that the
// plug-in, the scripted client, qelext-validate and the recorders use only what the interface
// fixes: the public members of the records, Session's constructor, destructor and three methods,
// and CIVERSION_RUP. Wherever the interface leaves freedom this header differs from
// include/TVXExtAPI.h: Session has private members of other kinds and size, Result has no success
// flag and converts to bool from its status, its members come in another order, and Property's
// third member is of another type. The build that uses it also gives CIVERSION_RUP another text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#if defined(TVXEXTAPI_BUILD)
#define TVXEXTAPI_API __declspec(dllexport)
#else
#define TVXEXTAPI_API __declspec(dllimport)
#endif
#else
#define TVXEXTAPI_API __attribute__((visibility("default")))
#endif

namespace TVXExtAPI {

struct Result {
    std::string message;
    int status = -1;

    explicit operator bool() const noexcept { return status == 0; }
};

struct Restriction {
    Restriction(std::string attributeName, std::string wanted, bool isPattern)
        : attribute(std::move(attributeName)), value(std::move(wanted)), pattern(isPattern)
    {
    }

    std::string attribute;
    std::string value;
    bool pattern = false;
};

struct Property {
    std::string name;
    std::string value;
    std::uint32_t flags = 0;
};

struct SearchResultRow {
    std::string objectId;
    std::vector<Property> properties;
};

using AttributeList = std::vector<std::pair<std::string, std::string>>;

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
    bool connected() const noexcept { return handle_ != 0; }

    std::string server_;
    std::map<std::string, std::string> cache_;
    std::uintptr_t handle_ = 0;
    int retries_ = 3;
};

}  // namespace TVXExtAPI

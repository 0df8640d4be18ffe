// The part of the TVX client library that the plug-in calls. Every TVXExtAPI built from this
// header (the scripted one for tests, the store-backed stand-in, the recorders) shares the layout
// below, so one plug-in binary runs against whichever of them the host's process has loaded. They
// use only the public members, so they build against the vendor's declarations as well.
#pragma once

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

// Outcome of a client call. It converts to true on success; status and message describe it.
struct Result {
    int status = 0;
    std::string message;
    bool succeeded = false;

    explicit operator bool() const noexcept { return succeeded; }
};

// A search condition: the objects whose attribute equals value. pattern asks for a wildcard match
// instead of equality.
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
    std::string displayName;
};

// One object found by a search, with one property per requested attribute.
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

    // Opens the data-management session with the given key.
    Result attach(const std::string& sessionKey);

    // Records a new version of objectId in versionMode, with comment and the extra attributes.
    Result checkIn(const std::string& objectId, bool keepCheckedOut, const std::string& versionMode,
                   const std::string& comment, const AttributeList& attributes);

    // Appends to rows one row per object that meets every restriction, each row holding the
    // requested attributes in the order asked.
    Result search(const std::vector<std::string>& attributes, const std::vector<Restriction>& restrictions,
                  std::vector<SearchResultRow>& rows);

    // Version mode: a new revision that keeps the object's current state.
    static const std::string CIVERSION_RUP;

private:
    // Room for the library's own data. The implementations built here keep what they know of a
    // session beside the object, keyed by its address, and leave this unused.
    [[maybe_unused]] void* reserved_ = nullptr;
};

}  // namespace TVXExtAPI

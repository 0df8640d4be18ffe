// The part of the TVX client library that the plug-in calls. Every TVXExtAPI built from this
// header (the scripted one for tests, the store-backed stand-in) shares the layout below, so one
// plug-in binary runs against whichever of them the host's process has loaded.
#pragma once

#include <memory>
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

#if defined(_MSC_VER)
// Session's one private member is a standard-library type; host, plug-in and client library share
// one runtime, so it needs no DLL interface of its own.
#pragma warning(push)
#pragma warning(disable : 4251)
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

    struct State;

private:
    // The only data member: every implementation keeps its own state behind it.
    std::unique_ptr<State> state_;
};

}  // namespace TVXExtAPI

#if defined(_MSC_VER)
#pragma warning(pop)
#endif

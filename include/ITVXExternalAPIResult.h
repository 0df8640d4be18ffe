// The result record that every operation of the plug-in returns to the host by value.
//
// Host and plug-in both compile these inline members, so the declaration (member order, types,
// the virtual destructor) must stay identical on both sides.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace dorlan {

class ITVXExternalAPIResult {
public:
    ITVXExternalAPIResult() = default;

    ITVXExternalAPIResult(bool succeeded, std::int32_t code, const std::string& message)
        : success(succeeded), errorCode(code), errorMessage(message)
    {
    }

    ITVXExternalAPIResult(const ITVXExternalAPIResult&) = default;

    // Member-wise in declaration order. The self-check keeps the table of a record assigned to
    // itself intact: clearing it first would lose every entry.
    ITVXExternalAPIResult& operator=(const ITVXExternalAPIResult& other)
    {
        if (this == &other) {
            return *this;
        }
        success = other.success;
        errorCode = other.errorCode;
        errorMessage = other.errorMessage;
        errorTexts.clear();
        errorTexts.insert(other.errorTexts.begin(), other.errorTexts.end());
        return *this;
    }

    virtual ~ITVXExternalAPIResult() = default;

    bool success = false;
    std::int32_t errorCode = 0;
    std::string errorMessage;
    // Standard text of every error code, ascending by code.
    std::map<std::uint32_t, std::string> errorTexts;
};

}  // namespace dorlan

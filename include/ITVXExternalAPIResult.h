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

    // Member-wise, in declaration order. The texts are copied before anything changes, so an
    // allocation failure leaves the target as it was instead of with a half-emptied table; a
    // record assigned to itself is left alone.
    ITVXExternalAPIResult& operator=(const ITVXExternalAPIResult& other)
    {
        if (this == &other) {
            return *this;
        }
        std::string message(other.errorMessage);
        std::map<std::uint32_t, std::string> texts(other.errorTexts);
        success = other.success;
        errorCode = other.errorCode;
        errorMessage.swap(message);
        errorTexts.swap(texts);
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

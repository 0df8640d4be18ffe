// The plug-in's working record: the host's record with the table of standard texts filled in.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include "ITVXExternalAPIResult.h"

namespace qelextapi {

// Gives target the four fields of source without copying the texts: source is left with
// target's former texts. Nothing here allocates or throws.
inline void takeFields(dorlan::ITVXExternalAPIResult& target, dorlan::ITVXExternalAPIResult& source) noexcept
{
    target.success = source.success;
    target.errorCode = source.errorCode;
    target.errorMessage.swap(source.errorMessage);
    target.errorTexts.swap(source.errorTexts);
}

class CQelExtAPIResult : public dorlan::ITVXExternalAPIResult {
public:
    CQelExtAPIResult();
    CQelExtAPIResult(bool succeeded, std::int32_t code, const std::string& message);

    // Copies keep the source's table as it is, whatever it holds: they never refill it.
    CQelExtAPIResult(const CQelExtAPIResult&) = default;

    // A sub-step's record that is returned without the copy being elided takes its fields over
    // instead of copying the table. The record is built empty first, which allocates nothing
    // where an empty table needs no memory; where every table allocates its end node (Microsoft's
    // STL, whose tables do so even when moved), the move throws std::bad_alloc into the
    // operation's guarded region rather than ending the process.
    CQelExtAPIResult(CQelExtAPIResult&& other) noexcept(
        std::is_nothrow_default_constructible_v<dorlan::ITVXExternalAPIResult>)
    {
        takeFields(*this, other);
    }
    CQelExtAPIResult& operator=(const CQelExtAPIResult&) = default;

    // A sub-step's record is assigned to the working record and then destroyed: taking its
    // fields over gives the same record without copying the table. Assigning a record to itself
    // changes nothing.
    CQelExtAPIResult& operator=(CQelExtAPIResult&& other) noexcept
    {
        if (this != &other) {
            takeFields(*this, other);
        }
        return *this;
    }

    ~CQelExtAPIResult() override = default;

private:
    void fillErrorTexts();
};

}  // namespace qelextapi

namespace qelextapi {

// The host's record, made from the working record once the operation's guarded work is over: it
// takes the working record's fields over instead of copying its table. Nothing here can fail, so
// no allocation failure can lose the table; the host receives the same record as a copy.
inline dorlan::ITVXExternalAPIResult handToHost(CQelExtAPIResult& working)
{
    dorlan::ITVXExternalAPIResult host;
    takeFields(host, working);
    return host;
}

// Records a failure in the working record; the standard texts stay in the table alone.
inline void recordFailure(CQelExtAPIResult& result, std::int32_t code, const std::string& message)
{
    result.success = false;
    result.errorCode = code;
    result.errorMessage = message;
}

// Records a caught standard exception as code 1 with its what() text. Should copying that text
// run out of memory, the record carries std::bad_alloc's own short text instead, so that the
// failure still reaches the host in the record rather than as an exception from the handler.
inline void recordException(CQelExtAPIResult& result, const std::exception& error)
{
    result.success = false;
    result.errorCode = 1;
    try {
        result.errorMessage = error.what();
    } catch (const std::bad_alloc& outOfMemory) {
        result.errorMessage.clear();
        result.errorMessage.append(outOfMemory.what());
    }
}

}  // namespace qelextapi

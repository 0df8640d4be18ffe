// The plug-in's working record: the host's record with the table of standard texts filled in.
#pragma once

#include <cstdint>
#include <string>

#include "ITVXExternalAPIResult.h"

namespace qelextapi {

class CQelExtAPIResult : public dorlan::ITVXExternalAPIResult {
public:
    CQelExtAPIResult();
    CQelExtAPIResult(bool succeeded, std::int32_t code, const std::string& message);

    // Copies keep the source's table as it is, whatever it holds: they never refill it.
    CQelExtAPIResult(const CQelExtAPIResult&) = default;
    CQelExtAPIResult& operator=(const CQelExtAPIResult&) = default;

    ~CQelExtAPIResult() override = default;

private:
    void fillErrorTexts();
};

}  // namespace qelextapi

namespace qelextapi {

// Records a failure in the working record; the standard texts stay in the table alone.
inline void recordFailure(CQelExtAPIResult& result, std::int32_t code, const std::string& message)
{
    result.success = false;
    result.errorCode = code;
    result.errorMessage = message;
}

}  // namespace qelextapi

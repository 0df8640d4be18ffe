#include "CQelExtAPIInterface.h"

#include <exception>

namespace qelextapi {

namespace {

// The client's answer to a key whose session is open already: as good as a fresh attachment.
constexpr int kSessionAlreadyOpen = 1000;

}  // namespace

CQelExtAPIInterface::CQelExtAPIInterface() : attached(false) {}

CQelExtAPIInterface::~CQelExtAPIInterface() = default;

CQelExtAPIResult CQelExtAPIInterface::ensureAttached()
{
    CQelExtAPIResult result;
    TVXExtAPI::Result attachResult;
    if (attached) {
        result.success = true;
        return result;
    }
    try {
        attachResult = session.attach(sessionKey);
        if (attachResult || attachResult.status == kSessionAlreadyOpen) {
            attached = true;
            result.success = true;
        } else {
            attached = false;
            recordFailure(result, 2, attachResult.message);
        }
    } catch (const std::exception& error) {
        attached = false;
        recordException(result, error);
    }
    return result;
}

}  // namespace qelextapi

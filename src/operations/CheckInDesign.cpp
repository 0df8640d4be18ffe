/*
 * Attaches the session if needed, checks the object schematicId in with the caller's text and
 * flag, and returns one record. Standard exceptions thrown inside the try block end up in that
 * record as code 1.
 */
#include <exception>

#include "CQelExtAPIInterface.h"

namespace qelextapi {

dorlan::ITVXExternalAPIResult CQelExtAPIInterface::checkInDesign(const std::string& text, bool flag)
{
    CQelExtAPIResult result;
    try {
        result = ensureAttached();
        // A failed attach skips the check-in, so the record from ensureAttached reaches the host
        // unchanged.
        if (result.success) {
            const TVXExtAPI::AttributeList noAttributes;
            const TVXExtAPI::Result checkInResult =
                session.checkIn(schematicId, flag, TVXExtAPI::Session::CIVERSION_RUP, text, noAttributes);
            if (checkInResult) {
                result.success = true;
            } else {
                recordFailure(result, 3, checkInResult.message);
            }
        }
    } catch (const std::exception& error) {
        recordException(result, error);
    }
    return handToHost(result);
}

}  // namespace qelextapi

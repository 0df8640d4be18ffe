#include "CQelExtAPIInterface.h"
#include "ITVXExternalAPIInterface.h"

extern "C" QELEXTAPI_EXPORT void QELEXTAPI_CALL InitExtAPI(dorlan::ITVXExternalAPIInterface** api)
{
    if (api == nullptr || *api != nullptr) {
        return;
    }
    // The one allocation the host takes ownership of; it frees it by deleting through the
    // interface, which runs this library's deallocation. If the constructor throws, *api stays
    // null and the exception reaches the host.
    *api = new qelextapi::CQelExtAPIInterface();
}

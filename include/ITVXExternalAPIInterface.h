// The host's interface to the plug-in, and the plug-in's one entry point.
//
// Ownership across the boundary: the plug-in allocates the object in InitExtAPI; from then on the
// host owns it and ends its life only by deleting it through this interface, which frees it with
// the plug-in's own deallocation. Host, plug-in and client library exchange standard-library
// texts and maps, so all three must be built with one compiler and one C++ runtime.
//
// Calls on one object must not overlap: the plug-in takes no lock.
#pragma once

#include <string>

#include "ITVXExternalAPIResult.h"
#include "qelext_platform.h"

namespace dorlan {

class ITVXExternalAPIInterface {
public:
    ITVXExternalAPIInterface() = default;
    ITVXExternalAPIInterface(const ITVXExternalAPIInterface&) = delete;
    ITVXExternalAPIInterface& operator=(const ITVXExternalAPIInterface&) = delete;

    // Slot 1. Destroys the implementation's members, then schematicId, then sessionKey.
    virtual ~ITVXExternalAPIInterface() = default;

    // Slot 2. Checks the schematic named by schematicId in; text and flag are passed on unchanged.
    virtual ITVXExternalAPIResult checkInDesign(const std::string& text, bool flag) = 0;

    // Slot 3. Sets present to true only when the schematic's project holds layout actuals; it is
    // false whenever the record reports failure.
    virtual ITVXExternalAPIResult hasLayoutActuals(bool& present) = 0;

    // Assigned by the host between calls; the plug-in only reads them.
    std::string sessionKey;
    std::string schematicId;
};

}  // namespace dorlan

extern "C" {

// Stores a new interface object in *api when *api is null; otherwise does nothing. A null api is
// ignored. Allocation failures and exceptions of the client library's Session constructor pass
// to the caller, with *api still null.
QELEXTAPI_EXPORT void QELEXTAPI_CALL InitExtAPI(dorlan::ITVXExternalAPIInterface** api);

// What a host casts the address found by GetProcAddress or dlsym to.
typedef void(QELEXTAPI_CALL* InitExtAPIFunction)(dorlan::ITVXExternalAPIInterface** api);
}

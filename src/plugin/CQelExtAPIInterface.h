// The interface object that InitExtAPI hands to the host.
#pragma once

#include <string>

#include "CQelExtAPIResult.h"
#include "ITVXExternalAPIInterface.h"
#include "TVXExtAPI.h"

namespace qelextapi {

class CQelExtAPIInterface final : public dorlan::ITVXExternalAPIInterface {
public:
    // Builds the client session without attaching it: the first operation attaches.
    CQelExtAPIInterface();
    CQelExtAPIInterface(const CQelExtAPIInterface&) = delete;
    CQelExtAPIInterface& operator=(const CQelExtAPIInterface&) = delete;
    ~CQelExtAPIInterface() override;

    dorlan::ITVXExternalAPIResult checkInDesign(const std::string& text, bool flag) override;
    dorlan::ITVXExternalAPIResult hasLayoutActuals(bool& present) override;

private:
    // Attaches the session with sessionKey unless an earlier call already did. Status 1000 (the
    // session is already open) counts as attached.
    CQelExtAPIResult ensureAttached();

    // Climbs from schematicId to its container and from there to the project; writes projectId
    // only on success.
    CQelExtAPIResult findProjectId(std::string& projectId);

    // True once an attach succeeded; never cleared afterwards.
    bool attached;
    TVXExtAPI::Session session;
};

}  // namespace qelextapi

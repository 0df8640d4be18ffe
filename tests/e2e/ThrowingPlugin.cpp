// A plug-in whose operations throw, to show how the host reports an exception that reaches it:
// check-in throws a standard exception whose text is a sentence of its own, the layout query an
// exception of another type. With QELEXT_TEST_INIT_THROWS set, InitExtAPI itself throws, as the
// client library's Session constructor may: "standard" a standard exception, anything else an int.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ITVXExternalAPIInterface.h"

namespace {

class Throwing final : public dorlan::ITVXExternalAPIInterface {
public:
    dorlan::ITVXExternalAPIResult checkInDesign(const std::string&, bool) override
    {
        throw std::length_error("The record is too long.");
    }
    dorlan::ITVXExternalAPIResult hasLayoutActuals(bool&) override { throw 42; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void InitExtAPI(dorlan::ITVXExternalAPIInterface** api)
{
    if (const char* throws = std::getenv("QELEXT_TEST_INIT_THROWS")) {
        if (std::string(throws) == "standard") {
            throw std::runtime_error("The session could not be opened");
        }
        throw 7;
    }
    *api = new Throwing();
}

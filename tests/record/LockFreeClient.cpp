// A client library that holds no lock and no state: every call succeeds and a search finds
// nothing. A child forked while other threads were inside it can always call it, so that a forked
// child of a recording host that hangs is the recorders' fault alone.
#include "TVXExtAPI.h"

namespace TVXExtAPI {

const std::string Session::CIVERSION_RUP = "RUP";

Session::Session() = default;

// Empty rather than defaulted, which the shared header would then be asked to say.
Session::~Session() {}  // NOLINT(modernize-use-equals-default)

Result Session::attach(const std::string&)
{
    return Result{0, "", true};
}

Result Session::checkIn(const std::string&, bool, const std::string&, const std::string&,
                        const AttributeList&)
{
    return Result{0, "", true};
}

Result Session::search(const std::vector<std::string>&, const std::vector<Restriction>&,
                       std::vector<SearchResultRow>&)
{
    return Result{0, "", true};
}

}  // namespace TVXExtAPI

// The recorders' qelext-trace.ini: any bytes name a trace or none, and never throw into the host.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Oracle.h"
#include "TraceFormat.h"

// Feeds the input to traceSettingIn as the settings file's content, with a fixed file name and
// folder, then checks the setting that comes back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream settings(std::string(reinterpret_cast<const char*>(data), size));
    qelext::record::TraceSetting setting;
    try {
        setting = qelext::record::traceSettingIn(settings, "/hosts/h/qelext-trace.ini", "/hosts/h");
    } catch (...) {
        fuzz::broken("reading qelext-trace.ini threw");
    }
    // Comparing the two bools with != demands exactly one: both empty fails, and so does a path
    // returned along with a problem.
    fuzz::expect(setting.path.empty() != setting.problems.empty(), "a trace is named, or a problem is said");
    if (!setting.path.empty() && !qelext::record::isAbsolute(setting.path)) {
        fuzz::broken("a relative trace is taken from the settings file's folder: " + setting.path);
    }
    return 0;
}

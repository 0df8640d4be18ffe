// A library whose one constant is built by code that runs when it loads, which the plug-in's
// check for load-time code must reject.
#include <string>

namespace {
const std::string kBuiltAtLoad = "a text long enough to be built on the heap when the library loads";
}

extern "C" std::size_t probeLength()
{
    return kBuiltAtLoad.size();
}

// The reader of a plug-in file that qelext-validate and the hosts ask before loading anything:
// any bytes give a world or a description of what the file is, and never a read outside them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "Oracle.h"
#include "PluginWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string file = "/tmp/qelext-fuzz-plugin-" + std::to_string(getpid()) + ".so";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const qelext::World world = qelext::worldOf(file);
    fuzz::expect(!world.description.empty(), "every file is described");
    const std::optional<std::string> refusal = qelext::refusal(file, "fuzz-plugin-file", "build it again");
    if (refusal) {
        fuzz::expectSentence(*refusal);
    }
    return 0;
}

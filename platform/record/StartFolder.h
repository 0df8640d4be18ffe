// The folder that was current when the host loaded the recorders, which relative settings are
// taken from: a host may change its folder before its first call, and the recording client may
// be loaded only then, with the real plug-in that brings it in.
#pragma once

#include <string>

#include "TraceFormat.h"
#include "Utf8.h"

#if !defined(_WIN32)
#include <unistd.h>

#include <cstring>
#endif

namespace qelext::record {

// The current folder, in full; empty when the system cannot tell.
inline std::string currentFolder()
{
#if defined(_WIN32)
    return qelext::toUtf8(qelext::fullPathOf(L"."));
#else
    std::string folder(4096, '\0');
    if (getcwd(folder.data(), folder.size()) == nullptr) {
        return {};
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder;
#endif
}

// A relative path as it lies in folder, in full; an absolute one, or any when the folder is not
// known, as given.
inline std::string fromFolder(const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.empty() || isAbsolute(path)) {
        return path;
    }
#if defined(_WIN32)
    return qelext::absolutePath(folder + "\\" + path);
#else
    return folder + "/" + path;
#endif
}

}  // namespace qelext::record

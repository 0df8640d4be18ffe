// The few file-system questions the doctor asks, for folders of either system: what a folder
// holds and which of its files carries a name, as Windows (in any case) or Linux (exactly) match.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qelext::doctor {

// The names of the files in folder (UTF-8); none when it cannot be listed.
std::vector<std::string> filesIn(const std::string& folder);

// The path of the file of that name in folder, matched in any case when caseless.
std::optional<std::string> fileNamed(const std::string& folder, const std::string& name, bool caseless);

// Path and folder, joined with the separator the path already uses.
std::string joined(const std::string& folder, const std::string& name);
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// The path made absolute with links resolved, to tell two spellings of one file apart from two
// files; the path itself where the system cannot tell.
std::string sameFile(const std::string& path);

// A list of folders as an environment variable holds it, split at the separator.
std::vector<std::string> splitList(const std::string& list, char separator);

}  // namespace qelext::doctor

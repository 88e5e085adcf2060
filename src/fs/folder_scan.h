#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rename_engine {

// `target_path` when nothing exists there, else the first free "stem(n).ext" beside it.
std::string unique_path(const std::string &target_path);

// The names in `directory` (not "." or ".."), in the file system's order. nullopt when listing
// is refused for lack of permission; any other failure throws std::filesystem::filesystem_error.
std::optional<std::vector<std::string>> list_folder(const std::string &directory);

// The supported files under `directory` (with subfolders when `recursive`), depth-first in
// listing order; links to folders are not entered. Appends to `unlistable` each folder whose
// entries could not be listed for lack of permission.
std::vector<std::string> scan_folder(const std::string &directory, bool recursive,
                                     std::vector<std::string> &unlistable);

} // namespace rename_engine

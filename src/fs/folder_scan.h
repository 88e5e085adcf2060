#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rename_engine {

// `target_path` when nothing exists there, else the first free "stem(n).ext" beside it.
std::string unique_path(const std::string &target_path);

// The names in `directory` (not "." or ".."), in the file system's order. nullopt when listing
// is refused for lack of permission; any other failure throws std::filesystem::filesystem_error.
std::optional<std::vector<std::string>> list_folder(const std::string &directory);

// Names in the order people read them: runs of digits by their value (发票 (2) before
// 发票 (10)), the rest byte for byte; equal values, shorter run (fewer leading zeros) first.
bool natural_less(std::string_view a, std::string_view b);

// The supported files under `directory` (with subfolders when `recursive`), depth-first, each
// folder's entries in natural order (natural_less); links to folders are not entered. Appends
// to `unlistable` each folder whose entries could not be listed for lack of permission. With
// `zips`, the .zip files met (not links), which may be bundles of invoice files, are appended
// to it; with `skipped`, each other regular file left out as no invoice file (说明.txt,
// 报销单.docx).
std::vector<std::string> scan_folder(const std::string &directory, bool recursive,
                                     std::vector<std::string> &unlistable,
                                     std::vector<std::string> *zips = nullptr,
                                     std::vector<std::string> *skipped = nullptr);

// One key per directory entry, whatever spelling reaches it: "d/a.pdf", "./d/a.pdf",
// "d/../d/a.pdf", the absolute path and a path through a link to the folder d all give the
// folder's identity (links followed) and the entry's own name (on Windows without case), so
// that a file given twice, or found in a folder and given again, is listed once. A link to a
// file is an entry of its own. A path whose folder cannot be examined is its own key. Keeps the
// identity of each folder it has looked at.
class EntryKeys {
public:
    std::string key(const std::string &path);

private:
    std::unordered_map<std::string, std::optional<std::pair<std::uint64_t, std::uint64_t>>>
        folders_;
};

} // namespace rename_engine

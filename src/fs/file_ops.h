#pragma once

#include "path_rules.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace rename_engine {

// Renames `from` to `to` without ever replacing an existing entry at `to`.
// Throws std::filesystem::filesystem_error with the system's message on failure.
void rename_no_replace(const std::filesystem::path &from, const std::filesystem::path &to);

// Copies a regular file to a new file at `to` (created exclusively), then its permission
// bits and access and modification times. On failure only the partial file this call
// created is removed. Throws std::filesystem::filesystem_error on failure.
void copy_no_replace(const std::filesystem::path &from, const std::filesystem::path &to);

using invoice_parser::from_fs_path;
using invoice_parser::to_fs_path;

// Host path rules on text: the folder part is everything before the last component (its
// trailing separator kept, so joining restores the path); joining adds one separator unless
// the folder is empty or already ends in one.
std::string folder_part(std::string_view path);
std::string join_path(std::string_view folder, std::string_view name);

// True when something exists at `path`, links followed (a dangling link is nothing).
bool path_exists(const std::string &path);

} // namespace rename_engine

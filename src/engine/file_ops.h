#pragma once

#include <filesystem>

namespace rename_engine {

// Renames `from` to `to` without ever replacing an existing entry at `to`.
// Throws std::filesystem::filesystem_error with the system's message on failure.
void rename_no_replace(const std::filesystem::path &from, const std::filesystem::path &to);

// Copies a regular file to a new file at `to` (created exclusively), then its permission
// bits and access and modification times. On failure only the partial file this call
// created is removed. Throws std::filesystem::filesystem_error on failure.
void copy_no_replace(const std::filesystem::path &from, const std::filesystem::path &to);

} // namespace rename_engine

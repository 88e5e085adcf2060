#pragma once

#include "path_rules.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace rename_engine {

// Renames `from` to `to` without ever replacing an existing entry at `to`.
// Throws std::filesystem::filesystem_error with the system's message on failure.
void rename_no_replace(const std::filesystem::path &from, const std::filesystem::path &to);

// Which file a name leads to: device and inode on POSIX, volume serial and file index on
// Windows. Two names with one identity are one file.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity &) const = default;
};

// The identity of the entry at `path` itself (a link is not followed); nullopt when there is none.
std::optional<FileIdentity> identity_of(const std::string &path);

// Copies a regular file to a new file at `to` (created exclusively), then its permission
// bits and access and modification times. On failure only the partial file this call
// created is removed. Throws std::filesystem::filesystem_error on failure. `created` is told
// the new file's identity before any byte is written; when it throws, the new file is removed
// and the copy fails with that exception.
void copy_no_replace(const std::filesystem::path &from, const std::filesystem::path &to,
                     const std::function<void(const FileIdentity &)> &created = {});

// One state of a regular file: its identity, size and times, in nanoseconds since 1970. The
// change time moves on with every write and cannot be set back, but only by the file system's
// clock tick: two writes within one tick may leave one version.
struct FileVersion {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0; // 0 where the file system keeps none
    bool operator==(const FileVersion &) const = default;
};

// The version of the regular file at `path`; with `follow_links` false, of the entry itself,
// so that a link there counts as no regular file. nullopt for anything else: nothing there, a
// folder, a FIFO, a device.
std::optional<FileVersion> regular_file_version(const std::string &path, bool follow_links);

// Whether the regular file at `target` itself holds exactly the bytes of the regular file at
// `source` (a link followed there): the sizes first, then the bytes up to the first
// difference. A link at `target` is never followed, and a FIFO or device is never opened at
// either. False whenever either cannot be read.
bool same_bytes(const std::string &source, const std::string &target);

using invoice_parser::from_fs_path;
using invoice_parser::to_fs_path;

// Host path rules on text: the folder part is everything before the last component (its
// trailing separator kept, so joining restores the path); joining adds one separator unless
// the folder is empty or already ends in one.
std::string folder_part(std::string_view path);
std::string join_path(std::string_view folder, std::string_view name);

// True when something exists at `path`, links followed (a dangling link is nothing).
bool path_exists(const std::string &path);

// Why the file at `path` cannot be opened for reading (no permission, held by another program
// on Windows, ...); an empty code when it can. Opened without blocking and closed again.
std::error_code read_refusal(const std::string &path);

} // namespace rename_engine

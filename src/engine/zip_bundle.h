#pragma once

// Zip bundles: a .zip in an invoice folder that holds invoice files (the tax platform's download
// of one invoice as PDF, OFD and XML, a month's invoices sent at once). Listed with a mark and
// unzipped on request into a folder of its own name beside it (解压到同名文件夹); read entry by
// entry in small chunks, never whole, within the same kind of bounds as OFD packages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rename_engine {

inline constexpr std::size_t ZIP_MAX_ENTRIES = 10'000;
inline constexpr std::uint64_t ZIP_MAX_ENTRY_BYTES = 64ull << 20;
inline constexpr std::uint64_t ZIP_MAX_TOTAL_BYTES = 512ull << 20;
// An entry inflating more than this many times its stored size (past its first MiB) is a bomb:
// invoices compress little.
inline constexpr std::uint64_t ZIP_MAX_RATIO = 100;

struct ZipBundle {
    std::vector<std::string> invoice_entries; // entry names with an invoice's extension
    std::uint64_t stated_bytes = 0;           // their sizes as the archive states them
};

// Whether `path` is a .zip bundle of invoice files: its central directory only is read. nullopt
// for another extension, a file that is no ZIP archive, more than ZIP_MAX_ENTRIES entries, or no
// entry named as an invoice file (.pdf .ofd .xml and the pictures).
std::optional<ZipBundle> inspect_zip_bundle(const std::string &path);

// The folder 解压到同名文件夹 makes: the bundle's name without .zip, beside it.
std::string bundle_folder(const std::string &zip_path);

struct UnzipResult {
    std::string folder;
    std::vector<std::string> files; // written, in archive order
    // Entries not written, each "entry: reason" (未解压: 路径不安全, 文件过大, 压缩比异常, ...).
    std::vector<std::string> skipped;
};

// Unzips the bundle's invoice entries into bundle_folder (made when missing), keeping the
// archive's folders below it. Never replaces a file: a taken name gets a counter, as renamed
// files do. An entry whose path would leave the folder (absolute, "..", a drive) is skipped; one
// past the entry, total or ratio bound stops where the bound is reached and its partial file is
// removed (only the file it made). Throws std::runtime_error with the reason when the archive
// cannot be opened or the folder cannot be made.
UnzipResult unzip_bundle(const std::string &zip_path);

} // namespace rename_engine

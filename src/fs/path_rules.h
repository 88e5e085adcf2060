#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace invoice_parser {

// Which characters separate path components. Windows treats both slashes as separators;
// the rule is selectable so that it can be tested on any host.
enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle HOST_PATH_STYLE = PathStyle::Windows;
#else
inline constexpr PathStyle HOST_PATH_STYLE = PathStyle::Posix;
#endif

// The text after the last path separator.
std::string last_component(std::string_view path, PathStyle style = HOST_PATH_STYLE);

// A path component split into stem and extension (dot included, case kept). A component
// whose only dots lead it (".pdf", "..") has no extension; "name." has the extension ".".
struct StemAndExtension {
    std::string stem;
    std::string extension;
};
StemAndExtension split_extension(std::string_view component);

// Extension of the last component of a path, case kept.
std::string extension_of(std::string_view path, PathStyle style = HOST_PATH_STYLE);

// ASCII lower-casing, as extensions are compared.
std::string ascii_lower(std::string_view text);

// PDF, OFD, and the pictures a photo or scan of an invoice comes as.
bool is_supported_format(std::string_view file_path, PathStyle style = HOST_PATH_STYLE);
bool is_image_format(std::string_view file_path, PathStyle style = HOST_PATH_STYLE);

// Paths travel as UTF-8 text; these convert at the file-system edge (wide on Windows, the
// bytes unchanged elsewhere, so that any name the system lists can be handed back).
std::filesystem::path to_fs_path(const std::string &path);
std::string from_fs_path(const std::filesystem::path &path);

// True when the UTF-8 path names something that exists and is no regular file: a FIFO, a
// device or a folder, whose reading could block or never end. A missing path is false, so that
// the open reports it.
bool is_special_file(const std::string &path);

// True when the UTF-8 path names a regular file (a link followed) of more than `bytes` bytes:
// asked before a file is read or hashed, so that a huge file costs one look at its size.
bool is_larger_than(const std::string &path, std::uintmax_t bytes);

} // namespace invoice_parser

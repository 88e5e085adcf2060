#pragma once

#include <cstddef>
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

// PDF, OFD, the pictures a photo or scan of an invoice comes as, and the platform's XML
// invoices: a .xml file is looked into (its first XML_HEAD_BYTES) and taken only when its root
// element is EInvoice, so other XML files stay unsupported.
bool is_supported_format(std::string_view file_path, PathStyle style = HOST_PATH_STYLE);
// The extensions an invoice file may have, by the name alone (the journal's test of names that
// may no longer exist).
bool has_invoice_extension(std::string_view file_path, PathStyle style = HOST_PATH_STYLE);

inline constexpr std::size_t XML_HEAD_BYTES = 4096;
// Whether the first element of an XML file's head (after a byte-order mark, the declaration,
// comments, processing instructions and white space) is `root`, unprefixed.
bool xml_head_root_is(std::string_view head, std::string_view root);
// A regular .xml file whose head names the root EInvoice.
bool is_invoice_xml_file(const std::string &path);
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

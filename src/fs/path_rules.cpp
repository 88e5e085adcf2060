/*
 * Decides from a path's extension whether it names an invoice file, and converts between the
 * program's UTF-8 path text and the paths the file system takes. The name rules build on one
 * another: a path is cut to its last component, that is split at its last dot, and the extension
 * is lower-cased before it is compared. Of the format tests, only the one for .xml touches the
 * disk: it turns special files away, reads a bounded head and hands it to a scan that works on
 * text alone. Nothing is kept between calls, so they can come in any order.
 */
#include "path_rules.h"

#include <fstream>
#include <system_error>

namespace invoice_parser {

std::string last_component(std::string_view path, PathStyle style) {
    const std::string_view separators = style == PathStyle::Windows ? "/\\" : "/";
    const auto cut = path.find_last_of(separators);
    // A path ending in a separator, such as "a/b/", gives an empty component.
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

StemAndExtension split_extension(std::string_view component) {
    const auto dot = component.rfind('.');
    if (dot == std::string_view::npos)
        return {std::string(component), {}};
    // Only dots before the last dot mean that it leads the name: ".." has "." before it and stays
    // whole, while "a.tar.gz" becomes "a.tar" and ".gz".
    if (component.substr(0, dot).find_first_not_of('.') == std::string_view::npos)
        return {std::string(component), {}};
    return {std::string(component.substr(0, dot)), std::string(component.substr(dot))};
}

std::string extension_of(std::string_view path, PathStyle style) {
    return split_extension(last_component(path, style)).extension;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Bytes outside A to Z stay as they are, so UTF-8 characters of several bytes survive and the
    // locale plays no part.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_image_format(std::string_view file_path, PathStyle style) {
    const std::string ext = ascii_lower(extension_of(file_path, style));
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tif" || ext == ".tiff" ||
           ext == ".bmp";
}

bool is_supported_format(std::string_view file_path, PathStyle style) {
    const std::string ext = ascii_lower(extension_of(file_path, style));
    // The one extension whose answer depends on content: a missing or unreadable .xml file is
    // unsupported.
    if (ext == ".xml")
        return is_invoice_xml_file(std::string(file_path));
    return ext == ".pdf" || ext == ".ofd" || is_image_format(file_path, style);
}

bool has_invoice_extension(std::string_view file_path, PathStyle style) {
    const std::string ext = ascii_lower(extension_of(file_path, style));
    return ext == ".pdf" || ext == ".ofd" || ext == ".xml" || is_image_format(file_path, style);
}

bool xml_head_root_is(std::string_view head, std::string_view root) {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (head.substr(0, BOM.size()) == BOM)
        head.remove_prefix(BOM.size());
    // Each round drops white space and one "<?...?>" or comment. A construct whose end lies beyond
    // the head gives false, as the root was not seen.
    for (;;) {
        const auto start = head.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos)
            return false;
        head.remove_prefix(start);
        std::string_view end_mark;
        if (head.substr(0, 2) == "<?")
            end_mark = "?>";
        else if (head.substr(0, 4) == "<!--")
            end_mark = "-->";
        else
            break;
        const auto end = head.find(end_mark);
        if (end == std::string_view::npos)
            return false;
        head.remove_prefix(end + end_mark.size());
    }
    // The 2 stands for "<" and the character after the name: "EInvoice" needs 8 + 2 = 10 bytes,
    // which keeps the index 9 read below in range.
    if (head.size() < root.size() + 2 || head[0] != '<' || head.substr(1, root.size()) != root)
        return false;
    // The name must end here: "<EInvoiceList>" matches up to this point, but "L" follows, so it is
    // refused.
    const char after = head[root.size() + 1];
    return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\r' ||
           after == '\n';
}

bool is_invoice_xml_file(const std::string &path) {
    // Asked before the open, because opening a FIFO would wait for a writer.
    if (ascii_lower(extension_of(path)) != ".xml" || is_special_file(path))
        return false;
    std::ifstream in(to_fs_path(path), std::ios::binary);
    if (!in)
        return false;
    std::string head(XML_HEAD_BYTES, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer makes the read fail, yet gcount still tells what arrived: 300
    // bytes leave a head of 300, without the zero filling.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return xml_head_root_is(head, "EInvoice");
}

#ifdef _WIN32

namespace {

constexpr std::wstring_view VERBATIM = L"\\\\?\\";
constexpr std::wstring_view VERBATIM_UNC = L"\\\\?\\UNC\\";

bool is_slash(wchar_t c) {
    return c == L'\\' || c == L'/';
}

} // namespace

std::filesystem::path to_fs_path(const std::string &path) {
    const std::filesystem::path plain(std::u8string(path.begin(), path.end()));
    // Beyond MAX_PATH (248 for a folder's own path) the system takes only verbatim "\\?\"
    // paths, which it does not tidy: so absolute ones, backslashes only, no "." or "..".
    std::wstring w = plain.wstring();
    if (w.size() < 248 || w.starts_with(VERBATIM))
        return plain;
    // "C:name" without a slash is relative to the drive's current folder, so it gets no prefix.
    const bool drive = w.size() >= 3 && w[1] == L':' && is_slash(w[2]);
    const bool unc = w.size() >= 3 && is_slash(w[0]) && is_slash(w[1]) && !is_slash(w[2]);
    if (!drive && !unc)
        return plain;
    for (wchar_t &c : w)
        if (c == L'/')
            c = L'\\';
    // The server's part is tidied on its own: MinGW's lexically_normal makes the leading
    // double backslash a single one.
    if (unc)
        return std::filesystem::path(
            std::wstring(VERBATIM_UNC) +
            std::filesystem::path(w.substr(2)).lexically_normal().wstring());
    return std::filesystem::path(std::wstring(VERBATIM) +
                                 std::filesystem::path(w).lexically_normal().wstring());
}

std::string from_fs_path(const std::filesystem::path &path) {
    std::wstring w = path.wstring();
    // The longer prefix is tested first because it also begins with the shorter one:
    // "\\?\UNC\srv\x" must become "\\srv\x", not "UNC\srv\x".
    if (w.starts_with(VERBATIM_UNC))
        w = L"\\\\" + w.substr(VERBATIM_UNC.size());
    else if (w.starts_with(VERBATIM))
        w = w.substr(VERBATIM.size());
    const std::u8string u = std::filesystem::path(w).u8string();
    return std::string(u.begin(), u.end());
}

#else

std::filesystem::path to_fs_path(const std::string &path) {
    return std::filesystem::path(path);
}

std::string from_fs_path(const std::filesystem::path &path) {
    return path.string();
}

#endif

bool is_special_file(const std::string &path) {
    std::error_code ec;
    const auto status = std::filesystem::status(to_fs_path(path), ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

bool is_larger_than(const std::string &path, std::uintmax_t bytes) {
    std::error_code ec;
    const std::filesystem::path p = to_fs_path(path);
    if (!std::filesystem::is_regular_file(p, ec))
        return false;
    // If the file vanishes between the two calls, `ec` is set and the answer is false. A file of
    // exactly `bytes` bytes is not larger.
    const std::uintmax_t size = std::filesystem::file_size(p, ec);
    return !ec && size > bytes;
}

} // namespace invoice_parser

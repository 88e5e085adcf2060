#include "path_rules.h"

#include <system_error>

namespace invoice_parser {

std::string last_component(std::string_view path, PathStyle style) {
    const std::string_view separators = style == PathStyle::Windows ? "/\\" : "/";
    const auto cut = path.find_last_of(separators);
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

StemAndExtension split_extension(std::string_view component) {
    const auto dot = component.rfind('.');
    if (dot == std::string_view::npos)
        return {std::string(component), {}};
    if (component.substr(0, dot).find_first_not_of('.') == std::string_view::npos)
        return {std::string(component), {}};
    return {std::string(component.substr(0, dot)), std::string(component.substr(dot))};
}

std::string extension_of(std::string_view path, PathStyle style) {
    return split_extension(last_component(path, style)).extension;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_supported_format(std::string_view file_path, PathStyle style) {
    const std::string ext = ascii_lower(extension_of(file_path, style));
    return ext == ".pdf" || ext == ".ofd";
}

std::filesystem::path to_fs_path(const std::string &path) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
#else
    return std::filesystem::path(path);
#endif
}

std::string from_fs_path(const std::filesystem::path &path) {
#ifdef _WIN32
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
#else
    return path.string();
#endif
}

bool is_special_file(const std::string &path) {
    std::error_code ec;
    const auto status = std::filesystem::status(to_fs_path(path), ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

} // namespace invoice_parser

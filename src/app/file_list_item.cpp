#include "file_list_item.h"

#include "colors.h"

namespace invoice_renamer_gui {

FileStamp stamp_of(const std::string &path) {
    namespace fs = std::filesystem;
    FileStamp stamp;
    std::error_code ec;
    const fs::path p = to_fs_path(path);
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st))
        return stamp;
    stamp.exists = true;
    if (fs::is_regular_file(st)) {
        stamp.size = fs::file_size(p, ec);
        if (ec)
            stamp.size = 0;
    }
    stamp.mtime = fs::last_write_time(p, ec);
    if (ec)
        stamp.mtime = {};
    return stamp;
}

std::string status_display_text(std::string_view status) {
    if (status == "pending")
        return "待处理";
    if (status == "success")
        return "已完成";
    if (status == "error")
        return "失败";
    if (status == "skipped")
        return "跳过";
    return std::string(status);
}

const char *status_color(std::string_view status) {
    if (status == "pending")
        return Colors::SECONDARY;
    if (status == "success")
        return Colors::SUCCESS;
    if (status == "error")
        return Colors::ERROR;
    if (status == "skipped")
        return Colors::WARNING;
    return Colors::TEXT_DARK;
}

std::filesystem::path to_fs_path(const std::string &utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string from_fs_path(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace invoice_renamer_gui

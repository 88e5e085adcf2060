/*
 * Takes the stamp by which a later check can tell whether a file changed since it was parsed, and
 * maps status words to what the list shows. Neither part keeps state, and file errors end up in
 * the stamp's values instead of being thrown by the status, size and time queries.
 */
#include "file_list_item.h"

#include "colors.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace invoice_renamer_gui {

FileStamp stamp_of(const std::string &path) {
    FileStamp stamp;
#ifdef _WIN32
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p = to_fs_path(path);
    const fs::file_status st = fs::status(p, ec);
    // A file that can't be queried gives the default stamp, so two failed looks compare equal.
    if (ec || !fs::exists(st))
        return stamp;
    stamp.exists = true;
    if (fs::is_regular_file(st)) {
        stamp.size = fs::file_size(p, ec);
        // On failure file_size returns the largest value of its type, which would pass for a real
        // size.
        if (ec)
            stamp.size = 0;
    }
    const auto mtime = fs::last_write_time(p, ec);
    stamp.mtime = ec ? 0 : static_cast<std::int64_t>(mtime.time_since_epoch().count());
#else
    // One stat per entry: the preview runs this for every listed file on each key press.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = static_cast<std::uintmax_t>(st.st_size);
    // Seconds and nanoseconds join into one count, so two writes within the same second can still
    // differ: 2 s and 5 ns give 2000000005.
    stamp.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    return stamp;
}

// Words are matched exactly, case included.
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

} // namespace invoice_renamer_gui

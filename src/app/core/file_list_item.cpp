#include "file_list_item.h"

#include "colors.h"
#include "image/ocr_page.h"
#include "row_status.h"

#include <algorithm>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef ERROR // wingdi.h's, not our colour
#else
#include <sys/stat.h>
#endif

namespace invoice_renamer_gui {

namespace {

// A path as the system writes it: on Windows a save folder picked or typed with / and the name
// the run joined with \ are shown as one path.
std::string shown_path(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

} // namespace

FileStamp stamp_of(const std::string &path) {
    FileStamp stamp;
#ifdef _WIN32
    // One handle query for what stat gives on POSIX, the identity included (volume serial and
    // file index), so that a file renamed outside is followed on Windows too.
    const HANDLE h = CreateFileW(to_fs_path(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return stamp;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok)
        return stamp;
    stamp.exists = true;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        stamp.size = (std::uintmax_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    stamp.mtime =
        static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime);
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
#else
    // One stat per entry: the preview runs this for every listed file on each key press.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = static_cast<std::uintmax_t>(st.st_size);
    stamp.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
#endif
    return stamp;
}

namespace {

// Shades beside the palette, for the statuses that the palette has no word for.
constexpr const char *LEFT_ALONE_GREY = "#757575";
constexpr const char *DUPLICATE_PURPLE = "#8E24AA";
constexpr const char *CLASH_ORANGE = "#E65100";
constexpr const char *FILED_TEAL = "#00796B";

} // namespace

std::string status_display_text(std::string_view status) {
    if (status == "pending")
        return "待处理";
    if (status == "success")
        return "已完成";
    if (status == "error")
        return "失败";
    if (status == "skipped")
        return "跳过";
    if (status == "unchanged")
        return "已是目标名称";
    if (status == "unrecognised")
        return "未识别";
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
    if (status == "unchanged" || status == "unrecognised")
        return LEFT_ALONE_GREY;
    return Colors::TEXT_DARK;
}

StatusDisplay status_display(const FileListItem &entry) {
    using rename_engine::PlanAction;
    if (entry.bundle_files > 0)
        return {"压缩包", Colors::SECONDARY,
                "压缩包中有 " + std::to_string(entry.bundle_files) +
                    " 个发票文件，未读取；右键选择“解压到同名文件夹”后逐个列出"};
    // Every status of the row, most serious first, from the same rules as the command line's.
    rename_engine::PlanEntry planned;
    planned.action = entry.plan_action;
    planned.counter = entry.counter;
    planned.already_copied = entry.already_copied;
    planned.surplus_left = entry.surplus_left;
    planned.reason = entry.plan_reason;
    planned.proposed_name = entry.proposed_name;
    planned.final_name = entry.new_name;
    rename_engine::RowMarks marks;
    marks.missing = entry.missing_fields;
    marks.amount_for_total = entry.amount_for_total;
    marks.duplicate = entry.duplicate;
    marks.duplicate_of = entry.duplicate_of;
    marks.copies = entry.copies;
    marks.edited = entry.edited;
    if (!entry.chosen_name.empty())
        marks.edited.push_back("新文件名");
    // Shown while the run is still to come: after it, the filing is this run's own.
    if (entry.status == "pending")
        marks.filed = entry.filed;
    marks.other_formats = entry.other_formats;
    marks.kept_elsewhere = entry.kept_elsewhere;
    rename_engine::mark_record(marks, entry.record);
    // A row whose chosen fields are all missing keeps its own name: 缺少字段, not 已是目标名称.
    marks.unnamed = !entry.missing_fields.empty() && entry.proposed_name == entry.name;
    const rename_engine::RowStatus all = rename_engine::row_status(planned, marks);

    if (entry.status != "pending") {
        std::string first;
        if (entry.status == "error")
            first = entry.failure_reason;
        else if (entry.status == "success" && !entry.copied_to.empty())
            first = "已复制为 " + shown_path(entry.copied_to);
        if (entry.status == "success" && !entry.register_problem.empty())
            first += (first.empty() ? "" : "\n") + entry.register_problem;
        else if (entry.status == "unchanged" && !entry.copied_to.empty())
            first = "保存目录中已有内容相同的 " + shown_path(entry.copied_to) + "，未再复制";
        else if (entry.status == "unchanged" && !entry.kept_elsewhere.empty())
            first = "每张发票只保留一份：已保留“" + entry.kept_elsewhere + "”，本文件未复制";
        else if (entry.status == "unchanged")
            first = "文件名已符合规则，未作改动";
        else if (entry.status == "unrecognised")
            first = "未能读取任何发票信息，未作改动";
        std::string tooltip = first;
        for (const std::string &note : all.notes)
            if (note != first)
                tooltip += (tooltip.empty() ? "" : "\n") + note;
        return {status_display_text(entry.status), status_color(entry.status), tooltip};
    }
    const std::string &word = all.words.front();
    const char *color = Colors::SECONDARY;
    if (entry.plan_action == PlanAction::FAILED)
        color = Colors::ERROR;
    else if (word == "未识别" || word == "已是目标名称" || word == "同一发票的其他格式")
        color = LEFT_ALONE_GREY;
    else if (word == "已归档")
        color = FILED_TEAL;
    else if (word == "重复发票")
        color = DUPLICATE_PURPLE;
    else if (word == "名称冲突")
        color = CLASH_ORANGE;
    else if (word != "待处理")
        color = Colors::WARNING;
    return {all.shown(), color, all.tooltip()};
}

} // namespace invoice_renamer_gui

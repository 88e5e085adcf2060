#include "file_list_item.h"

#include "colors.h"
#include "image/ocr_page.h"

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
constexpr const char *AMOUNT_FOR_TOTAL_NOTE = "价税合计未识别，使用不含税金额";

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
    std::vector<std::string> notes;
    const bool acts =
        entry.plan_action == PlanAction::RENAME || entry.plan_action == PlanAction::COPY;
    if (entry.duplicate)
        notes.push_back("重复发票：列表中另有发票号码、开票日期（及价税合计）相同的发票");
    if (acts && entry.counter)
        notes.push_back("名称“" + entry.proposed_name + "”已被占用，将命名为“" + entry.new_name +
                        "”");
    if (!entry.missing_fields.empty() && entry.plan_action != PlanAction::UNRECOGNISED) {
        std::string fields;
        for (const auto f : entry.missing_fields)
            fields += (fields.empty() ? "" : "、") + std::string(rename_engine::display_value(f));
        notes.push_back("缺少字段：" + fields);
    }
    if (entry.amount_for_total && entry.plan_action != PlanAction::UNRECOGNISED)
        notes.push_back(AMOUNT_FOR_TOTAL_NOTE);
    // Values that disagree with each other or with the QR code, as read.
    for (const std::string &check : entry.record.checks)
        notes.push_back("核对：" + check);
    const std::string doubts = invoice_parser::image::recognition_doubts(entry.record);
    if (!doubts.empty())
        notes.push_back(doubts);
    const auto tooltip = [&notes](std::string first) {
        std::string text = std::move(first);
        for (const std::string &note : notes)
            text += (text.empty() ? "" : "\n") + note;
        return text;
    };

    if (entry.status != "pending") {
        std::string first;
        if (entry.status == "error")
            first = entry.failure_reason;
        else if (entry.status == "success" && !entry.copied_to.empty())
            first = "已复制为 " + shown_path(entry.copied_to);
        else if (entry.status == "unchanged" && !entry.copied_to.empty())
            first = "保存目录中已有内容相同的 " + shown_path(entry.copied_to) + "，未再复制";
        else if (entry.status == "unchanged")
            first = "文件名已符合规则，未作改动";
        else if (entry.status == "unrecognised")
            first = "未能读取任何发票信息，未作改动";
        return {status_display_text(entry.status), status_color(entry.status), tooltip(first)};
    }
    switch (entry.plan_action) {
    case PlanAction::FAILED:
        return {entry.plan_reason, Colors::ERROR, tooltip(entry.plan_reason)};
    case PlanAction::UNRECOGNISED:
        return {"未识别", LEFT_ALONE_GREY, tooltip("未能读取任何发票信息，重命名时保持原样")};
    case PlanAction::UNCHANGED:
        if (entry.already_copied)
            return {"已是目标名称", LEFT_ALONE_GREY,
                    tooltip("保存目录中已有内容相同的“" + entry.new_name + "”，复制时跳过")};
        return {"已是目标名称", LEFT_ALONE_GREY, tooltip("文件名已符合规则，重命名时保持原样")};
    case PlanAction::RENAME:
    case PlanAction::COPY:
        break;
    }
    if (entry.duplicate)
        return {"重复发票", DUPLICATE_PURPLE, tooltip({})};
    if (entry.counter)
        return {"名称冲突", CLASH_ORANGE, tooltip({})};
    if (!entry.missing_fields.empty() || entry.amount_for_total)
        return {"缺少字段", Colors::WARNING, tooltip({})};
    if (!doubts.empty())
        return {"识别可能有误", Colors::WARNING, tooltip({})};
    if (!entry.record.checks.empty())
        return {"核对", Colors::WARNING, tooltip({})};
    return {"待处理", Colors::SECONDARY, tooltip({})};
}

} // namespace invoice_renamer_gui

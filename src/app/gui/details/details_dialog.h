#pragma once

#include "details_picture.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QDialog;
class QWidget;

namespace invoice_renamer_gui {

struct FileListItem;

// The label and the text of each line of an entry's details: every extracted field, the
// file's path, its status and, where there is one, the reason for it.
std::vector<std::pair<QString, QString>> entry_details(const FileListItem &entry);

// The record member a details line shows ("seller_name" for 销售方名称), for the lines the user
// may correct; empty for the others (the path, the new name, the status).
std::string corrected_member(const QString &label);

// Corrections in the dialog: each line the user may correct is a box to type in; 保存修改
// hands the lines changed (label, value; an empty value takes the correction back) to `save`,
// 恢复识别结果 calls `reset`; each gives the lines anew, shown at once.
struct DetailsEditing {
    using Lines = std::vector<std::pair<QString, QString>>;
    std::function<Lines(const Lines &changed)> save;
    std::function<Lines()> reset;
    // The labels of the lines corrected by hand, marked 手动修改.
    std::function<QStringList()> edited;
};

// Shows the details in a dialog of their own (not modal, deleted when closed); its
// "打开文件" button calls `open_file`. With a picture, the lines stand beside a
// `DetailsPicture`, which waits for its picture.
QDialog *show_details_dialog(QWidget *parent, const QString &title,
                             const std::vector<std::pair<QString, QString>> &lines,
                             std::function<void()> open_file,
                             std::optional<PictureDetails> picture = std::nullopt,
                             std::optional<DetailsEditing> editing = std::nullopt);

} // namespace invoice_renamer_gui

#pragma once

#include "details_picture.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QDialog;
class QWidget;

namespace invoice_renamer_gui {

struct FileListItem;

// The label and the text of each line of an entry's details: every extracted field, the
// file's path, its status and, where there is one, the reason for it.
std::vector<std::pair<QString, QString>> entry_details(const FileListItem &entry);

// Shows the details in a dialog of their own (not modal, deleted when closed); its
// "打开文件" button calls `open_file`. With a picture, the lines stand beside a
// `DetailsPicture`, which waits for its picture.
QDialog *show_details_dialog(QWidget *parent, const QString &title,
                             const std::vector<std::pair<QString, QString>> &lines,
                             std::function<void()> open_file,
                             std::optional<PictureDetails> picture = std::nullopt);

} // namespace invoice_renamer_gui

#pragma once

#include <QString>
#include <QStringList>

namespace invoice_renamer_gui {

// A path as the window shows it: in the system's separators (C:\发票\清单.xlsx on Windows).
QString shown_path(const QString &path);

// Where the export dialog opens: the folder the listed invoices share (the first one's own
// folder when they share no more than a drive or the root), else `documents`.
QString export_folder(const QStringList &listed_files, const QString &documents);

} // namespace invoice_renamer_gui

/*
 * Turns paths into the form shown to the user and works out a starting folder for the export from
 * the files listed. The folder is compared part by part, and it must exist to be used.
 */
#include "shown_paths.h"

#include <QDir>
#include <QFileInfo>

namespace invoice_renamer_gui {

QString shown_path(const QString &path) {
    return QDir::toNativeSeparators(path);
}

QString export_folder(const QStringList &listed_files, const QString &documents) {
    if (listed_files.isEmpty())
        return documents;
    // Compared in Qt's separators, whichever the paths came in.
    const auto folder_of = [](const QString &file) {
        return QDir::fromNativeSeparators(QFileInfo(file).absolutePath());
    };
    const QString first = folder_of(listed_files.front());
    // D:/a/b and D:/a/c are cut to the parts "D:" and "a", giving D:/a.
    QStringList common = first.split(QLatin1Char('/'));
    for (const QString &file : listed_files) {
        const QStringList parts = folder_of(file).split(QLatin1Char('/'));
        qsizetype n = 0;
        while (n < common.size() && n < parts.size() &&
               QString::compare(common[n], parts[n],
                                QDir::separator() == QLatin1Char('\\') ? Qt::CaseInsensitive
                                                                       : Qt::CaseSensitive) == 0)
            ++n;
        common.resize(n);
    }
    QString shared = common.join(QLatin1Char('/'));
    // D:/a and E:/b share nothing, D:/a and D:/b only "D:", and /x and /y only the empty part
    // before the slash.
    if (QDir(shared).isRoot() || shared.isEmpty() || shared.endsWith(QLatin1Char(':')))
        shared = first;
    return QFileInfo::exists(shared) ? shown_path(shared) : documents;
}

} // namespace invoice_renamer_gui

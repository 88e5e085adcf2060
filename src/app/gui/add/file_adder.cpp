// Adding files: the pickers, dropped files and folders, and the add operations whose rows
// appear in batches while their files are read.
#include "file_adder.h"

#include "folder_scan.h"

#include "add_task.h"
#include "dialog_provider.h"
#include "naming.h"
#include "session.h"
#include "shown_paths.h"
#include "work_queue.h"
#include "zip_bundle.h"

#include <QFileInfo>
#include <QMainWindow>
#include <filesystem>

namespace invoice_renamer_gui {

FileAdder::FileAdder(QMainWindow *root, Session &session, Naming &naming, WorkQueue &work,
                     DialogProvider &dialogs)
    : root_(root), session_(session), naming_(naming), work_(work), dialogs_(dialogs) {
    // After 取消 the list keeps what was shown when it was clicked, and takes no more.
    connect(&session_, &Session::cancel_requested, this, [this] {
        for (auto &[id, op] : adds_)
            *op.cancel = true;
    });
}

void FileAdder::_on_add_files() {
    const QString filters =
        QStringLiteral("发票文件 (*.pdf *.ofd *.xml *.zip *.jpg *.jpeg *.png *.tif *.tiff "
                       "*.bmp);;PDF文件 (*.pdf);;"
                       "OFD文件 (*.ofd);;XML文件 (*.xml);;压缩包 (*.zip);;"
                       "图片 (*.jpg *.jpeg *.png *.tif *.tiff *.bmp);;所有文件 (*.*)");
    const QStringList picked =
        dialogs_.open_file_names(root_, QStringLiteral("选择发票文件"), filters);
    if (picked.isEmpty())
        return;
    emit folder_opened(QFileInfo(picked.front()).absolutePath());
    std::vector<std::string> paths;
    for (const QString &path : picked)
        paths.push_back(path.toStdString());
    session_.set_status(QStringLiteral("正在添加 %1 个文件，请稍后...").arg(paths.size()));
    start_add_task(std::move(paths));
}

QString skipped_note(const std::vector<std::string> &skipped) {
    if (skipped.empty())
        return {};
    // The names, that the user sees what was not an invoice; the first few of a long list.
    constexpr std::size_t SHOWN = 5;
    QStringList names;
    for (std::size_t i = 0; i < skipped.size() && i < SHOWN; ++i)
        names << QString::fromStdString(invoice_parser::last_component(skipped[i]));
    return QStringLiteral("；跳过 %1 个非发票文件：%2%3")
        .arg(skipped.size())
        .arg(names.join(QStringLiteral("、")))
        .arg(skipped.size() > SHOWN ? QStringLiteral(" 等") : QString());
}

void FileAdder::_on_add_folder() {
    const QString folder = dialogs_.existing_directory(root_, QStringLiteral("选择文件夹"));
    if (folder.isEmpty())
        return;
    emit folder_opened(folder);
    session_.set_status(QStringLiteral("正在扫描文件夹: %1").arg(shown_path(folder)));
    std::vector<std::string> found;
    std::vector<std::string> unlistable;
    std::vector<std::string> skipped;
    try {
        // Zip files go to the add task too, which lists those that hold invoice files.
        std::vector<std::string> zips;
        found = rename_engine::scan_folder(folder.toStdString(), true, unlistable, &zips, &skipped);
        found.insert(found.end(), zips.begin(), zips.end());
    } catch (...) {
        return; // the status line keeps the scanning text; nothing is added
    }
    add_scanned(std::move(found), unlistable, skipped);
}

void FileAdder::add_scanned(std::vector<std::string> found,
                            const std::vector<std::string> &unlistable,
                            const std::vector<std::string> &skipped) {
    session_.unlistable_folders.insert(session_.unlistable_folders.end(), unlistable.begin(),
                                       unlistable.end());
    const QString note =
        (unlistable.empty() ? QString()
                            : QStringLiteral("，%1 个文件夹无法读取").arg(unlistable.size())) +
        skipped_note(skipped);
    if (found.empty()) {
        session_.set_status(QStringLiteral("未找到发票文件") + note);
        return;
    }
    session_.set_status(QStringLiteral("正在添加 %1 个文件，请稍后...").arg(found.size()));
    start_add_task(std::move(found), note);
}

void FileAdder::_add_paths(const QStringList &paths) {
    // Files and folders in the order given, each folder scanned with its subfolders as
    // "添加文件夹" does; what is not a supported file is left to the add task to skip.
    std::vector<std::string> found;
    std::vector<std::string> unlistable;
    std::vector<std::string> skipped;
    for (const QString &path : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(to_fs_path(path.toStdString()), ec)) {
            session_.set_status(QStringLiteral("正在扫描文件夹: %1").arg(shown_path(path)));
            try {
                std::vector<std::string> zips;
                for (std::string &file : rename_engine::scan_folder(path.toStdString(), true,
                                                                    unlistable, &zips, &skipped))
                    found.push_back(std::move(file));
                found.insert(found.end(), zips.begin(), zips.end());
            } catch (...) {
                // an unreadable folder adds nothing; the others still count
            }
        } else {
            found.push_back(path.toStdString());
        }
    }
    add_scanned(std::move(found), unlistable, skipped);
}

void FileAdder::_unzip_bundle(FileList::Id id) {
    std::string zip;
    for (const FileListItem &item : session_.file_list.snapshot())
        if (item.id == id && item.bundle_files > 0)
            zip = item.path;
    if (zip.empty())
        return;
    session_.set_status(QStringLiteral("正在解压: %1")
                            .arg(QString::fromStdString(invoice_parser::last_component(zip))));
    // On a worker: a bundle may hold many files; the unzipped ones then join the list.
    work_.start_worker([this, zip] {
        auto result = std::make_shared<rename_engine::UnzipResult>();
        QString failure;
        try {
            *result = rename_engine::unzip_bundle(zip);
        } catch (const std::exception &e) {
            failure = QString::fromStdString(e.what());
        }
        work_.post([this, result, failure] {
            if (!failure.isEmpty()) {
                session_.set_status(failure);
                return;
            }
            const QString note =
                QStringLiteral("，已解压到 %1").arg(QString::fromStdString(result->folder)) +
                (result->skipped.empty() ? QString()
                                         : QStringLiteral("，%1 个未解压（文件过大、路径不安全等）")
                                               .arg(result->skipped.size()));
            if (result->files.empty()) {
                session_.set_status(QStringLiteral("没有解压出发票文件") + note);
                return;
            }
            start_add_task(std::move(result->files), note);
        });
    });
}

void FileAdder::_update_progress() {
    // The add operations in hand, counted together.
    std::size_t done = 0;
    std::size_t total = 0;
    for (const auto &[id, op] : adds_) {
        done += op.done;
        total += op.total;
    }
    session_.set_adding(!adds_.empty(), done, total);
}

void FileAdder::start_add_task(std::vector<std::string> paths, QString note) {
    const std::uint64_t op = next_add_++;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    adds_[op] = {cancel, 0, paths.size(), 0, std::move(note)};
    _update_progress();
    work_.start_worker([this, op, cancel, interval = add_batch_interval, paths = std::move(paths),
                        listed = session_.file_list.paths()]() mutable {
        add_files_in_batches(
            paths, std::move(listed), session_.engine, *cancel,
            [this, op](std::vector<FileListItem> batch, std::size_t done, std::size_t total) {
                auto shared = std::make_shared<std::vector<FileListItem>>(std::move(batch));
                work_.post([this, op, shared, done, total] {
                    _take_add_batch(op, std::move(*shared), done, total);
                });
            },
            interval);
        if (work_.stopping())
            return;
        work_.post([this, op] { _finish_add_files(op); });
    });
}

void FileAdder::_take_add_batch(std::uint64_t op, std::vector<FileListItem> entries,
                                std::size_t done, std::size_t total) {
    auto it = adds_.find(op);
    // After 取消 the list keeps what was shown when it was clicked, and takes no more.
    if (it == adds_.end() || *it->second.cancel)
        return;
    // Another add operation may have listed some of these paths meanwhile: those are dropped.
    it->second.added += session_.file_list.append(std::move(entries));
    it->second.done = done;
    it->second.total = total;
    _update_progress();
    emit entries_added();
}

void FileAdder::_finish_add_files(std::uint64_t op) {
    auto it = adds_.find(op);
    if (it == adds_.end())
        return;
    const AddOperation finished = it->second;
    adds_.erase(it);
    _update_progress();
    if (*finished.cancel)
        session_.set_status(QStringLiteral("已取消添加，已添加 %1 个文件").arg(finished.added) +
                            finished.note);
    else if (finished.added > 0)
        session_.set_status(QStringLiteral("已添加 %1 个文件").arg(finished.added) +
                            naming_._duplicates_note() + finished.note);
    else
        session_.set_status(QStringLiteral("未添加新文件（可能已存在或格式不支持）") +
                            finished.note);
}

} // namespace invoice_renamer_gui

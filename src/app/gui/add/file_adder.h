#pragma once

#include "file_list.h"
#include "file_list_item.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QMainWindow;

namespace invoice_renamer_gui {

// "；跳过 3 个非发票文件：说明.txt、报销单.docx、Thumbs.db" for the status line; empty for none.
QString skipped_note(const std::vector<std::string> &skipped);

class DialogProvider;
class Naming;
class Session;
class WorkQueue;

// Adding files to the list: 添加文件, 添加文件夹, files dropped or given at start. Each add
// operation reads its files on a worker and hands its entries over in batches, so that rows
// appear while the rest are read; 取消 keeps what is shown and stops the rest.
class FileAdder : public QObject {
    Q_OBJECT

public:
    FileAdder(QMainWindow *root, Session &session, Naming &naming, WorkQueue &work,
              DialogProvider &dialogs);

    void _on_add_files();
    void _on_add_folder();
    // Files and folders in the order given, each folder scanned with its subfolders.
    void _add_paths(const QStringList &paths);
    // Takes a batch of the add operation `op` as it is read, and the operation's end.
    void _take_add_batch(std::uint64_t op, std::vector<FileListItem> entries, std::size_t done,
                         std::size_t total);
    void _finish_add_files(std::uint64_t op);
    // 解压到同名文件夹: the bundle's invoice files unzipped beside it, then added to the list.
    void _unzip_bundle(FileList::Id id);

    // How often an add operation hands over the entries read so far.
    std::chrono::milliseconds add_batch_interval{100};

signals:
    // Entries were appended to the session's list.
    void entries_added();
    // The user opened files or a folder from here: the pickers start there next time.
    void folder_opened(const QString &folder);

private:
    // `note` follows the count in the status line at the end.
    void start_add_task(std::vector<std::string> paths, QString note = {});
    // What a scan found, added with one status line that says what it could not read or left out.
    void add_scanned(std::vector<std::string> found, const std::vector<std::string> &unlistable,
                     const std::vector<std::string> &skipped);
    void _update_progress();

    QMainWindow *root_;
    Session &session_;
    Naming &naming_;
    WorkQueue &work_;
    DialogProvider &dialogs_;
    struct AddOperation {
        std::shared_ptr<std::atomic<bool>> cancel;
        std::size_t done = 0;
        std::size_t total = 0;
        int added = 0;
        QString note;
    };
    std::map<std::uint64_t, AddOperation> adds_;
    std::uint64_t next_add_ = 1;
};

} // namespace invoice_renamer_gui

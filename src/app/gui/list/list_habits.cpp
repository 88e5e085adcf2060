// Habits of desktop tools in the file list: sorting by a column's header, the rows' context
// menu, files and folders dropped onto the list, double-click and the keyboard.
#include "colors.h"
#include "file_tree_model.h"
#include "list_part.h"
#include "session.h"
#include "styles.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QShortcut>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

namespace invoice_renamer_gui {

namespace {

// Local files and folders among dragged URLs; empty for anything else (web links, text).
QStringList local_paths(const QMimeData *mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

// Takes files and folders dropped onto the list, and keeps the empty list's hint centred.
class DropTarget : public QObject {
public:
    DropTarget(ListPart *list, QLabel *hint) : QObject(list), list_(list), hint_(hint) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDropEvent *>(event);
            if (local_paths(drag->mimeData()).isEmpty())
                return false;
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            const QStringList paths = local_paths(drop->mimeData());
            if (paths.isEmpty())
                return false;
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            emit list_->paths_dropped(paths);
            return true;
        }
        case QEvent::Resize:
            hint_->setGeometry(static_cast<QWidget *>(watched)->rect());
            return false;
        default:
            return false;
        }
    }

private:
    ListPart *list_;
    QLabel *hint_;
};

} // namespace

void ListPart::_setup_habits() {
    // Sorting: a click on a heading sorts by that column, a third click returns to list order.
    QHeaderView *header = file_tree_->header();
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    header->setSortIndicatorClearable(true);
    header->setSectionsClickable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    file_tree_->setSortingEnabled(true);
    connect(header, &QHeaderView::sectionResized, this, [this] { emit settings_changed(); });
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this] { emit settings_changed(); });
    connect(header, &QHeaderView::sectionCountChanged, this, [this] { emit settings_changed(); });

    file_tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(file_tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (QMenu *menu = _create_row_menu(pos)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(file_tree_->viewport()->mapToGlobal(pos));
        }
    });

    // Drag and drop onto the list, with a hint while the list is empty.
    FileTreeModel *model = session_.file_model;
    QWidget *viewport = file_tree_->viewport();
    drop_hint_ = new QLabel(QStringLiteral("拖放发票文件或文件夹到此处"), viewport);
    drop_hint_->setObjectName(QStringLiteral("drop_hint"));
    drop_hint_->setFont(ui_font(11));
    drop_hint_->setAlignment(Qt::AlignCenter);
    drop_hint_->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(Colors::BORDER)));
    drop_hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    drop_hint_->setGeometry(viewport->rect());
    const auto update_hint = [this, model] { drop_hint_->setVisible(model->rowCount() == 0); };
    connect(model, &QAbstractItemModel::modelReset, this, update_hint);
    connect(model, &QAbstractItemModel::rowsInserted, this, update_hint);
    connect(model, &QAbstractItemModel::rowsRemoved, this, update_hint);
    update_hint();
    file_tree_->setAcceptDrops(true);
    viewport->setAcceptDrops(true);
    viewport->installEventFilter(new DropTarget(this, drop_hint_));

    // The preview follows the selection, a turn of the event loop later: the selection also
    // changes while the list's rows are rebuilt under the list's lock.
    // A new order too: without a selection it shows the first file read as the rows stand.
    const auto schedule_preview = [this] {
        if (preview_update_pending_)
            return;
        preview_update_pending_ = true;
        QTimer::singleShot(0, this, [this] {
            preview_update_pending_ = false;
            emit shown_rows_changed();
        });
    };
    connect(file_tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            schedule_preview);
    connect(file_tree_->model(), &QAbstractItemModel::layoutChanged, this, schedule_preview);

    // Keyboard.
    const auto shortcut = [this](const QKeySequence &keys, Qt::ShortcutContext context, auto slot) {
        auto *s = new QShortcut(keys, file_tree_);
        s->setContext(context);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(QKeySequence::Delete), Qt::WidgetWithChildrenShortcut,
             [this] { _on_delete_selected(); });
    // Enter on a row opens its details, as a double-click does.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter})
        shortcut(QKeySequence(key), Qt::WidgetShortcut, [this] { _on_double_click(); });
    // F2 edits the row's new name, as a file manager's F2 renames.
    shortcut(QKeySequence(Qt::Key_F2), Qt::WidgetShortcut,
             [this] { _edit_new_name(file_tree_->currentIndex()); });
}

void ListPart::_edit_new_name(const QModelIndex &row) {
    if (!row.isValid())
        return;
    const QModelIndex cell = row.siblingAtColumn(FileTreeModel::NEW_NAME);
    if (cell.flags() & Qt::ItemIsEditable) {
        file_tree_->setCurrentIndex(cell);
        file_tree_->edit(cell);
    }
}

QMenu *ListPart::_create_row_menu(const QPoint &pos) {
    const QModelIndex under = file_tree_->indexAt(pos);
    if (!under.isValid())
        return nullptr;
    // As in file managers: a right-click on an unselected row selects that row alone.
    QItemSelectionModel *selection = file_tree_->selectionModel();
    if (!selection->isRowSelected(under.row(), under.parent()))
        selection->select(under, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->setCurrentIndex(under, QItemSelectionModel::NoUpdate);
    bool ok = false;
    const long long index = under.data(Qt::UserRole).toString().toLongLong(&ok);
    const std::vector<FileListItem> entries = session_.file_list.snapshot();
    if (!ok || index < 0 || index >= static_cast<long long>(entries.size()))
        return nullptr;
    // The menu acts on the entry by its identity: rows may be rebuilt while it is open.
    const FileList::Id id = entries[static_cast<std::size_t>(index)].id;

    auto *menu = new QMenu(file_tree_);
    if (entries[static_cast<std::size_t>(index)].bundle_files > 0) {
        menu->addAction(QStringLiteral("解压到同名文件夹"), this,
                        [this, id] { emit unzip_requested(id); });
        menu->addSeparator();
    }
    menu->addAction(QStringLiteral("打开文件"), this, [this, id] { emit open_file_requested(id); });
    menu->addAction(QStringLiteral("打开所在文件夹"), this,
                    [this, id] { emit open_folder_requested(id); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("复制新文件名"), this, [this] { _copy_new_names(); });
    menu->addAction(QStringLiteral("从列表中删除"), this, [this] { _on_delete_selected(); });
    menu->addAction(QStringLiteral("重新识别"), this, [this] { _reparse_selected(); });
    return menu;
}

bool ListPart::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonDblClick && file_tree_ &&
        watched == file_tree_->viewport()) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // On 新文件名 it edits the name; elsewhere it opens the details.
            const QModelIndex under =
                file_tree_->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
            if (under.isValid() && under.column() == FileTreeModel::NEW_NAME &&
                (under.flags() & Qt::ItemIsEditable)) {
                _edit_new_name(under);
                return true;
            }
            // Let the view select the row under the pointer first.
            const bool handled = QObject::eventFilter(watched, event);
            QMetaObject::invokeMethod(
                this, [this] { _on_double_click(); }, Qt::QueuedConnection);
            return handled;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace invoice_renamer_gui

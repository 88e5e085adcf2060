// Habits of desktop tools in the main window: sorting by a column's header, the rows' context
// menu, files and folders dropped onto the list or given on the command line, and the keyboard.
#include "colors.h"
#include "file_tree_model.h"
#include "invoice_renamer_gui.h"
#include "styles.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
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
    DropTarget(InvoiceRenamerGUI *gui, QLabel *hint) : QObject(gui), gui_(gui), hint_(hint) {}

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
            gui_->_add_paths(paths);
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
    InvoiceRenamerGUI *gui_;
    QLabel *hint_;
};

// Enter and Return click the focused button, as Space does: outside dialogs Qt's buttons
// leave both keys to their parents.
class EnterClicks : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *button = qobject_cast<QPushButton *>(watched);
        if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !button || !button->isEnabled())
            return false;
        button->click();
        return true;
    }
};

} // namespace

void InvoiceRenamerGUI::_setup_habits() {
    // Sorting: a click on a heading sorts by that column, a third click returns to list order.
    QHeaderView *header = file_tree->header();
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    header->setSortIndicatorClearable(true);
    header->setSectionsClickable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    file_tree->setSortingEnabled(true);

    file_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(file_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (QMenu *menu = _create_row_menu(pos)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(file_tree->viewport()->mapToGlobal(pos));
        }
    });

    // Drag and drop onto the list, with a hint while the list is empty.
    QWidget *viewport = file_tree->viewport();
    drop_hint = new QLabel(QStringLiteral("拖放发票文件或文件夹到此处"), viewport);
    drop_hint->setObjectName(QStringLiteral("drop_hint"));
    drop_hint->setFont(ui_font(11));
    drop_hint->setAlignment(Qt::AlignCenter);
    drop_hint->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(Colors::BORDER)));
    drop_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    drop_hint->setGeometry(viewport->rect());
    const auto update_hint = [this] { drop_hint->setVisible(file_model->rowCount() == 0); };
    connect(file_model, &QAbstractItemModel::modelReset, this, update_hint);
    connect(file_model, &QAbstractItemModel::rowsInserted, this, update_hint);
    connect(file_model, &QAbstractItemModel::rowsRemoved, this, update_hint);
    update_hint();
    file_tree->setAcceptDrops(true);
    viewport->setAcceptDrops(true);
    viewport->installEventFilter(new DropTarget(this, drop_hint));

    _setup_progress();
    // The preview follows the selection, a turn of the event loop later: the selection also
    // changes while the list's rows are rebuilt under the list's lock.
    // A new order too: without a selection it shows the first file read as the rows stand.
    const auto schedule_preview = [this] {
        if (preview_update_pending_)
            return;
        preview_update_pending_ = true;
        QTimer::singleShot(0, this, [this] {
            preview_update_pending_ = false;
            _update_preview_line();
        });
    };
    connect(file_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            schedule_preview);
    connect(file_tree->model(), &QAbstractItemModel::layoutChanged, this, schedule_preview);

    // Keyboard.
    const auto shortcut = [this](const QKeySequence &keys, QWidget *scope,
                                 Qt::ShortcutContext context, auto slot) {
        auto *s = new QShortcut(keys, scope);
        s->setContext(context);
        connect(s, &QShortcut::activated, this, slot);
    };
    _create_file_menu();
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), root, Qt::WindowShortcut, [this] {
        if (rename_btn->isEnabled())
            _on_start_rename();
    });
    shortcut(QKeySequence(Qt::Key_F1), root, Qt::WindowShortcut,
             [this] { _show_instruction_dialog(); });
    shortcut(QKeySequence(QKeySequence::Delete), file_tree, Qt::WidgetWithChildrenShortcut,
             [this] { _on_delete_selected(); });
    // Enter on a row opens its details, as a double-click does.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter})
        shortcut(QKeySequence(key), file_tree, Qt::WidgetShortcut, [this] { _on_double_click(); });
    auto *enter = new EnterClicks(this);
    for (QPushButton *button : root->findChildren<QPushButton *>())
        button->installEventFilter(enter);
}

void InvoiceRenamerGUI::_create_file_menu() {
    // 文件 comes first, before 编辑: the menu actions carry the keys, shown beside them.
    file_menu = new QMenu(QStringLiteral("文件"), root->menuBar());
    file_menu->setObjectName(QStringLiteral("file_menu"));
    QAction *add_files =
        file_menu->addAction(QStringLiteral("添加文件..."), this, [this] { _on_add_files(); });
    add_files->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QAction *add_folder =
        file_menu->addAction(QStringLiteral("添加文件夹..."), this, [this] { _on_add_folder(); });
    add_folder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    file_menu->addSeparator();
    export_action =
        file_menu->addAction(QStringLiteral("导出清单..."), this, [this] { _on_export_list(); });
    export_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    file_menu->addSeparator();
    QAction *quit = file_menu->addAction(QStringLiteral("退出"), root, [this] { root->close(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    for (QAction *action : file_menu->actions())
        action->setShortcutContext(Qt::WindowShortcut);
    const QList<QAction *> menus = root->menuBar()->actions();
    root->menuBar()->insertMenu(menus.isEmpty() ? nullptr : menus.front(), file_menu);
    _update_gates();
}

void InvoiceRenamerGUI::_add_paths(const QStringList &paths) {
    // Files and folders in the order given, each folder scanned with its subfolders as
    // "添加文件夹" does; what is not a supported file is left to the add task to skip.
    std::vector<std::string> found;
    std::vector<std::string> unlistable;
    for (const QString &path : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(to_fs_path(path.toStdString()), ec)) {
            _set_status(QStringLiteral("正在扫描文件夹: %1").arg(path));
            try {
                for (std::string &file :
                     engine.scan_directory(path.toStdString(), true, unlistable))
                    found.push_back(std::move(file));
            } catch (...) {
                // an unreadable folder adds nothing; the others still count
            }
        } else {
            found.push_back(path.toStdString());
        }
    }
    unlistable_folders.insert(unlistable_folders.end(), unlistable.begin(), unlistable.end());
    const QString note = unlistable.empty()
                             ? QString()
                             : QStringLiteral("，%1 个文件夹无法读取").arg(unlistable.size());
    if (found.empty()) {
        _set_status(QStringLiteral("未找到发票文件") + note);
        return;
    }
    _set_status(QStringLiteral("正在添加 %1 个文件，请稍后...").arg(found.size()));
    start_add_task(std::move(found), note);
}

} // namespace invoice_renamer_gui

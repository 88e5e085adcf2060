// The file list: its pane, the adding of files and folders, deleting, clearing, double-click.
#include "add_task.h"
#include "colors.h"
#include "file_tree_model.h"
#include "invoice_renamer_gui.h"
#include "styles.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace invoice_renamer_gui {

namespace {

// Builds the pane that holds the invoice list and carries out adding, deleting and clearing for
// the main window. _create_left_panel makes the widgets and the model that the other methods use,
// so it has to run before them. Files and folders picked in a dialog become paths handed to
// start_add_task, which takes over from there. Deleting and clearing change file_list directly,
// then call _refresh_file_tree to bring the model in line, then _update_file_count for the label,
// the watched folders and the preview.
QPushButton *make_button(const QString &text, const char *background, const char *pressed,
                         QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setFont(ui_font(10));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(flat_button_style(background, pressed, 15, 5));
    return button;
}

} // namespace

// The returned panel belongs to the splitter given as parent. _setup_habits configures the
// file_tree and file_model made here, so it can only follow this call.
QWidget *InvoiceRenamerGUI::_create_left_panel(QSplitter *parent) {
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("left_panel"));
    // The #left_panel selector keeps the background on the pane itself; a bare rule would also
    // reach the labels and buttons inside it.
    panel->setStyleSheet(
        QStringLiteral("#left_panel { background: %1; }").arg(QLatin1String(Colors::BG_MAIN)));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *title_row = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("文件列表"), panel);
    title->setFont(ui_font(12, true));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(Colors::PRIMARY)));
    file_count_label = new QLabel(QStringLiteral("0 个文件"), panel);
    file_count_label->setFont(ui_font(9));
    file_count_label->setStyleSheet(
        QStringLiteral("color: %1;").arg(QLatin1String(Colors::SECONDARY)));
    title_row->addWidget(title);
    title_row->addStretch(1);
    title_row->addWidget(file_count_label);
    layout->addLayout(title_row);

    auto *button_row = new QHBoxLayout;
    // With the row's own spacing at 0, the gaps are exactly those added by hand below.
    button_row->setSpacing(0);
    add_file_btn = make_button(QStringLiteral("添加文件"), Colors::SECONDARY, Colors::HOVER, panel);
    add_folder_btn =
        make_button(QStringLiteral("添加文件夹"), Colors::SECONDARY, Colors::HOVER, panel);
    clear_btn = make_button(QStringLiteral("清空列表"), Colors::ERROR, "#C62828", panel);
    delete_btn = make_button(QStringLiteral("删除选中"), Colors::WARNING, "#E65100", panel);
    button_row->addWidget(add_file_btn);
    button_row->addSpacing(10);
    button_row->addWidget(add_folder_btn);
    export_btn = make_button(QStringLiteral("导出清单"), Colors::SECONDARY, Colors::HOVER, panel);
    button_row->addSpacing(5);
    button_row->addWidget(export_btn);
    connect(export_btn, &QPushButton::clicked, this, [this] { _on_export_list(); });
    // The stretch takes the spare width, which holds the removing buttons at the right edge, apart
    // from the adding ones.
    button_row->addStretch(1);
    button_row->addWidget(clear_btn);
    button_row->addSpacing(5);
    button_row->addWidget(delete_btn);
    button_row->addSpacing(5);
    layout->addLayout(button_row);
    // Each button says what it does and its key; the text stays when a tooltip says why a
    // button is disabled for a while.
    const auto tip = [](QPushButton *button, const QString &text) {
        button->setProperty("usual_tip", text);
        button->setToolTip(text);
    };
    // The keys named in these texts are bound elsewhere, in _create_file_menu and _setup_habits,
    // so a changed key has to be changed in both places.
    tip(add_file_btn, QStringLiteral("添加 PDF/OFD 发票文件 (Ctrl+O)"));
    tip(add_folder_btn, QStringLiteral("添加文件夹及其子文件夹中的发票 (Ctrl+Shift+O)"));
    tip(export_btn, QStringLiteral("将列表导出为 Excel 或 CSV 文件 (Ctrl+E)"));
    tip(clear_btn, QStringLiteral("从列表中移除所有文件，文件本身不受影响"));
    tip(delete_btn, QStringLiteral("从列表中移除选中的文件，文件本身不受影响 (Delete)"));
    connect(add_file_btn, &QPushButton::clicked, this, [this] { _on_add_files(); });
    connect(add_folder_btn, &QPushButton::clicked, this, [this] { _on_add_folder(); });
    connect(clear_btn, &QPushButton::clicked, this, [this] { _on_clear_list(); });
    connect(delete_btn, &QPushButton::clicked, this, [this] { _on_delete_selected(); });

    file_tree = new QTreeView(panel);
    // The tree is the model's parent, so the two are destroyed together.
    file_model = new FileTreeModel(file_tree);
    // The model comes before the column widths below: the header has no sections until a model
    // supplies columns, and resizeSection ignores a section that does not exist.
    file_tree->setModel(file_model);
    style_list_view(file_tree);
    file_tree->setRootIsDecorated(false);
    file_tree->setItemsExpandable(false);
    // Lets the view measure one row and use its height for the rest, which keeps long lists quick
    // but requires rows of equal height.
    file_tree->setUniformRowHeights(true);
    file_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // selectedRows() reports a row only when its whole width is selected, so deleting relies on
    // selection by rows.
    file_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    file_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    file_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView *header = file_tree->header();
    header->setStretchLastSection(true);
    header->setSectionsMovable(false);
    header->setMinimumSectionSize(40);
    header->resizeSection(0, 250);
    header->resizeSection(1, 80);
    header->resizeSection(2, 600);
    file_tree->viewport()->installEventFilter(this); // double-clicks of the first button
    layout->addWidget(file_tree, 1);
    return panel;
}

// set_entries runs while the list's lock is held, and so does whatever is connected directly to
// the model's or the selection's signals. That is why _setup_habits puts the preview off to a
// later turn of the event loop.
void InvoiceRenamerGUI::_refresh_file_tree() {
    file_list.locked(
        [this](const std::vector<FileListItem> &items) { file_model->set_entries(items); });
}

// To be called after a change to file_list, once the rows are rebuilt. The number comes from
// file_list itself, not from the rows shown.
void InvoiceRenamerGUI::_update_file_count() {
    file_count_label->setText(QStringLiteral("%1 个文件").arg(file_list.size()));
    _watch_listed_folders();
    _update_preview();
}

void InvoiceRenamerGUI::_on_add_files() {
    // Two semicolons separate the filters. The last one admits any file, so the add task can be
    // handed paths of an unsupported type.
    const QString filters = QStringLiteral(
        "发票文件 (*.pdf *.ofd *.jpg *.jpeg *.png *.tif *.tiff *.bmp);;PDF文件 (*.pdf);;"
        "OFD文件 (*.ofd);;图片 (*.jpg *.jpeg *.png *.tif *.tiff *.bmp);;所有文件 (*.*)");
    const QStringList picked =
        dialogs_->open_file_names(root, QStringLiteral("选择发票文件"), filters);
    if (picked.isEmpty())
        return;
    // The first file's folder stands for the whole pick.
    _remember_folder(QFileInfo(picked.front()).absolutePath());
    std::vector<std::string> paths;
    for (const QString &path : picked)
        paths.push_back(path.toStdString());
    // The count has to be read before the next line moves the paths away.
    _set_status(QStringLiteral("正在添加 %1 个文件，请稍后...").arg(paths.size()));
    start_add_task(std::move(paths));
}

void InvoiceRenamerGUI::_on_add_folder() {
    const QString folder = dialogs_->existing_directory(root, QStringLiteral("选择文件夹"));
    if (folder.isEmpty())
        return;
    _remember_folder(folder);
    _set_status(QStringLiteral("正在扫描文件夹: %1").arg(folder));
    std::vector<std::string> found;
    std::vector<std::string> unlistable;
    try {
        found = engine.scan_directory(folder.toStdString(), true, unlistable);
    } catch (...) {
        return; // the status line keeps the scanning text; nothing is added
    }
    // Kept even when the scan finds no files, and added to those of earlier scans; clearing the
    // list empties the collection.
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

// Removes entries from the list only, never from disk. A shown row and its list index differ once
// the list is sorted, so the entries go by the index stored in each row, while the next selection
// is worked out from row positions.
void InvoiceRenamerGUI::_on_delete_selected() {
    const QModelIndexList rows = file_tree->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    std::vector<long long> indices;
    for (const QModelIndex &row : rows) {
        bool ok = false;
        const long long index = row.data(Qt::UserRole).toString().toLongLong(&ok);
        // A row whose index cannot be read passes -1, so indices keeps one entry for each selected
        // row.
        indices.push_back(ok ? index : -1);
    }
    // The selection moves to the row after the last one removed, or the one before when none.
    int next_row = -1;
    for (const QModelIndex &row : rows)
        next_row = std::max(next_row, row.row());
    // Every removed row but the last lies above it and shifts the following row up by one. With
    // rows 2, 3 and 5 selected, 5 - 2 gives 3, which is where the old row 6 now stands.
    next_row -= static_cast<int>(rows.size()) - 1;
    file_list.remove_indices(indices);
    _refresh_file_tree();
    _update_file_count();
    if (const int count = file_model->rowCount(); count > 0) {
        const QModelIndex next = file_tree->model()->index(std::min(next_row, count - 1), 0);
        file_tree->selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
    }
    // After the rebuild the indexes in rows no longer refer to valid rows; only their number is
    // still used.
    _set_status(QStringLiteral("已从列表移除 %1 个文件（文件本身未改动）").arg(rows.size()));
}

// Does nothing while files are being added, since those still to come would land in the list just
// emptied.
void InvoiceRenamerGUI::_on_clear_list() {
    if (file_list.empty() || adding_files())
        return;
    if (!dialogs_->ask_yes_no(root, QStringLiteral("确认"),
                              QStringLiteral("确定要清空文件列表吗？\n"
                                             "只是从列表中移除，文件本身不会被删除或改动。")))
        return;
    file_list.clear();
    unlistable_folders.clear();
    _refresh_file_tree();
    _update_file_count();
    _set_status(QStringLiteral("列表已清空"));
}

} // namespace invoice_renamer_gui

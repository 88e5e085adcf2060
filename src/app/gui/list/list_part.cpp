// The file list: its pane, removing and clearing, the rows the user has in hand.
#include "list_part.h"

#include "colors.h"
#include "dialog_provider.h"
#include "field_columns.h"
#include "file_tree_model.h"
#include "session.h"
#include "settings_store.h"
#include "styles.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_set>

namespace invoice_renamer_gui {

namespace {

// Shows the session's invoice list in a table and turns what the user does there into changes to
// that list or signals for other parts. The constructor builds the pane, sets up its habits and
// gives the session two callbacks that report the selected row and the shown order. Each row
// carries its entry's index in the list; handlers read it through list_index, look the entry up in
// a snapshot and use its id where the entry must be found again later. After changing the list's
// contents, a handler refreshes the model first and then calls _update_file_count, which emits
// entries_changed.
QPushButton *make_button(const QString &text, const char *background, const char *pressed,
                         QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setFont(ui_font(10));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(flat_button_style(background, pressed, 15, 5));
    return button;
}

// save_settings writes under these keys and restore_settings reads them; renaming one abandons the
// values users have already saved.
const QString WIDTHS_KEY = QStringLiteral("list/column_widths");
const QString SORT_COLUMN_KEY = QStringLiteral("list/sort_column");
const QString SORT_ORDER_KEY = QStringLiteral("list/sort_descending");

// A row's index in the list, which the model keeps in its first column.
std::optional<long long> list_index(const QModelIndex &row) {
    // Going to column 0 lets callers pass any cell of the row, such as a current cell in the new
    // name column. An invalid index yields an empty string, which fails to parse and gives
    // nullopt.
    bool ok = false;
    const long long index = row.siblingAtColumn(0).data(Qt::UserRole).toString().toLongLong(&ok);
    return ok ? std::optional(index) : std::nullopt;
}

} // namespace

// The order matters: _create_left_panel makes file_tree_, which _setup_habits and FieldColumns
// both need.
ListPart::ListPart(QMainWindow *root, Session &session, DialogProvider &dialogs)
    : root_(root), session_(session), dialogs_(dialogs) {
    _create_left_panel();
    _setup_habits();
    // Both callbacks capture this and read file_tree_, so they are usable only while this part
    // lives.
    session_.selected_row = [this] { return selected_row(); };
    session_.shown_order = [this] { return shown_order(); };
    columns_ = std::make_unique<FieldColumns>(file_tree_, session_.file_model);
    connect(&session_, &Session::work_changed, this, &ListPart::_update_gates);
    // The signal reports later changes only, so the buttons' first state is set by hand.
    _update_gates();
}

// Defined here, where FieldColumns is a complete type, as its deletion through a unique_ptr
// requires.
ListPart::~ListPart() = default;

// Usable once the constructor has finished, since columns_ is made near its end, after
// _setup_habits.
QMenu *ListPart::header_menu() const {
    return columns_->header_menu();
}

QLabel *ListPart::selection_sum_label() const {
    return columns_->selection_sum_label();
}

void ListPart::_create_left_panel() {
    // Created without a parent: nothing here places the pane in the window, and panel_ is what
    // gives access to it.
    auto *panel = new QWidget;
    panel_ = panel;
    panel->setObjectName(QStringLiteral("left_panel"));
    panel->setStyleSheet(
        QStringLiteral("#left_panel { background: %1; }").arg(QLatin1String(Colors::BG_MAIN)));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *title_row = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("文件列表"), panel);
    title->setFont(ui_font(12, true));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(Colors::PRIMARY)));
    file_count_label_ = new QLabel(QStringLiteral("0 个文件"), panel);
    file_count_label_->setFont(ui_font(9));
    file_count_label_->setStyleSheet(
        QStringLiteral("color: %1;").arg(QLatin1String(Colors::SECONDARY)));
    title_row->addWidget(title);
    title_row->addStretch(1);
    title_row->addWidget(file_count_label_);
    layout->addLayout(title_row);

    auto *button_row = new QHBoxLayout;
    // add_to_button_row finds the row by this name, so the two strings must match.
    button_row->setObjectName(QStringLiteral("list_buttons"));
    button_row->setSpacing(0);
    add_file_btn_ =
        make_button(QStringLiteral("添加文件"), Colors::SECONDARY, Colors::HOVER, panel);
    add_folder_btn_ =
        make_button(QStringLiteral("添加文件夹"), Colors::SECONDARY, Colors::HOVER, panel);
    clear_btn_ = make_button(QStringLiteral("清空列表"), Colors::ERROR, "#C62828", panel);
    delete_btn_ = make_button(QStringLiteral("删除选中"), Colors::WARNING, "#E65100", panel);
    button_row->addWidget(add_file_btn_);
    button_row->addSpacing(10);
    button_row->addWidget(add_folder_btn_);
    button_row->addSpacing(5);
    button_row->addStretch(1); // the other parts' buttons go before it
    button_row->addWidget(clear_btn_);
    button_row->addSpacing(5);
    button_row->addWidget(delete_btn_);
    button_row->addSpacing(5);
    layout->addLayout(button_row);
    // Each button says what it does and its key; the text stays when a tooltip says why a
    // button is disabled for a while.
    const auto tip = [](QPushButton *button, const QString &text) {
        button->setProperty("usual_tip", text);
        button->setToolTip(text);
    };
    tip(add_file_btn_, QStringLiteral("添加 PDF/OFD 发票文件 (Ctrl+O)"));
    tip(add_folder_btn_, QStringLiteral("添加文件夹及其子文件夹中的发票 (Ctrl+Shift+O)"));
    tip(clear_btn_, QStringLiteral("从列表中移除所有文件，文件本身不受影响"));
    tip(delete_btn_, QStringLiteral("从列表中移除选中的文件，文件本身不受影响 (Delete)"));
    connect(add_file_btn_, &QPushButton::clicked, this, [this] { emit add_files_requested(); });
    connect(add_folder_btn_, &QPushButton::clicked, this, [this] { emit add_folder_requested(); });
    connect(clear_btn_, &QPushButton::clicked, this, [this] { _on_clear_list(); });
    connect(delete_btn_, &QPushButton::clicked, this, [this] { _on_delete_selected(); });

    file_tree_ = new QTreeView(panel);
    // The model belongs to the session and is shared with it. It is set before the widths below
    // because the header has no sections to resize without it.
    file_tree_->setModel(session_.file_model);
    style_list_view(file_tree_);
    file_tree_->setRootIsDecorated(false);
    file_tree_->setItemsExpandable(false);
    file_tree_->setUniformRowHeights(true);
    file_tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    file_tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The view never starts editing by itself. Names are edited through _edit_new_name, which
    // calls edit() for a cell that allows it, so a double-click elsewhere is free to open the
    // details.
    file_tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    file_tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView *header = file_tree_->header();
    header->setStretchLastSection(true);
    header->setSectionsMovable(false);
    header->setMinimumSectionSize(40);
    header->resizeSection(0, 250);
    header->resizeSection(1, 80);
    header->resizeSection(2, 600);
    // Mouse events reach the viewport, not the tree around it, so the filter has to sit there.
    file_tree_->viewport()->installEventFilter(this); // double-clicks of the first button
    layout->addWidget(file_tree_, 1);
}

// Lets other parts put a button beside the adding ones; the pane becomes its parent. Buttons
// appear in the order of the calls.
void ListPart::add_to_button_row(QWidget *button) {
    auto *row = panel_->findChild<QHBoxLayout *>(QStringLiteral("list_buttons"));
    // Before the stretch that parts the adding buttons from the removing ones.
    int at = row->count();
    // Fixed gaps are spacer items too, so the stretch is told apart by its Expanding policy. The
    // row starts with 9 items and the stretch at 4: the first button goes in at 4 and pushes the
    // stretch to 5, where the second one goes. Without a stretch, the button would land at the
    // end.
    for (int i = 0; i < row->count(); ++i)
        if (row->itemAt(i)->spacerItem() &&
            row->itemAt(i)->spacerItem()->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding)
            at = i;
    button->setParent(panel_);
    row->insertWidget(at, button);
}

void ListPart::_refresh_file_tree() {
    session_._refresh_file_tree();
}

// Called once the rows match the list, so that whoever handles entries_changed finds both up to
// date.
void ListPart::_update_file_count() {
    file_count_label_->setText(QStringLiteral("%1 个文件").arg(session_.file_list.size()));
    emit entries_changed();
}

// Runs on each work_changed. Only clearing is held back; _on_clear_list makes the same check
// itself, so it does not depend on the button's state.
void ListPart::_update_gates() {
    // A clear while files are being added would leave the list with the files added after it.
    gate_while_adding(clear_btn_, session_.adding_files());
}

// Takes the selected entries off the list and leaves their files alone. Indices and row positions
// are both read before the removal, because a QModelIndex must not be used after the model has
// changed.
void ListPart::_on_delete_selected() {
    const QModelIndexList rows = file_tree_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    std::vector<long long> indices;
    for (const QModelIndex &row : rows)
        indices.push_back(list_index(row).value_or(-1));
    // The selection moves to the row after the last one removed, or the one before when none.
    int next_row = -1;
    for (const QModelIndex &row : rows)
        next_row = std::max(next_row, row.row());
    // With rows 1 and 4 of 6 removed, 4 - 1 gives 3, now the place of the old row 5. With rows 4
    // and 5 removed, the result is 4, but only 4 rows remain, so min() below picks row 3, the one
    // before the gap.
    next_row -= static_cast<int>(rows.size()) - 1;
    session_.file_list.remove_indices(indices);
    _refresh_file_tree();
    _update_file_count();
    if (const int count = session_.file_model->rowCount(); count > 0) {
        const QModelIndex next = file_tree_->model()->index(std::min(next_row, count - 1), 0);
        // Sets the current row and the selection together, so pressing Delete again acts on this
        // row.
        file_tree_->selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect |
                                                                QItemSelectionModel::Rows);
    }
    session_.set_status(
        QStringLiteral("已从列表移除 %1 个文件（文件本身未改动）").arg(rows.size()));
}

// Also forgets the folders that could not be read, as they belong to the scans whose files are now
// gone.
void ListPart::_on_clear_list() {
    if (session_.file_list.empty() || session_.adding_files())
        return;
    if (!dialogs_.ask_yes_no(root_, QStringLiteral("确认"),
                             QStringLiteral("确定要清空文件列表吗？\n"
                                            "只是从列表中移除，文件本身不会被删除或改动。")))
        return;
    session_.file_list.clear();
    session_.unlistable_folders.clear();
    _refresh_file_tree();
    _update_file_count();
    session_.set_status(QStringLiteral("列表已清空"));
}

// Gives the entry's index in the list, not its position on screen; the two differ once a column is
// sorted.
std::optional<long long> ListPart::selected_row() const {
    const QModelIndex current = file_tree_->currentIndex();
    const QItemSelectionModel *selection = file_tree_->selectionModel();
    // A Ctrl-click can deselect the current row and leave it current, so being current is not
    // enough. The empty parent stands for the top level, where all rows of this flat list are.
    if (current.isValid() && selection->isRowSelected(current.row(), {}))
        return list_index(current);
    // selectedRows() promises no order, so with several rows selected this need not be the
    // topmost.
    if (const QModelIndexList rows = selection->selectedRows(); !rows.isEmpty())
        return list_index(rows.front());
    return std::nullopt;
}

// Lists entry indices from the top row down: if sorting shows the third entry first, then the
// first and second, the result is 2, 0, 1. A row without a readable index is left out.
std::vector<long long> ListPart::shown_order() const {
    const QAbstractItemModel *view = file_tree_->model();
    std::vector<long long> order;
    order.reserve(static_cast<std::size_t>(view->rowCount()));
    for (int r = 0; r < view->rowCount(); ++r)
        if (const auto index = list_index(view->index(r, 0)))
            order.push_back(*index);
    return order;
}

std::vector<FileListItem> ListPart::_selected_entries() const {
    QModelIndexList rows = file_tree_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    // The snapshot is a copy, so the entries stay usable whatever happens to the list afterwards.
    // An index read from a row may no longer fit it, hence the range check below.
    const std::vector<FileListItem> entries = session_.file_list.snapshot();
    std::vector<FileListItem> selected;
    for (const QModelIndex &row : rows) {
        const long long index = list_index(row).value_or(-1);
        if (index >= 0 && index < static_cast<long long>(entries.size()))
            selected.push_back(entries[static_cast<std::size_t>(index)]);
    }
    return selected; // in the order shown
}

// Serves Enter as well as the mouse. For a double-click, eventFilter queues this call so that the
// view has already selected the row under the pointer.
void ListPart::_on_double_click() {
    // The row double-clicked (the current one) when it is selected, else the first selected.
    const QModelIndex current = file_tree_->currentIndex();
    QModelIndexList rows = file_tree_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // Sorting makes the fallback the topmost selected row rather than an arbitrary one.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QModelIndex row = rows.front();
    if (current.isValid() && file_tree_->selectionModel()->isRowSelected(current.row(), {}))
        row = current;
    const long long index = list_index(row).value_or(-1);
    const std::vector<FileListItem> entries = session_.file_list.snapshot();
    if (index < 0 || index >= static_cast<long long>(entries.size()))
        return;
    // The id is passed on because an index would point to another entry after a removal.
    emit details_requested(entries[static_cast<std::size_t>(index)].id);
}

void ListPart::_copy_new_names() {
    QStringList names;
    // An entry whose new name is empty still adds a blank line, so the lines pair up with the
    // selected rows.
    for (const FileListItem &entry : _selected_entries())
        names << QString::fromStdString(entry.new_name);
    // With nothing selected, the clipboard keeps what it had.
    if (names.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(names.join(QLatin1Char('\n')));
    session_.set_status(QStringLiteral("已复制 %1 个新文件名").arg(names.size()));
}

// Collects ids from a snapshot first, then finds those entries again under the lock. Positions
// could have shifted in between, while an entry removed meanwhile simply matches nothing.
void ListPart::_reparse_selected() {
    std::unordered_set<FileList::Id> ids;
    for (const FileListItem &entry : _selected_entries())
        ids.insert(entry.id);
    if (ids.empty())
        return;
    // Forgetting the parsed record makes the preview read these files again now.
    session_.file_list.locked([&ids](std::vector<FileListItem> &items) {
        for (FileListItem &item : items)
            if (ids.contains(item.id)) {
                item.parse_state = ParseState::NONE;
                item.field_parts = {};
            }
    });
    // Emitted after locked() has returned, so the slots do not run inside the callback that edits
    // the items.
    emit names_stale();
    session_.set_status(QStringLiteral("已重新识别 %1 个文件").arg(ids.size()));
}

// Resizing and sorting here emit settings_changed through the connections made in _setup_habits. A
// slot that saved at once would store a half-restored state.
void ListPart::restore_settings(const QSettings &settings) {
    QHeaderView *header = file_tree_->header();
    // The loop stops at the shorter of the saved widths and the present columns, so a differing
    // number of columns does no harm. A width of 0 marks a column that was hidden and is skipped.
    const QList<int> widths = ints_of(settings.value(WIDTHS_KEY));
    for (int section = 0; section < widths.size() && section < header->count(); ++section)
        if (widths[section] > 0)
            header->resizeSection(section, widths[section]);
    // Without this check a missing key would read as 0 and sort by the first column.
    if (settings.contains(SORT_COLUMN_KEY)) {
        const int column = settings.value(SORT_COLUMN_KEY).toInt();
        const Qt::SortOrder order =
            settings.value(SORT_ORDER_KEY).toBool() ? Qt::DescendingOrder : Qt::AscendingOrder;
        // A saved -1 means no sorting and fails the test, which leaves the list in its own order,
        // as does a column that no longer exists.
        if (column >= 0 && column < session_.file_model->columnCount())
            header->setSortIndicator(column, order); // sorts, as sorting is on
    }
}

void ListPart::save_settings(QSettings &settings) const {
    // Hidden columns count 0 and keep the width they had when shown.
    const QHeaderView *header = file_tree_->header();
    QList<int> widths;
    for (int section = 0; section < header->count(); ++section)
        widths << (header->isSectionHidden(section) ? 0 : header->sectionSize(section));
    // With the middle of three columns hidden, this could store 250, 0, 600; restoring then leaves
    // the middle width as it is.
    settings.setValue(WIDTHS_KEY, variants_of(widths));
    // The section is -1 when a third click on a heading has cleared the sorting.
    settings.setValue(SORT_COLUMN_KEY, header->sortIndicatorSection());
    settings.setValue(SORT_ORDER_KEY, header->sortIndicatorOrder() == Qt::DescendingOrder);
}

} // namespace invoice_renamer_gui

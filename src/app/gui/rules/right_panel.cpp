// The rule panel: six rule rows, separator, name preview, save folder and the start button.
#include "colors.h"
#include "invoice_renamer_gui.h"
#include "preview.h"
#include "preview_label.h"
#include "styles.h"
#include "text_util.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

namespace invoice_renamer_gui {

namespace {

// Builds the panel where the user sets how invoice files are named, and carries each edit into the
// naming engine. _create_right_panel makes the widgets, stores pointers to those used later and
// connects their signals. The handlers copy what a field shows into the engine and lead to
// _update_preview. That names a short list on the spot and refreshes the preview line, or hands a
// long list to _name_in_background. The enabled state of a custom field is shared between
// handlers: it marks the slots that take free text.
constexpr const char *HINT_GREY = "#757575";

QLabel *text_label(const QString &text, const QFont &font, const char *color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QLineEdit *text_entry(QWidget *parent) {
    auto *entry = new QLineEdit(parent);
    entry->setFont(ui_font(9));
    // The text cursor takes the text colour: keep the text dark, as the cursor is not styleable.
    entry->setStyleSheet(
        QStringLiteral("QLineEdit { color: %1; background: %2; }")
            .arg(QLatin1String(Colors::TEXT_DARK), QLatin1String(Colors::TEXT_LIGHT)));
    return entry;
}

} // namespace

// The splitter is the panel's parent, so Qt deletes the panel and the widgets made on it; the
// member pointers just borrow them. Initial values are set before the matching connect, so that no
// handler runs on a half-built panel.
QWidget *InvoiceRenamerGUI::_create_right_panel(QSplitter *parent) {
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("right_panel"));
    panel->setStyleSheet(
        QStringLiteral("#right_panel { background: %1; }").arg(QLatin1String(Colors::BG_MAIN)));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(
        text_label(QStringLiteral("重命名规则"), ui_font(11, true), Colors::PRIMARY, panel));
    layout->addSpacing(5);

    const QFont row_font = ui_font(9);
    // The option texts double as keys: _on_rule_changed turns the chosen text back into a
    // RuleField, so each must be a name that get_rule_field_by_name knows.
    QStringList options;
    for (const std::string &option : rule_options)
        options << QString::fromStdString(option);
    for (int i = 0; i < rename_engine::RenameEngine::RULE_COUNT; ++i) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 1, 0, 1);
        row->setSpacing(0);
        QLabel *label =
            text_label(QStringLiteral("项目%1:").arg(i + 1), row_font, Colors::TEXT_DARK, panel);
        label->setFixedWidth(chars_width(row_font, 6));
        auto *combo = new QComboBox(panel);
        combo->setFont(row_font);
        combo->addItems(options);
        combo->setCurrentIndex(0);
        combo->setFixedWidth(chars_width(row_font, 14) + 24);
        auto *custom = text_entry(panel);
        custom->setFixedWidth(chars_width(row_font, 20) + 8);
        // Off until the slot gets the custom rule. _on_custom_changed reads this flag to find the
        // slots with free text, so it must match the rule in the engine.
        custom->setEnabled(false);
        row->addWidget(label);
        row->addSpacing(3);
        row->addWidget(combo);
        row->addSpacing(6);
        row->addWidget(custom);
        row->addSpacing(3);
        row->addStretch(1);
        layout->addLayout(row);
        rule_combos[static_cast<std::size_t>(i)] = combo;
        custom_entries[static_cast<std::size_t>(i)] = custom;
        // `activated` also fires when the entry already shown is picked again.
        connect(combo, &QComboBox::activated, this, [this, i] { _on_rule_changed(i); });
        // Every change of the text counts, however it is made (typing, paste or undo from the
        // field's own menu, an input method, dragged text, setText): the names always follow
        // what the field shows.
        connect(custom, &QLineEdit::textChanged, this, [this] { _on_custom_changed(); });
    }
    layout->addSpacing(5);

    layout->addSpacing(5);
    layout->addWidget(
        text_label(QStringLiteral("分隔符设置:"), ui_font(9, true), Colors::PRIMARY, panel));
    layout->addSpacing(3);
    auto *separator_row = new QHBoxLayout;
    separator_row->setSpacing(0);
    separator_entry = text_entry(panel);
    // Set before the connect below: _on_separator_changed leads to preview_label, which is not
    // made yet.
    separator_entry->setText(QStringLiteral("_"));
    separator_entry->setAlignment(Qt::AlignCenter);
    separator_entry->setFixedWidth(chars_width(row_font, 8) + 8);
    connect(separator_entry, &QLineEdit::textChanged, this, [this] { _on_separator_changed(); });
    separator_row->addWidget(separator_entry);
    separator_row->addSpacing(5);
    QLabel *separator_hint = text_label(QStringLiteral("（项目之间的分隔符号，如：_、-、#等）"),
                                        ui_font(8), HINT_GREY, panel);
    separator_hint->setWordWrap(true);
    separator_row->addWidget(separator_hint, 1);
    layout->addLayout(separator_row);
    layout->addSpacing(3);

    layout->addSpacing(5);
    layout->addWidget(
        text_label(QStringLiteral("文件名预览:"), ui_font(9, true), Colors::PRIMARY, panel));
    layout->addSpacing(3);
    preview_label = new PreviewLabel(panel);
    preview_label->setFont(row_font);
    QPalette palette = preview_label->palette();
    palette.setColor(QPalette::WindowText, QColor(QLatin1String(Colors::SECONDARY)));
    palette.setColor(QPalette::Window, QColor(QLatin1String(Colors::BG_LIGHT)));
    preview_label->setPalette(palette);
    preview_label->setText(QStringLiteral("未选择文件"));
    layout->addWidget(preview_label);
    preview_source_label = text_label(QString(), ui_font(8), HINT_GREY, panel);
    preview_source_label->setObjectName(QStringLiteral("preview_source"));
    preview_source_label->setWordWrap(true);
    preview_source_label->hide();
    layout->addWidget(preview_source_label);
    layout->addSpacing(3);

    layout->addSpacing(5);
    layout->addWidget(
        text_label(QStringLiteral("保存目录:"), ui_font(9, true), Colors::PRIMARY, panel));
    layout->addSpacing(3);
    auto *dir_row = new QHBoxLayout;
    dir_row->setSpacing(0);
    dir_entry = text_entry(panel);
    browse_btn = new QPushButton(QStringLiteral("浏览"), panel);
    browse_btn->setFont(row_font);
    browse_btn->setFlat(true);
    browse_btn->setStyleSheet(flat_button_style(Colors::SECONDARY, Colors::HOVER, 10, 2));
    dir_row->addWidget(dir_entry, 1);
    dir_row->addSpacing(3);
    dir_row->addWidget(browse_btn);
    layout->addLayout(dir_row);
    layout->addWidget(
        text_label(QStringLiteral("提示: 留空则在原目录重命名"), ui_font(7), HINT_GREY, panel));
    layout->addSpacing(3);
    connect(browse_btn, &QPushButton::clicked, this, [this] { _on_browse_directory(); });
    // Counters depend on what the save folder holds: the plan follows the folder's text.
    connect(dir_entry, &QLineEdit::textChanged, this, [this] { _update_preview(); });

    layout->addSpacing(8 + 8);
    rename_btn = new QPushButton(QStringLiteral("开始重命名"), panel);
    rename_btn->setFont(ui_font(11, true));
    rename_btn->setFlat(true);
    rename_btn->setCursor(Qt::PointingHandCursor);
    rename_btn->setProperty("usual_tip", QStringLiteral("按列表中的新文件名重命名或复制 (Ctrl+R)"));
    rename_btn->setToolTip(rename_btn->property("usual_tip").toString());
    rename_btn->setStyleSheet(flat_button_style(Colors::PRIMARY, Colors::HOVER, 20 + 10, 6 + 3));
    layout->addWidget(rename_btn);
    layout->addSpacing(8);
    layout->addStretch(1);
    connect(rename_btn, &QPushButton::clicked, this, [this] { _on_start_rename(); });
    return panel;
}

// Turns the combo's text into a field, stores it in the engine and opens or closes the text field.
// With index 1 set to 发票号码, the engine gets an empty text for that slot, but the old custom text
// stays in the disabled field and counts again if the custom rule is picked later.
void InvoiceRenamerGUI::_on_rule_changed(int index) {
    const std::size_t i = static_cast<std::size_t>(index);
    const std::string choice = rule_combos[i]->currentText().toStdString();
    const rename_engine::RuleField field = rename_engine::get_rule_field_by_name(choice);
    const bool custom = field == rename_engine::RuleField::CUSTOM;
    // A custom slot takes the text its field shows at once: the names never hold anything
    // but what the user sees.
    engine.set_rule(index, field, custom ? custom_entries[i]->text().toStdString() : std::string());
    custom_entries[i]->setEnabled(custom);
    _update_preview();
}

// Is not told which field changed, so it stores all enabled ones again. Disabled fields are passed
// over, or leftover text would turn a slot with another rule into a custom one.
void InvoiceRenamerGUI::_on_custom_changed() {
    for (int i = 0; i < rename_engine::RenameEngine::RULE_COUNT; ++i) {
        QLineEdit *entry = custom_entries[static_cast<std::size_t>(i)];
        if (entry->isEnabled())
            engine.set_rule(i, rename_engine::RuleField::CUSTOM, entry->text().toStdString());
    }
    _update_preview();
}

void InvoiceRenamerGUI::_on_separator_changed() {
    engine.set_separator(separator_entry->text().toStdString());
    _update_preview();
}

// An empty result means no folder was chosen, and the old one stays. A new text in dir_entry also
// runs _update_preview through textChanged.
void InvoiceRenamerGUI::_on_browse_directory() {
    const QString folder = dialogs_->existing_directory(root, QStringLiteral("选择保存目录"));
    if (folder.isEmpty())
        return;
    dir_entry->setText(folder);
    engine.set_save_directory(folder.toStdString());
}

// Gives the typed folder without one pair of outer quotes. For "D:\out", 8 characters with its
// quotes, substr(1, 6) leaves D:\out. The size check stops a lone quote from counting as both
// ends, and the second strip trims what stood inside the quotes. An empty field gives an empty
// string, which the hint in the panel describes as renaming in place.
std::string InvoiceRenamerGUI::_save_directory_text() const {
    std::string text = invoice_parser::strip(dir_entry->text().toStdString());
    // Explorer's 复制为路径 puts the path in double quotes, which no folder name holds.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = invoice_parser::strip(text.substr(1, text.size() - 2));
    return text;
}

// A list of exactly sync_naming_limit files is still named here; one more file sends it to the
// background. For a long list, reset_outcomes sets the statuses back to pending before that work
// starts; for a short one, recompute_names gets the flag.
void InvoiceRenamerGUI::_update_preview(bool reset_outcomes) {
    // Counted before the branch, so both paths work for a new generation. The direct path then
    // sets named_generation_ to the same value, which marks the names as those of the latest
    // request.
    ++name_generation_;
    // A long list is named in the background; the rows in view and the preview line at once.
    if (file_list.size() > sync_naming_limit) {
        if (reset_outcomes)
            file_list.locked([](std::vector<FileListItem> &items) {
                for (FileListItem &item : items)
                    item.status = "pending";
            });
        _name_in_background();
        return;
    }
    recompute_names(file_list, engine, _save_directory_text(), reset_outcomes);
    named_generation_ = name_generation_;
    _refresh_file_tree();
    _update_preview_line();
}

// Picks one file and shows the name it would get: the selected row, else the first recognised file
// in the order of the tree, else the first recognised in list order. With no files or no rules a
// fixed text is shown and the source line stays hidden.
void InvoiceRenamerGUI::_update_preview_line() {
    const auto rules = engine.rules();
    const bool chosen = std::any_of(rules.begin(), rules.end(), [](const auto &rule) {
        return rule.field != rename_engine::RuleField::NONE;
    });
    // Comes before the early returns, so the model is told even when the list is empty.
    file_model->set_rules_chosen(chosen);
    preview_source_label->hide();
    if (file_list.empty()) {
        preview_label->setText(QStringLiteral("未添加文件"));
        return;
    }
    if (!chosen) {
        preview_label->setText(FileTreeModel::choose_rules_text());
        return;
    }
    // The selected row (the current one when it is selected), else the first file read.
    std::optional<long long> row_index;
    // The current index can stay valid after its row is deselected, so it counts just when that
    // row is also selected; otherwise the first selected row is used.
    const QModelIndex current = file_tree->currentIndex();
    const QItemSelectionModel *selection = file_tree->selectionModel();
    QModelIndex shown;
    if (current.isValid() && selection->isRowSelected(current.row(), {}))
        shown = current;
    else if (const QModelIndexList rows = selection->selectedRows(); !rows.isEmpty())
        shown = rows.front();
    if (shown.isValid()) {
        bool ok = false;
        // Column 0 holds the file's position in file_list as text, whichever column the index is
        // in. Text that is not a number leaves row_index unset, and the display order decides.
        const long long index =
            shown.siblingAtColumn(0).data(Qt::UserRole).toString().toLongLong(&ok);
        if (ok)
            row_index = index;
    }
    // Else the first file read as the list shows them: sorted, that is not the first added.
    std::vector<long long> shown_order;
    if (!row_index) {
        const QAbstractItemModel *view = file_tree->model();
        shown_order.reserve(static_cast<std::size_t>(view->rowCount()));
        for (int r = 0; r < view->rowCount(); ++r) {
            bool ok = false;
            const long long index = view->index(r, 0).data(Qt::UserRole).toString().toLongLong(&ok);
            if (ok)
                shown_order.push_back(index);
        }
    }
    const bool settled = names_settled();
    const NameSettings settings = name_settings_of(engine);
    QString source;
    const auto text = file_list.locked([&](std::vector<FileListItem> &items) -> QString {
        FileListItem *item = nullptr;
        // The position came from the view, so it is checked against the list's size: 7 in a list
        // of 5 is skipped. A selected file is taken even if it was not recognised.
        if (row_index && *row_index >= 0 && *row_index < static_cast<long long>(items.size()))
            item = &items[static_cast<std::size_t>(*row_index)];
        for (const long long index : shown_order)
            if (!item && index >= 0 && index < static_cast<long long>(items.size()) &&
                items[static_cast<std::size_t>(index)].recognised)
                item = &items[static_cast<std::size_t>(index)];
        // This also covers a selected row out of range, since shown_order is left empty when a row
        // was selected.
        for (std::size_t i = 0; !item && i < items.size(); ++i)
            if (items[i].recognised)
                item = &items[i];
        if (!item)
            return QStringLiteral("列表中没有识别出的发票");
        // Stays empty when no file was found, which keeps the source line hidden. A settled name
        // is read from the item; otherwise this one name is worked out now.
        source = QString::fromStdString(item->name);
        return QString::fromStdString(settled ? item->new_name
                                              : name_at_once(*item, settings, engine));
    });
    preview_label->setText(text);
    if (!source.isEmpty()) {
        preview_source_label->setText(QStringLiteral("预览文件：%1").arg(source));
        preview_source_label->show();
    }
}

} // namespace invoice_renamer_gui

// Settings remembered between sessions, per user: the rules and custom texts, the separator,
// the save folder, the window's geometry and divider, the list's column widths and sort order,
// and the folder last opened. Without saved settings the window keeps its built-in defaults.
#include "file_tree_model.h"
#include "invoice_renamer_gui.h"
#include "settings_store.h"
#include "weighted_splitter.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <QTreeView>

namespace invoice_renamer_gui {

namespace {

// The part before the slash is the group in the INI file, so this one is stored as fields under
// [rules]. These strings are the format on disk: change one and what users saved under the old key
// is no longer read.
const QString RULES_KEY = QStringLiteral("rules/fields");
const QString CUSTOM_KEY = QStringLiteral("rules/custom_texts");
const QString SEPARATOR_KEY = QStringLiteral("rules/separator");
const QString SAVE_FOLDER_KEY = QStringLiteral("save_folder");
const QString GEOMETRY_KEY = QStringLiteral("window/geometry");
const QString PANES_KEY = QStringLiteral("window/panes");
const QString WIDTHS_KEY = QStringLiteral("list/column_widths");
const QString SORT_COLUMN_KEY = QStringLiteral("list/sort_column");
const QString SORT_ORDER_KEY = QStringLiteral("list/sort_descending");
const QString LAST_FOLDER_KEY = QStringLiteral("last_folder");

// A key that was never saved gives an invalid QVariant, whose toList() is empty, so the width loop
// in _restore_settings then does nothing. An item that is not a number becomes 0, which that loop
// skips.
QList<int> ints_of(const QVariant &value) {
    QList<int> result;
    for (const QVariant &item : value.toList())
        result << item.toInt();
    return result;
}

QVariantList variants_of(const QList<int> &values) {
    QVariantList result;
    for (const int value : values)
        result << value;
    return result;
}

} // namespace

// An empty folder, as read when none was saved, leaves the start folder of the dialogs as it is.
void InvoiceRenamerGUI::_remember_folder(const QString &folder) {
    if (!folder.isEmpty())
        dialogs_->set_start_folder(folder);
    _schedule_settings_save();
}

void InvoiceRenamerGUI::_watch_settings() {
    // Saved shortly after each change, not only at a clean close: a killed program or an
    // ended session loses nothing. A burst of changes (typing, dragging) is one write.
    settings_timer_ = new QTimer(this);
    // Calling start() on a running timer begins the delay anew, so the write follows the last
    // change of a burst and not the first.
    settings_timer_->setSingleShot(true);
    connect(settings_timer_, &QTimer::timeout, this, [this] { _save_settings(); });
    const auto schedule = [this] { _schedule_settings_save(); };
    for (QComboBox *combo : rule_combos)
        connect(combo, &QComboBox::currentIndexChanged, this, schedule);
    for (QLineEdit *entry : custom_entries)
        connect(entry, &QLineEdit::textChanged, this, schedule);
    connect(separator_entry, &QLineEdit::textChanged, this, schedule);
    connect(dir_entry, &QLineEdit::textChanged, this, schedule);
    QHeaderView *header = file_tree->header();
    connect(header, &QHeaderView::sectionResized, this, schedule);
    connect(header, &QHeaderView::sortIndicatorChanged, this, schedule);
    connect(header, &QHeaderView::sectionCountChanged, this, schedule);
    connect(paned, &QSplitter::splitterMoved, this, schedule);
    root->installEventFilter(this); // moves and resizes of the window
}

// The null check allows calls from before _watch_settings has made the timer; such a request is
// dropped, not kept for later.
void InvoiceRenamerGUI::_schedule_settings_save() {
    if (settings_timer_)
        settings_timer_->start(settings_save_delay);
}

// Rules, separator and save folder go both into their widgets and into the engine here, so that
// what is shown and what the engine uses agree after the start.
void InvoiceRenamerGUI::_restore_settings() {
    const std::unique_ptr<QSettings> settings = open_settings();
    constexpr int slot_count = rename_engine::RenameEngine::RULE_COUNT;

    const QStringList fields = settings->value(RULES_KEY).toStringList();
    const QStringList customs = settings->value(CUSTOM_KEY).toStringList();
    const QString custom_option =
        QString::fromUtf8(rename_engine::display_value(rename_engine::RuleField::CUSTOM));
    // Bounded by both counts: with three stored fields only slots 0 to 2 are set and the rest keep
    // their defaults, while stored fields beyond the last slot are ignored.
    for (int i = 0; i < slot_count && i < fields.size(); ++i) {
        QComboBox *combo = rule_combos[static_cast<std::size_t>(i)];
        QLineEdit *custom = custom_entries[static_cast<std::size_t>(i)];
        const int index = combo->findText(fields[i]);
        if (index < 0)
            continue; // a rule this version does not know keeps the default
        combo->setCurrentIndex(index);
        // The two lists are stored separately, so the texts may be fewer than the fields; a
        // missing text counts as empty.
        const QString text = i < customs.size() ? customs[i] : QString();
        custom->setText(text);
        const bool is_custom = fields[i] == custom_option;
        custom->setEnabled(is_custom);
        // The entry keeps its text even when the slot's rule is not the custom one, so the text is
        // there if the user switches back; the engine gets an empty text in that case.
        engine.set_rule(i, rename_engine::get_rule_field_by_name(fields[i].toStdString()),
                        is_custom ? text.toStdString() : std::string());
    }
    // Asks whether the key exists and not whether the text is empty: an empty separator that was
    // saved is a choice and must replace the default.
    if (settings->contains(SEPARATOR_KEY)) {
        separator_entry->setText(settings->value(SEPARATOR_KEY).toString());
        engine.set_separator(separator_entry->text().toStdString());
    }
    if (settings->contains(SAVE_FOLDER_KEY)) {
        dir_entry->setText(settings->value(SAVE_FOLDER_KEY).toString());
        engine.set_save_directory(dir_entry->text().toStdString());
    }
    _remember_folder(settings->value(LAST_FOLDER_KEY).toString());

    if (settings->contains(GEOMETRY_KEY))
        root->restoreGeometry(settings->value(GEOMETRY_KEY).toByteArray());
    // Only a WeightedSplitter takes start sizes; with another kind of splitter the stored sizes
    // are not applied.
    if (auto *splitter = dynamic_cast<WeightedSplitter *>(paned))
        splitter->set_start_sizes(ints_of(settings->value(PANES_KEY)));

    QHeaderView *header = file_tree->header();
    const QList<int> widths = ints_of(settings->value(WIDTHS_KEY));
    // A width of 0 stands for a column that was hidden when saved. Stored widths 120, 0, 80 resize
    // sections 0 and 2 and leave section 1 at the width it has.
    for (int section = 0; section < widths.size() && section < header->count(); ++section)
        if (widths[section] > 0)
            header->resizeSection(section, widths[section]);
    if (settings->contains(SORT_COLUMN_KEY)) {
        const int column = settings->value(SORT_COLUMN_KEY).toInt();
        const Qt::SortOrder order =
            settings->value(SORT_ORDER_KEY).toBool() ? Qt::DescendingOrder : Qt::AscendingOrder;
        // The stored column may come from a list with other columns, so one outside the model's
        // range is ignored and the present sorting stays.
        if (column >= 0 && column < file_model->columnCount())
            header->setSortIndicator(column, order); // sorts, as sorting is on
    }
}

void InvoiceRenamerGUI::_save_settings() {
    // A save may be called directly while one is still pending; stopping the timer keeps the same
    // values from being written a second time.
    if (settings_timer_)
        settings_timer_->stop();
    const std::unique_ptr<QSettings> settings = open_settings();
    QStringList fields, customs;
    for (std::size_t i = 0; i < rule_combos.size(); ++i) {
        // The text shown is what is stored, and _restore_settings looks it up with findText.
        // Rewording an option therefore makes a rule saved under the old wording fall back to the
        // default.
        fields << rule_combos[i]->currentText();
        customs << custom_entries[i]->text();
    }
    settings->setValue(RULES_KEY, fields);
    settings->setValue(CUSTOM_KEY, customs);
    settings->setValue(SEPARATOR_KEY, separator_entry->text());
    settings->setValue(SAVE_FOLDER_KEY, dir_entry->text());
    settings->setValue(LAST_FOLDER_KEY, dialogs_->start_folder());
    settings->setValue(GEOMETRY_KEY, root->saveGeometry());
    settings->setValue(PANES_KEY, variants_of(paned->sizes()));

    // Hidden columns count 0 and keep the width they had when shown.
    const QHeaderView *header = file_tree->header();
    QList<int> widths;
    for (int section = 0; section < header->count(); ++section)
        widths << (header->isSectionHidden(section) ? 0 : header->sectionSize(section));
    settings->setValue(WIDTHS_KEY, variants_of(widths));
    settings->setValue(SORT_COLUMN_KEY, header->sortIndicatorSection());
    settings->setValue(SORT_ORDER_KEY, header->sortIndicatorOrder() == Qt::DescendingOrder);
}

} // namespace invoice_renamer_gui

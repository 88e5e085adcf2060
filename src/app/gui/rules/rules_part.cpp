// The rule panel: six rule rows, separator, name preview and save folder.
#include "rules_part.h"

#include "colors.h"
#include "dialog_provider.h"
#include "file_tree_model.h"
#include "naming.h"
#include "preview.h"
#include "preview_label.h"
#include "session.h"
#include "settings_store.h"
#include "shown_paths.h"
#include "styles.h"
#include "text_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

namespace invoice_renamer_gui {

namespace {

// Runs the rule panel as a part of its own: it builds the widgets, turns edits into engine and
// session settings, and loads and saves them. An edit reaches a handler, which writes to the
// session and asks Naming for new names; when Naming emits names_changed, _update_preview_line
// shows a sample. Named presets and restored settings fill the same widgets from code. Setting a
// combo from code does not fire `activated`, so those paths must pass the rule to the engine
// themselves. A custom field's enabled state marks its slot as free text.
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
    // A box that takes no text (a slot without 自定义内容) looks it: greyed, as Windows draws it.
    entry->setStyleSheet(
        QStringLiteral("QLineEdit { color: %1; background: %2; }"
                       "QLineEdit:disabled { color: #9E9E9E; background: #EEEEEE; }")
            .arg(QLatin1String(Colors::TEXT_DARK), QLatin1String(Colors::TEXT_LIGHT)));
    return entry;
}

// restore_settings and save_settings share these keys. Changing one makes values already stored
// under the old key go unread.
const QString RULES_KEY = QStringLiteral("rules/fields");
const QString CUSTOM_KEY = QStringLiteral("rules/custom_texts");
const QString SEPARATOR_KEY = QStringLiteral("rules/separator");
const QString SAVE_FOLDER_KEY = QStringLiteral("save_folder");
const QString KEEP_ONE_KEY = QStringLiteral("keep_one_copy");
const QString KEEP_FORMAT_KEY = QStringLiteral("keep_one_format");

} // namespace

// The panel is built before the `changed` connections, so filling the widgets emits no
// settings_changed. The combos are watched with currentIndexChanged, which also fires when code
// sets the index: a preset is therefore saved like a choice by hand, though the `activated`
// handler does not run for it.
RulesPart::RulesPart(QMainWindow *root, Session &session, Naming &naming, DialogProvider &dialogs)
    : root_(root), session_(session), naming_(naming), dialogs_(dialogs) {
    _create_right_panel();
    connect(&naming_, &Naming::names_changed, this, &RulesPart::_update_preview_line);
    // Saved shortly after each change (see SettingsPart).
    const auto changed = [this] { emit settings_changed(); };
    for (QComboBox *combo : rule_combos_)
        connect(combo, &QComboBox::currentIndexChanged, this, changed);
    for (QLineEdit *entry : custom_entries_)
        connect(entry, &QLineEdit::textChanged, this, changed);
    connect(separator_entry_, &QLineEdit::textChanged, this, changed);
    connect(dir_entry_, &QLineEdit::textChanged, this, changed);
    connect(keep_one_check_, &QCheckBox::toggled, this, changed);
    connect(keep_format_combo_, &QComboBox::currentIndexChanged, this, changed);
}

// The panel starts without a parent and gets one when it is placed in a window; the widgets made
// here belong to it. panel_ and layout_ are kept for add_action_button, which extends the layout
// later.
void RulesPart::_create_right_panel() {
    auto *panel = new QWidget;
    panel_ = panel;
    panel->setObjectName(QStringLiteral("right_panel"));
    // The selector by object name keeps the background on the panel itself; a bare declaration
    // would also apply to its child widgets.
    panel->setStyleSheet(
        QStringLiteral("#right_panel { background: %1; }").arg(QLatin1String(Colors::BG_MAIN)));
    auto *layout = new QVBoxLayout(panel);
    layout_ = layout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(
        text_label(QStringLiteral("重命名规则"), ui_font(11, true), Colors::PRIMARY, panel));
    layout->addSpacing(5);

    const QFont row_font = ui_font(9);
    // 常用规则 above the slots: a set of rules by its name, or the slots saved as one.
    auto *preset_row = new QHBoxLayout;
    preset_row->setSpacing(6);
    preset_combo_ = new QComboBox(panel);
    preset_combo_->setObjectName(QStringLiteral("preset_combo"));
    preset_combo_->setFont(row_font);
    save_preset_btn_ = new QPushButton(QStringLiteral("保存为常用规则"), panel);
    save_preset_btn_->setObjectName(QStringLiteral("save_preset_btn"));
    save_preset_btn_->setFont(row_font);
    preset_row->addWidget(preset_combo_, 1);
    preset_row->addWidget(save_preset_btn_);
    layout->addLayout(preset_row);
    layout->addSpacing(4);
    _fill_presets();
    // The combo works as a menu: entry 0 is a heading and applies nothing, and after each pick the
    // combo returns to it, so the same preset can be picked twice in a row. Setting the index from
    // code does not fire `activated`, so this does not call itself.
    connect(preset_combo_, &QComboBox::activated, this, [this](int index) {
        if (index > 0)
            _apply_preset(preset_combo_->itemText(index));
        preset_combo_->setCurrentIndex(0);
    });
    connect(save_preset_btn_, &QPushButton::clicked, this, [this] { _on_save_preset(); });
    QStringList options;
    for (const std::string &option : session_.rule_options)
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
        // Matches the combo's first entry until a rule is set. From then on _on_rule_changed or
        // restore_settings keeps this flag in step with the slot's rule.
        custom->setEnabled(false);
        row->addWidget(label);
        row->addSpacing(3);
        row->addWidget(combo);
        row->addSpacing(6);
        row->addWidget(custom);
        row->addSpacing(3);
        row->addStretch(1);
        layout->addLayout(row);
        rule_combos_[static_cast<std::size_t>(i)] = combo;
        custom_entries_[static_cast<std::size_t>(i)] = custom;
        // `activated` also fires when the entry already shown is picked again.
        connect(combo, &QComboBox::activated, this, [this, i] { _on_rule_changed(i); });
        // Every change of the text counts, however it is made (typing, paste or undo from the
        // field's own menu, an input method, dragged text, setText): the names always follow
        // what the field shows.
        connect(custom, &QLineEdit::textChanged, this, [this] { _on_custom_changed(); });
    }
    // Tab follows the rows as they stand: each slot, then its text, then the next slot.
    for (std::size_t i = 0; i < rule_combos_.size(); ++i) {
        // Each call puts the second widget right after the first, so the pairs must be linked in
        // order. The last slot has no next combo, hence the bound check.
        QWidget::setTabOrder(rule_combos_[i], custom_entries_[i]);
        if (i + 1 < rule_combos_.size())
            QWidget::setTabOrder(custom_entries_[i], rule_combos_[i + 1]);
    }
    layout->addSpacing(5);

    layout->addSpacing(5);
    layout->addWidget(
        text_label(QStringLiteral("分隔符设置:"), ui_font(9, true), Colors::PRIMARY, panel));
    layout->addSpacing(3);
    auto *separator_row = new QHBoxLayout;
    separator_row->setSpacing(0);
    separator_entry_ = text_entry(panel);
    separator_entry_->setText(QStringLiteral("_"));
    separator_entry_->setAlignment(Qt::AlignCenter);
    separator_entry_->setFixedWidth(chars_width(row_font, 8) + 8);
    connect(separator_entry_, &QLineEdit::textChanged, this, [this] { _on_separator_changed(); });
    separator_row->addWidget(separator_entry_);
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
    preview_label_ = new PreviewLabel(panel);
    preview_label_->setFont(row_font);
    QPalette palette = preview_label_->palette();
    // The colours go in through a changed copy of the palette, which has no effect until
    // setPalette.
    palette.setColor(QPalette::WindowText, QColor(QLatin1String(Colors::SECONDARY)));
    palette.setColor(QPalette::Window, QColor(QLatin1String(Colors::BG_LIGHT)));
    preview_label_->setPalette(palette);
    preview_label_->setText(QStringLiteral("未选择文件"));
    layout->addWidget(preview_label_);
    preview_source_label_ = text_label(QString(), ui_font(8), HINT_GREY, panel);
    preview_source_label_->setObjectName(QStringLiteral("preview_source"));
    preview_source_label_->setWordWrap(true);
    preview_source_label_->hide();
    layout->addWidget(preview_source_label_);
    layout->addSpacing(3);

    layout->addSpacing(5);
    layout->addWidget(
        text_label(QStringLiteral("保存目录:"), ui_font(9, true), Colors::PRIMARY, panel));
    layout->addSpacing(3);
    auto *dir_row = new QHBoxLayout;
    dir_row->setSpacing(0);
    dir_entry_ = text_entry(panel);
    browse_btn_ = new QPushButton(QStringLiteral("浏览"), panel);
    browse_btn_->setFont(row_font);
    browse_btn_->setFlat(true);
    browse_btn_->setStyleSheet(flat_button_style(Colors::SECONDARY, Colors::HOVER, 10, 2));
    dir_row->addWidget(dir_entry_, 1);
    dir_row->addSpacing(3);
    dir_row->addWidget(browse_btn_);
    layout->addLayout(dir_row);
    layout->addWidget(
        text_label(QStringLiteral("提示: 留空则在原目录重命名"), ui_font(7), HINT_GREY, panel));
    layout->addSpacing(3);
    connect(browse_btn_, &QPushButton::clicked, this, [this] { _on_browse_directory(); });
    // Counters depend on what the save folder holds: the plan follows the folder's text.
    connect(dir_entry_, &QLineEdit::textChanged, this, [this] { _on_save_directory_changed(); });
    // One invoice in several files (its PDF, OFD and XML): a copy run may copy one of them.
    auto *keep_row = new QHBoxLayout;
    keep_row->setSpacing(0);
    keep_one_check_ = new QCheckBox(QStringLiteral("每张发票只保留一份"), panel);
    keep_one_check_->setObjectName(QStringLiteral("keep_one_copy"));
    keep_one_check_->setFont(ui_font(8));
    keep_one_check_->setToolTip(
        QStringLiteral("复制到保存目录时，同一发票的 PDF、OFD、XML 等多个文件只复制一个"));
    keep_format_combo_ = new QComboBox(panel);
    keep_format_combo_->setObjectName(QStringLiteral("keep_one_format"));
    keep_format_combo_->setFont(ui_font(8));
    // The order is fixed: _on_keep_one_changed uses the index to look up FORMATS, and
    // save_settings stores the index, not the text.
    keep_format_combo_->addItems(
        {QStringLiteral("优先 PDF"), QStringLiteral("优先 OFD"), QStringLiteral("优先 XML")});
    keep_format_combo_->setEnabled(false);
    keep_row->addWidget(keep_one_check_);
    keep_row->addSpacing(6);
    keep_row->addWidget(keep_format_combo_);
    keep_row->addStretch(1);
    layout->addLayout(keep_row);
    connect(keep_one_check_, &QCheckBox::toggled, this, [this] { _on_keep_one_changed(); });
    // Connected after addItems, because filling an empty combo moves its index from -1 to 0 and
    // would already run the handler.
    connect(keep_format_combo_, &QComboBox::currentIndexChanged, this,
            [this] { _on_keep_one_changed(); });

    layout->addStretch(1);
}

// Relies on the stretch being the layout's last item. With 30 items, the stretch is at 29: the 16
// pixel gap goes there, the button to 30 and the 8 pixel gap to 31, which moves the stretch to 32.
// A later button therefore lands below an earlier one. The panel becomes the button's parent and
// so its owner.
void RulesPart::add_action_button(QWidget *button) {
    // Before the stretch that keeps the panel at the top.
    const int at = layout_->count() - 1;
    button->setParent(panel_);
    layout_->insertSpacing(at, 8 + 8);
    layout_->insertWidget(at + 1, button);
    layout_->insertSpacing(at + 2, 8);
}

namespace {

// Holds a map from preset name to one flat list: the rule texts of all slots, then their custom
// texts. _on_save_preset writes this layout and _apply_preset splits it again, so the two must
// change together.
const QString PRESETS_KEY = QStringLiteral("rules/presets");

// The built-in sets: the rules most reimbursements and monthly filing take.
const std::vector<std::pair<QString, QStringList>> &builtin_presets() {
    // Built once, on first use. The rule texts must match the combo options exactly, since
    // _apply_preset finds them by text.
    static const std::vector<std::pair<QString, QStringList>> presets = {
        {QStringLiteral("报销常用"),
         {QStringLiteral("开票日期"), QStringLiteral("销售方名称"), QStringLiteral("价税合计")}},
        {QStringLiteral("按月归档"),
         {QStringLiteral("开票日期"), QStringLiteral("发票号码"), QStringLiteral("销售方名称")}},
    };
    return presets;
}

} // namespace

// Built-in names come first, then the saved ones in the map's key order. A saved name equal to a
// built-in one is not listed twice.
QStringList RulesPart::_preset_names() const {
    QStringList names;
    for (const auto &[name, fields] : builtin_presets())
        names << name;
    // keys() returns a list of its own, which the loop keeps alive after the temporary settings
    // object and map are gone.
    for (const QString &name : open_settings()->value(PRESETS_KEY).toMap().keys())
        if (!names.contains(name))
            names << name;
    return names;
}

void RulesPart::_fill_presets() {
    preset_combo_->clear();
    preset_combo_->addItem(QStringLiteral("常用规则…"));
    preset_combo_->addItems(_preset_names());
    preset_combo_->setCurrentIndex(0);
}

// Looks among the built-in sets first and in the settings after that. Slots beyond the end of a
// set are cleared: 报销常用 has three rules, so the fourth slot onwards gets the NONE text and an
// empty custom text.
void RulesPart::_apply_preset(const QString &name) {
    QStringList fields, customs;
    for (const auto &[builtin, rules] : builtin_presets())
        if (builtin == name)
            fields = rules;
    if (fields.isEmpty()) {
        const QStringList saved =
            open_settings()->value(PRESETS_KEY).toMap().value(name).toStringList();
        // With six slots, entries 0 to 5 are the rules and 6 to 11 the custom texts. mid returns
        // what there is, so a shorter list just leaves later slots empty.
        fields = saved.mid(0, RULE_COUNT);
        customs = saved.mid(RULE_COUNT, RULE_COUNT);
    }
    const QString none =
        QString::fromUtf8(rename_engine::display_value(rename_engine::RuleField::NONE));
    for (int i = 0; i < RULE_COUNT; ++i) {
        QComboBox *combo = rule_combos_[static_cast<std::size_t>(i)];
        const int index = combo->findText(i < fields.size() ? fields[i] : none);
        // findText gives -1 for a rule text that is not among the options; the slot then takes the
        // first entry.
        combo->setCurrentIndex(index < 0 ? 0 : index);
        custom_entries_[static_cast<std::size_t>(i)]->setText(i < customs.size() ? customs[i]
                                                                                 : QString());
        // Must come after setText. If the slot was custom, its field is still enabled, so a
        // changed text runs _on_custom_changed, which stores the slot as CUSTOM once more. This
        // call then stores the rule the combo shows and sets the enabled state to match.
        _on_rule_changed(i);
    }
    session_.set_status(QStringLiteral("已使用常用规则：%1").arg(name));
}

// An empty name saves nothing, and a name already saved is replaced. The texts of disabled fields
// are stored too, so the list has two entries for each slot. _fill_presets then reads the settings
// again, which puts a new name in the menu at once.
void RulesPart::_on_save_preset() {
    const QString name = dialogs_.ask_text(root_, QStringLiteral("保存为常用规则"),
                                           QStringLiteral("名称:"), QString());
    if (name.isEmpty())
        return;
    QStringList saved;
    for (QComboBox *combo : rule_combos_)
        saved << combo->currentText();
    for (QLineEdit *entry : custom_entries_)
        saved << entry->text();
    auto settings = open_settings();
    QVariantMap presets = settings->value(PRESETS_KEY).toMap();
    presets.insert(name, saved);
    settings->setValue(PRESETS_KEY, presets);
    _fill_presets();
    session_.set_status(QStringLiteral("已保存常用规则：%1").arg(name));
}

// Looks the rule up by the combo's text and stores it in the engine. When a slot leaves the custom
// rule, the engine gets an empty text while the field keeps its own, ready for the custom rule to
// be picked again.
void RulesPart::_on_rule_changed(int index) {
    const std::size_t i = static_cast<std::size_t>(index);
    const std::string choice = rule_combos_[i]->currentText().toStdString();
    const rename_engine::RuleField field = rename_engine::get_rule_field_by_name(choice);
    const bool custom = field == rename_engine::RuleField::CUSTOM;
    // A custom slot takes the text its field shows at once: the names never hold anything
    // but what the user sees.
    session_.engine.set_rule(index, field,
                             custom ? custom_entries_[i]->text().toStdString() : std::string());
    custom_entries_[i]->setEnabled(custom);
    naming_._update_preview();
}

// Stores all enabled fields again, as it is not told which one changed. Without the check, text
// set in a disabled field would turn its slot into a custom one.
void RulesPart::_on_custom_changed() {
    for (int i = 0; i < rename_engine::RenameEngine::RULE_COUNT; ++i) {
        QLineEdit *entry = custom_entries_[static_cast<std::size_t>(i)];
        if (entry->isEnabled())
            session_.engine.set_rule(i, rename_engine::RuleField::CUSTOM,
                                     entry->text().toStdString());
    }
    naming_._update_preview();
}

void RulesPart::_on_separator_changed() {
    session_.engine.set_separator(separator_entry_->text().toStdString());
    naming_._update_preview();
}

// Nothing changes when the dialog gives an empty folder. Otherwise the field and the engine get
// the same converted text, and a changed field also updates session_.save_directory through
// _on_save_directory_changed.
void RulesPart::_on_browse_directory() {
    const QString folder = dialogs_.existing_directory(root_, QStringLiteral("选择保存目录"));
    if (folder.isEmpty())
        return;
    // In the system's separators, as the user types it (the picker gives "/" on Windows too).
    dir_entry_->setText(shown_path(folder));
    session_.engine.set_save_directory(shown_path(folder).toStdString());
}

// Removes one pair of outer quotes: for "D:\out", 8 characters with its quotes, substr(1, 6)
// leaves D:\out. A lone quote stays, because the size must be at least 2. A field with just two
// quotes gives an empty string, the same as an empty field.
std::string RulesPart::_save_directory_text() const {
    std::string text = invoice_parser::strip(dir_entry_->text().toStdString());
    // Explorer's 复制为路径 puts the path in double quotes, which no folder name holds.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = invoice_parser::strip(text.substr(1, text.size() - 2));
    return text;
}

// The session gets the text without quotes, while the field keeps what was typed. It is stored
// before the names are asked for.
void RulesPart::_on_save_directory_changed() {
    session_.save_directory = _save_directory_text();
    naming_._update_preview();
}

// Serves both the checkbox and the combo. When ticked with index 1, keep_one_format becomes .ofd;
// when not ticked it is an empty string, whatever the combo shows. The clamp keeps the lookup
// inside FORMATS, also for the -1 of a combo without a current entry.
void RulesPart::_on_keep_one_changed() {
    static const char *const FORMATS[] = {".pdf", ".ofd", ".xml"};
    const int at = std::clamp(keep_format_combo_->currentIndex(), 0, 2);
    keep_format_combo_->setEnabled(keep_one_check_->isChecked());
    session_.keep_one_format = keep_one_check_->isChecked() ? FORMATS[at] : "";
    naming_._update_preview();
}

// Runs on each names_changed and shows the name of one file: the selected one, else the first
// recognised in the shown order, else the first recognised in list order. The source line is
// hidden first, so the early returns leave no old file name behind.
void RulesPart::_update_preview_line() {
    const auto rules = session_.engine.rules();
    const bool chosen = std::any_of(rules.begin(), rules.end(), [](const auto &rule) {
        return rule.field != rename_engine::RuleField::NONE;
    });
    session_.file_model->set_rules_chosen(chosen);
    preview_source_label_->hide();
    if (session_.file_list.empty()) {
        preview_label_->setText(QStringLiteral("未添加文件"));
        return;
    }
    if (!chosen) {
        preview_label_->setText(FileTreeModel::choose_rules_text());
        return;
    }
    // The selected row (the current one when it is selected), else the first file read as
    // the list shows them: sorted, that is not the first added.
    const std::optional<long long> row_index =
        session_.selected_row ? session_.selected_row() : std::nullopt;
    // selected_row and shown_order are hooks that may be unset, so each is tested before its call.
    // The shown order is asked for just when no row is selected; without either, the list's own
    // order decides.
    std::vector<long long> shown_order;
    if (!row_index && session_.shown_order)
        shown_order = session_.shown_order();
    const bool settled = session_.names_settled();
    const NameSettings settings = name_settings_of(session_.engine);
    QString source;
    const auto text = session_.file_list.locked([&](std::vector<FileListItem> &items) -> QString {
        FileListItem *item = nullptr;
        // A position beyond the list is skipped, and the last loop below then picks a file. A
        // selected file need not be recognised, unlike those the two loops find.
        if (row_index && *row_index >= 0 && *row_index < static_cast<long long>(items.size()))
            item = &items[static_cast<std::size_t>(*row_index)];
        for (const long long index : shown_order)
            if (!item && index >= 0 && index < static_cast<long long>(items.size()) &&
                items[static_cast<std::size_t>(index)].recognised)
                item = &items[static_cast<std::size_t>(index)];
        for (std::size_t i = 0; !item && i < items.size(); ++i)
            if (items[i].recognised)
                item = &items[i];
        if (!item)
            return QStringLiteral("列表中没有识别出的发票");
        // Copied out because the item pointer is meant for use inside the callback. While names
        // are not settled, new_name may be out of date, so this one name is worked out directly.
        source = QString::fromStdString(item->name);
        return QString::fromStdString(settled ? item->new_name
                                              : name_at_once(*item, settings, session_.engine));
    });
    preview_label_->setText(text);
    if (!source.isEmpty()) {
        preview_source_label_->setText(QStringLiteral("预览文件：%1").arg(source));
        preview_source_label_->show();
    }
}

// Fills the widgets and passes the rules to the engine itself. The defaults depend on the key
// being absent, not on an empty value, so a user who saved six 无 gets them back. On a first start
// the three default rules fill slots 0 to 2 and the loop ends there, leaving the others as they
// were.
void RulesPart::restore_settings(const QSettings &settings) {
    // A first start proposes the rules most people file by, rather than six 无 and a list
    // that asks for rules; once the user has chosen, their rules come back.
    const QStringList fields =
        settings.contains(RULES_KEY)
            ? settings.value(RULES_KEY).toStringList()
            : QStringList{QStringLiteral("开票日期"), QStringLiteral("销售方名称"),
                          QStringLiteral("价税合计")};
    const QStringList customs = settings.value(CUSTOM_KEY).toStringList();
    const QString custom_option =
        QString::fromUtf8(rename_engine::display_value(rename_engine::RuleField::CUSTOM));
    for (int i = 0; i < RULE_COUNT && i < fields.size(); ++i) {
        QComboBox *combo = rule_combos_[static_cast<std::size_t>(i)];
        QLineEdit *custom = custom_entries_[static_cast<std::size_t>(i)];
        const int index = combo->findText(fields[i]);
        if (index < 0)
            continue; // a rule this version does not know keeps the default
        combo->setCurrentIndex(index);
        const QString text = i < customs.size() ? customs[i] : QString();
        custom->setText(text);
        const bool is_custom = fields[i] == custom_option;
        custom->setEnabled(is_custom);
        // Needed because setCurrentIndex does not fire `activated`, so _on_rule_changed has not
        // run. A text saved for a slot with another rule returns to its field but not to the
        // engine.
        session_.engine.set_rule(i, rename_engine::get_rule_field_by_name(fields[i].toStdString()),
                                 is_custom ? text.toStdString() : std::string());
    }
    if (settings.contains(SEPARATOR_KEY)) {
        separator_entry_->setText(settings.value(SEPARATOR_KEY).toString());
        // setText emits nothing when the saved separator equals the one already shown, so the
        // engine is told here in any case.
        session_.engine.set_separator(separator_entry_->text().toStdString());
    }
    if (settings.contains(SAVE_FOLDER_KEY)) {
        dir_entry_->setText(settings.value(SAVE_FOLDER_KEY).toString());
        session_.engine.set_save_directory(dir_entry_->text().toStdString());
    }
    // Set before the checkbox, so that ticking it reads the restored format. A stored 5 becomes 2,
    // and a missing value becomes 0.
    keep_format_combo_->setCurrentIndex(
        std::clamp(settings.value(KEEP_FORMAT_KEY, 0).toInt(), 0, 2));
    keep_one_check_->setChecked(settings.value(KEEP_ONE_KEY, false).toBool());
}

// Rules are stored by their text, so a new order of the options does no harm; the format is stored
// as an index and depends on the order of its entries. Custom texts are kept for all slots, so
// both lists line up by slot number. The folder is stored as typed, quotes included.
void RulesPart::save_settings(QSettings &settings) const {
    QStringList fields, customs;
    for (std::size_t i = 0; i < rule_combos_.size(); ++i) {
        fields << rule_combos_[i]->currentText();
        customs << custom_entries_[i]->text();
    }
    settings.setValue(RULES_KEY, fields);
    settings.setValue(CUSTOM_KEY, customs);
    settings.setValue(SEPARATOR_KEY, separator_entry_->text());
    settings.setValue(SAVE_FOLDER_KEY, dir_entry_->text());
    settings.setValue(KEEP_ONE_KEY, keep_one_check_->isChecked());
    settings.setValue(KEEP_FORMAT_KEY, keep_format_combo_->currentIndex());
}

} // namespace invoice_renamer_gui

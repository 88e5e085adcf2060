#pragma once

#include "remembered.h"
#include "rename_engine.h"

#include <QObject>
#include <array>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace invoice_renamer_gui {

class DialogProvider;
class Naming;
class PreviewLabel;
class Session;

// The rule panel: the six slots with their custom texts, the separator, the preview line, the
// save folder. Every change goes to the session's engine and names the list again.
class RulesPart : public QObject, public Remembered {
    Q_OBJECT

public:
    static constexpr int RULE_COUNT = rename_engine::RenameEngine::RULE_COUNT;

    RulesPart(QMainWindow *root, Session &session, Naming &naming, DialogProvider &dialogs);

    // The panel, for the window's right side.
    QWidget *panel() const { return panel_; }
    // A button of another part at the panel's foot (the run's).
    void add_action_button(QWidget *button);

    void _on_rule_changed(int index);
    // 常用规则: the rule sets offered (报销常用, 按月归档, and those saved under a name), one
    // put in the slots when chosen; the slots as they stand saved under a name asked for.
    QStringList _preset_names() const;
    void _apply_preset(const QString &name);
    void _on_save_preset();
    QComboBox *preset_combo() const { return preset_combo_; }
    QPushButton *save_preset_btn() const { return save_preset_btn_; }
    void _on_custom_changed();
    void _on_separator_changed();
    void _on_browse_directory();
    // The preview line: the selected row's new name, else the first recognised file's, with
    // the file it belongs to; a request for rules while every slot is 无.
    void _update_preview_line();
    // The save folder's text, trimmed: empty means renaming in place.
    std::string _save_directory_text() const;

    void restore_settings(const QSettings &settings) override;
    void save_settings(QSettings &settings) const override;

    // For tests.
    const std::array<QComboBox *, RULE_COUNT> &rule_combos() const { return rule_combos_; }
    const std::array<QLineEdit *, RULE_COUNT> &custom_entries() const { return custom_entries_; }
    QLineEdit *separator_entry() const { return separator_entry_; }
    PreviewLabel *preview_label() const { return preview_label_; }
    QLabel *preview_source_label() const { return preview_source_label_; }
    QLineEdit *dir_entry() const { return dir_entry_; }
    QPushButton *browse_btn() const { return browse_btn_; }
    QCheckBox *keep_one_check() const { return keep_one_check_; }
    QComboBox *keep_format_combo() const { return keep_format_combo_; }

signals:
    void settings_changed();

private:
    void _create_right_panel();
    void _on_save_directory_changed();

    QMainWindow *root_;
    Session &session_;
    Naming &naming_;
    DialogProvider &dialogs_;
    QWidget *panel_ = nullptr;
    QVBoxLayout *layout_ = nullptr;
    std::array<QComboBox *, RULE_COUNT> rule_combos_{};
    std::array<QLineEdit *, RULE_COUNT> custom_entries_{};
    QLineEdit *separator_entry_ = nullptr;
    PreviewLabel *preview_label_ = nullptr;
    QLabel *preview_source_label_ = nullptr;
    QLineEdit *dir_entry_ = nullptr;
    QPushButton *browse_btn_ = nullptr;
    QComboBox *preset_combo_ = nullptr;
    QPushButton *save_preset_btn_ = nullptr;
    void _fill_presets();
    QCheckBox *keep_one_check_ = nullptr;
    QComboBox *keep_format_combo_ = nullptr;
    void _on_keep_one_changed();
};

} // namespace invoice_renamer_gui

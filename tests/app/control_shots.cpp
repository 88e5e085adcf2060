// Developer aid: the README's pictures of the user in control, saved as PNG: a field corrected
// in the details (OUT_DIR/screenshot-details-edit.png) and the question before a run limited to
// the rows selected (OUT_DIR/screenshot-selected-run.png). Offscreen, or under xvfb-run.
// Usage: control_shots OUT_DIR PDF PDF PDF
#include "dialog_provider.h"
#include "kept_corrections.h"
#include "styles.h"
#include "window_parts.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <cstdio>

namespace {

// The system's dialogs, but the run's choice is shown, saved and cancelled.
class ShotDialogs : public invoice_renamer_gui::QtDialogProvider {
public:
    explicit ShotDialogs(QString out) : out_(std::move(out)) {}
    int ask_choice(QWidget *parent, const QString &title, const QString &text,
                   const QStringList &buttons) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        for (int i = 0; i < buttons.size(); ++i) {
            QPushButton *b = box.addButton(buttons[i], QMessageBox::AcceptRole);
            if (i == 0)
                box.setDefaultButton(b);
        }
        box.show();
        QTest::qWait(200);
        saved = box.grab().save(out_);
        return 2;
    }
    bool saved = false;

private:
    QString out_;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: control_shots OUT_DIR PDF PDF PDF\n");
        return 2;
    }
    const QString out = args[1];
    invoice_renamer_gui::apply_styles(app);
    QMainWindow root;
    root.resize(1100, 700);
    auto dialogs = std::make_unique<ShotDialogs>(out + "/screenshot-selected-run.png");
    ShotDialogs *shot_dialogs = dialogs.get();
    invoice_renamer_gui::InvoiceRenamerGUI gui(&root, std::move(dialogs));
    root.show();
    gui.adder()._add_paths(args.mid(2, 3));
    while (gui.session().adding_files())
        QTest::qWait(50);
    gui.work().wait_for_workers();
    for (const auto &[slot, rule] :
         {std::pair{0, "开票日期"}, {1, "销售方名称"}, {2, "价税合计"}}) {
        QComboBox *combo = gui.rules().rule_combos()[slot];
        combo->setCurrentIndex(combo->findText(QString::fromUtf8(rule)));
        emit combo->activated(combo->currentIndex());
    }
    QTest::qWait(200);
    gui.naming()._settle_names();

    // A seller corrected in the details.
    const auto entries = gui.session().file_list.snapshot();
    gui.details()._show_details(entries.front().id);
    QTest::qWait(300);
    auto *dialog = root.findChild<QDialog *>(QStringLiteral("details_dialog"));
    auto *seller =
        dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("edit:销售方名称")) : nullptr;
    if (!seller) {
        std::fprintf(stderr, "no details to correct\n");
        return 1;
    }
    seller->selectAll();
    seller->insert(QStringLiteral("京东（成都）"));
    dialog->findChild<QPushButton *>(QStringLiteral("details_save"))->click();
    QTest::qWait(300);
    if (!dialog->grab().save(out + "/screenshot-details-edit.png"))
        return 1;
    dialog->close();

    // Two rows of three selected, then 开始重命名.
    QItemSelectionModel *selection = gui.list().file_tree()->selectionModel();
    selection->clearSelection();
    for (const int row : {0, 2})
        selection->select(gui.list().file_tree()->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    gui.run()._on_start_rename();
    // Nothing kept from the shot.
    invoice_renamer_gui::KeptCorrections::shared().set_path({});
    return shot_dialogs->saved ? 0 : 1;
}

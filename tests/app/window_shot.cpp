// Developer aid: the main window as the README shows it, saved as PNG. Sets the window's size,
// chooses the rules given (their names as the slots offer them, comma-separated; "-" for none),
// adds the given files, waits until every name is made, then saves the window (offscreen, or
// under X with xvfb-run). Usage: window_shot OUT.png WIDTHxHEIGHT RULES FILE...
// Then, as asked: WINDOW_SHOT_COLUMNS=销售方,价税合计 shows those optional columns,
// WINDOW_SHOT_WIDTHS=190,45,... sizes the columns shown, in order; WINDOW_SHOT_SELECT=1-5
// selects those rows (the last one current); WINDOW_SHOT_DETAILS=1 opens the current row's
// details and saves the screen where the window is (xvfb-run only: the dialog is a window).
#include "styles.h"
#include "window_parts.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <cstdio>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QStringList size = args.size() > 2 ? args[2].split(QLatin1Char('x')) : QStringList();
    if (args.size() < 4 || size.size() != 2) {
        std::fprintf(stderr, "usage: window_shot OUT.png WIDTHxHEIGHT RULES FILE...\n");
        return 2;
    }
    // A first start: none of the user's remembered settings.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    invoice_renamer_gui::apply_styles(app);
    QMainWindow root;
    invoice_renamer_gui::InvoiceRenamerGUI gui(&root);
    root.resize(size[0].toInt(), size[1].toInt());
    root.show();
    if (args[3] != QStringLiteral("-")) {
        const QStringList rules = args[3].split(QLatin1Char(','));
        for (int i = 0; i < rules.size() && i < invoice_renamer_gui::RulesPart::RULE_COUNT; ++i) {
            QComboBox *combo = gui.rules().rule_combos()[static_cast<std::size_t>(i)];
            const int index = combo->findText(rules[i]);
            if (index < 0) {
                std::fprintf(stderr, "no rule %s\n", qPrintable(rules[i]));
                return 2;
            }
            combo->setCurrentIndex(index);
            emit combo->activated(index);
        }
    }
    if (args.size() > 4)
        gui.adder()._add_paths(args.mid(4));
    while (gui.session().adding_files() || !gui.naming().names_settled()) {
        gui.work().wait_for_workers();
        QTest::qWait(50);
    }
    QTreeView *view = gui.list().file_tree();
    const QStringList columns =
        qEnvironmentVariable("WINDOW_SHOT_COLUMNS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QAction *action : gui.list().header_menu()->actions())
        if (columns.contains(action->text()))
            action->setChecked(true);
    const QStringList widths =
        qEnvironmentVariable("WINDOW_SHOT_WIDTHS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int section = 0, given = 0; section < view->header()->count() && given < widths.size();
         ++section)
        if (!view->header()->isSectionHidden(section))
            view->header()->resizeSection(section, widths[given++].toInt());
    const QStringList rows = qEnvironmentVariable("WINDOW_SHOT_SELECT").split(QLatin1Char('-'));
    if (rows.size() == 2 || (rows.size() == 1 && !rows[0].isEmpty())) {
        const QAbstractItemModel *model = view->model();
        const QItemSelection selection(model->index(rows.front().toInt(), 0),
                                       model->index(rows.back().toInt(), model->columnCount() - 1));
        view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        view->selectionModel()->setCurrentIndex(model->index(rows.back().toInt(), 0),
                                                QItemSelectionModel::NoUpdate);
        view->setFocus();
    }
    QTest::qWait(300);
    if (!qEnvironmentVariableIsEmpty("WINDOW_SHOT_DETAILS")) {
        gui.list()._on_double_click();
        gui.work().wait_for_workers();
        QTest::qWait(500);
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(
            0, root.x(), root.y(), root.width(), root.height());
        return screen.save(args[1]) ? 0 : 1;
    }
    if (!root.grab().save(args[1])) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}

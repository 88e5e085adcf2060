// Developer aid: the main window as the README shows it, saved as PNG. Sets the window's size,
// chooses the rules given (their names as the slots offer them, comma-separated; "-" for none),
// adds the given files, waits until every name is made, then saves the window (offscreen, or
// under X with xvfb-run). Usage: window_shot OUT.png WIDTHxHEIGHT RULES FILE...
#include "styles.h"
#include "window_parts.h"

#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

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
    QTest::qWait(300);
    if (!root.grab().save(args[1])) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}

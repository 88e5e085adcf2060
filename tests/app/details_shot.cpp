// Developer aid: the details of a picture as the window shows them, saved as PNG. Adds the given
// files, selects the last and opens its details, waits for its picture, then saves the dialog
// (offscreen, or under X with xvfb-run for the screen's size), and prints what loading the picture
// took. DETAILS_SHOT_PICTURE=FILE.png also saves the picture the boxes stand in. Usage:
// details_shot OUT.png FILE...
#include "details_picture.h"
#include "styles.h"
#include "window_parts.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QTest>
#include <QTreeView>

#include <cstdio>
#include <ctime>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: details_shot OUT.png FILE...\n");
        return 2;
    }
    invoice_renamer_gui::apply_styles(app);
    QMainWindow root;
    root.resize(1100, 700);
    invoice_renamer_gui::InvoiceRenamerGUI gui(&root);
    root.show();
    gui.adder()._add_paths(args.mid(2));
    while (gui.session().adding_files())
        QTest::qWait(50);
    gui.work().wait_for_workers();
    QTest::qWait(200);
    const auto entries = gui.session().file_list.snapshot();
    if (entries.empty()) {
        std::fprintf(stderr, "nothing listed\n");
        return 1;
    }
    const int row = static_cast<int>(entries.size()) - 1;
    gui.list().file_tree()->setCurrentIndex(gui.session().file_model->index(row, 0));
    gui.list().file_tree()->selectionModel()->select(gui.session().file_model->index(row, 0),
                                                     QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    gui.details()._show_details(entries.back().id);
    gui.work().wait_for_workers();
    QTest::qWait(300);
    auto *dialog = root.findChild<QDialog *>(QStringLiteral("details_dialog"));
    if (dialog == nullptr) {
        std::fprintf(stderr, "no details dialog\n");
        return 1;
    }
    if (const auto *pane = dialog->findChild<invoice_renamer_gui::DetailsPicture *>()) {
        std::fprintf(stderr, "%s: %lld boxes, zoom %.3f %s\n", pane->details().path.c_str(),
                     static_cast<long long>(pane->boxes().size()), pane->zoom(),
                     qPrintable(pane->status_text()));
        // What the worker took, once more on this thread, in processor time as the benchmarks
        // report it.
        const std::clock_t start = std::clock();
        const auto loaded =
            invoice_renamer_gui::load_details_picture(pane->details().path, pane->details().page);
        std::fprintf(stderr, "picture %dx%d loaded in %.0f ms of processor time\n",
                     loaded.image.width(), loaded.image.height(),
                     1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
        if (qEnvironmentVariableIsSet("DETAILS_SHOT_PICTURE"))
            pane->image().save(qEnvironmentVariable("DETAILS_SHOT_PICTURE"));
    }
    const QPixmap shot = dialog->grab();
    return shot.save(args[1]) ? 0 : 1;
}

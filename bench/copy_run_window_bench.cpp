// The interface thread after a copy run: the plan that follows compares every copied file with
// its copy (they are new, so no kept comparison spares it). Lists the given number of invoices,
// copies them into an empty save folder through the window, then times the plan made the old
// way (at once, on the interface thread) and the window's way (on a worker, the interface
// thread only taking the names in), the event loop's longest stall meanwhile included.
// Usage: copy_run_window_bench [N] (250, the longest list named at once, when not given)
#include "bench_invoices.h"
#include "dialog_provider.h"
#include "styles.h"
#include "window_parts.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Picks the prepared files and says yes to the run.
class BenchDialogs : public invoice_renamer_gui::QtDialogProvider {
public:
    explicit BenchDialogs(QStringList files) : files_(std::move(files)) {}
    QStringList open_file_names(QWidget *, const QString &, const QString &) override {
        return files_;
    }
    bool ask_yes_no(QWidget *, const QString &, const QString &) override { return true; }
    void show_info(QWidget *, const QString &, const QString &) override {}
    void show_warning(QWidget *, const QString &, const QString &) override {}

private:
    QStringList files_;
};

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QTemporaryDir settings_folder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_folder.path());
    invoice_renamer_gui::apply_styles(app);
    const int FILES = argc > 1 ? std::max(1, std::atoi(argv[1])) : 250;
    const fs::path folder = fs::temp_directory_path() / "copy_run_window_bench";
    QStringList files;
    std::uintmax_t bytes = 0;
    for (const std::string &path : bench_support::make_invoices(folder / "in", FILES)) {
        files << QString::fromStdString(path);
        bytes += fs::file_size(path);
    }
    fs::create_directories(folder / "out");

    QMainWindow root;
    invoice_renamer_gui::InvoiceRenamerGUI gui(&root, std::make_unique<BenchDialogs>(files));
    gui.session().journal_path = (folder / "journal.jsonl").string();
    gui.naming().sync_naming_limit = static_cast<std::size_t>(FILES); // as a short list
    root.show();
    QComboBox *combo = gui.rules().rule_combos()[0];
    combo->setCurrentIndex(combo->findText(QStringLiteral("发票号码")));
    gui.rules()._on_rule_changed(0);
    gui.rules().dir_entry()->setText(QString::fromStdString((folder / "out").string()));
    const auto settle = [&gui] {
        while (gui.session().adding_files() || gui.session().rename_running() ||
               !gui.naming().names_settled()) {
            gui.work().wait_for_workers();
            QApplication::processEvents();
        }
    };
    gui.adder()._on_add_files();
    settle();
    // A copy run into an emptied save folder, to its end: the copies are new, so the next plan
    // reads every pair of files through.
    const auto fresh_copies = [&] {
        fs::remove_all(folder / "out");
        fs::create_directories(folder / "out");
        gui.run()._on_start_rename();
        settle();
    };

    // The old way: the plan at once, on the interface thread.
    fresh_copies();
    double cpu = thread_cpu_ms();
    QElapsedTimer wall;
    wall.start();
    gui.naming()._update_preview(false, false);
    const double at_once_ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    const double at_once_cpu = thread_cpu_ms() - cpu;

    // The window's way: the names come from a worker, the event loop runs meanwhile.
    fresh_copies();
    double longest_ms = 0;
    QElapsedTimer tick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest_ms = std::max(longest_ms, static_cast<double>(tick.nsecsElapsed()) / 1e6 - 1);
        tick.restart();
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (gui.naming().names_settled())
            loop.quit();
    });
    cpu = thread_cpu_ms();
    wall.restart();
    tick.start();
    ticker.start();
    poll.start(1);
    gui.naming()._update_preview(false, true);
    loop.exec();
    ticker.stop();
    const double worker_ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    const double worker_cpu = thread_cpu_ms() - cpu;

    std::printf("%d files, %.1f MB, copied, then planned again over their copies\n", FILES,
                static_cast<double>(bytes) / 1e6);
    std::printf("at once: %.1f ms on the interface thread (%.1f ms processor time)\n", at_once_ms,
                at_once_cpu);
    std::printf("on a worker: names current after %.1f ms; interface thread %.1f ms processor "
                "time, longest event-loop stall %.1f ms\n",
                worker_ms, worker_cpu, longest_ms);
    fs::remove_all(folder);
    return 0;
}

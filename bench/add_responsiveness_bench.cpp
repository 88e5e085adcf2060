// How the interface thread keeps answering while files are added: the window adds N invoices
// (the first argument, 2,000 when not given) through "添加文件" while a precise 5 ms timer runs
// on the interface thread. Each tick records how late it came; a late tick is a stall of the
// event loop (the user's clicks and repaints waited that long). Reports the longest stall and
// the 99th percentile, from the click until the status line reports the files added.
#include "bench_invoices.h"
#include "dialog_provider.h"
#include "styles.h"
#include "window_parts.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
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
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Picks the prepared files in the file dialog; nothing else is asked during the run.
class BenchDialogs : public invoice_renamer_gui::QtDialogProvider {
public:
    explicit BenchDialogs(QStringList files) : files_(std::move(files)) {}
    QStringList open_file_names(QWidget *, const QString &, const QString &) override {
        return files_;
    }

private:
    QStringList files_;
};

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line + "\n";
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The window remembers its settings (the sort order among them): the benchmark starts from
    // the defaults and leaves the user's settings alone.
    const QTemporaryDir settings_folder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_folder.path());
    invoice_renamer_gui::apply_styles(app);
    const int FILES = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    constexpr int TICK_MS = 5;
    const fs::path folder = fs::temp_directory_path() / "add_responsiveness_bench_invoices";
    QStringList files;
    for (const std::string &path : bench_support::make_invoices(folder, FILES))
        files << QString::fromStdString(path);

    QMainWindow root;
    invoice_renamer_gui::InvoiceRenamerGUI gui(&root, std::make_unique<BenchDialogs>(files));
    root.show();
    // Names are built from three fields and a custom text, as in the preview benchmark.
    const char *rules[] = {"销售方名称", "开票日期", "价税合计", "自定义内容"};
    for (int i = 0; i < 4; ++i) {
        QComboBox *combo = gui.rules().rule_combos()[static_cast<std::size_t>(i)];
        combo->setCurrentIndex(combo->findText(QString::fromUtf8(rules[i])));
        gui.rules()._on_rule_changed(i);
    }
    gui.rules().custom_entries()[3]->setText(QStringLiteral("报销"));
    gui.rules()._on_custom_changed();
    QApplication::processEvents();

    // The interface thread's own CPU time between two ticks: on a loaded machine a late tick
    // may only have waited for a core, and this tells the work apart from the waiting.
    const auto thread_cpu_ms = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    };
    std::vector<double> stalls, busy;
    double last_cpu_ms = thread_cpu_ms();
    double first_rows_ms = -1;
    QElapsedTimer clock;
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(TICK_MS);
    qint64 last_tick_ns = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double late_ms = static_cast<double>(now - last_tick_ns) / 1e6 - TICK_MS;
        stalls.push_back(std::max(0.0, late_ms));
        const double cpu_ms = thread_cpu_ms();
        busy.push_back(cpu_ms - last_cpu_ms);
        last_cpu_ms = cpu_ms;
        last_tick_ns = now;
        if (first_rows_ms < 0 && !gui.session().file_list.empty())
            first_rows_ms = static_cast<double>(now) / 1e6;
        if (gui.session().file_list.size() == static_cast<std::size_t>(FILES) &&
            gui.shell().status_label()->text().startsWith(QStringLiteral("已添加")))
            loop.quit();
    });
    clock.start();
    ticker.start();
    QTimer::singleShot(0, &gui, [&gui] { gui.adder()._on_add_files(); });
    QTimer::singleShot(30 * 60 * 1000, &loop, &QEventLoop::quit); // a stuck add ends the run
    loop.exec();
    ticker.stop();
    const double total_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;

    const double longest = stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
    const auto over = [&](double limit) {
        return std::count_if(stalls.begin(), stalls.end(), [&](double s) { return s > limit; });
    };
    std::printf("files added: %zu of %d in %.0f ms (first rows listed after %.0f ms)\n",
                gui.session().file_list.size(), FILES, total_ms, first_rows_ms);
    std::printf("event-loop ticks: %zu (every %d ms)\n", stalls.size(), TICK_MS);
    std::printf("stall: longest %.1f ms, 99th percentile %.1f ms, median %.2f ms\n", longest,
                percentile(stalls, 0.99), percentile(stalls, 0.5));
    std::printf("stalls above 16 ms: %td, above 50 ms: %td\n", over(16), over(50));
    std::printf("interface thread's CPU time between two ticks: longest %.1f ms, 99th percentile "
                "%.1f ms; load average at the end: %s",
                busy.empty() ? 0.0 : *std::max_element(busy.begin(), busy.end()),
                percentile(busy, 0.99), load_average().c_str());
    fs::remove_all(folder);
    return 0;
}

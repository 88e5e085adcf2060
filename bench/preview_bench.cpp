// The window's name preview after one key press in the separator field, with N invoices
// listed (the first argument, 1,000 when not given): the time from the key's event until the list
// is repainted, median of many presses. For comparison, the time one pass of re-parsing all N files
// takes (what every key press would cost if the records were not kept).
#include "add_task.h"
#include "bench_invoices.h"
#include "dispatch.h"
#include "preview.h"
#include "preview_label.h"
#include "styles.h"
#include "window_parts.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this thread: the shared machine's other work does not count in it.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    const int FILES = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int PRESSES = qEnvironmentVariableIsSet("PREVIEW_BENCH_PRESSES")
                            ? qEnvironmentVariableIntValue("PREVIEW_BENCH_PRESSES")
                            : 101;
    const fs::path folder = fs::temp_directory_path() / "preview_bench_invoices";
    const std::vector<std::string> paths = bench_support::make_invoices(folder, FILES);

    QMainWindow root;
    invoice_renamer_gui::InvoiceRenamerGUI gui(&root);
    root.show();
    QApplication::processEvents();

    // Seller, date, amount and a custom text, joined by the separator.
    const char *rules[] = {"销售方名称", "开票日期", "价税合计", "自定义内容"};
    for (int i = 0; i < 4; ++i) {
        QComboBox *combo = gui.rules().rule_combos()[static_cast<std::size_t>(i)];
        combo->setCurrentIndex(combo->findText(QString::fromUtf8(rules[i])));
        gui.rules()._on_rule_changed(i);
    }
    gui.rules().custom_entries()[3]->setText(QStringLiteral("报销"));
    gui.rules()._on_custom_changed();

    // Up to 2,000 files the add task parses every copy (and is timed, with the comparisons at
    // the end); beyond, each sample is parsed once and its record given to its copies, as the
    // add task would have found it, which keeps a run of 10,000 files within minutes.
    const bool compare = FILES <= 2000;
    std::atomic<bool> stop{false};
    auto start = Clock::now();
    std::vector<invoice_renamer_gui::FileListItem> entries;
    if (compare) {
        entries = invoice_renamer_gui::add_files_task(paths, {}, gui.session().engine, stop, 2);
    } else {
        std::map<std::string, invoice_parser::InvoiceData> by_sample;
        for (const std::string &path : paths) {
            invoice_renamer_gui::FileListItem entry;
            entry.path = path;
            entry.name = invoice_parser::last_component(path);
            const std::string sample = entry.name.substr(entry.name.find('-') + 1);
            auto it = by_sample.find(sample);
            if (it == by_sample.end())
                it = by_sample.emplace(sample, invoice_parser::parse_invoice(path)).first;
            entry.record = it->second;
            entry.record.original_filename = entry.name;
            entry.parse_state = invoice_renamer_gui::ParseState::PARSED;
            entry.recognised = rename_engine::has_any_field(entry.record);
            entry.stamp = invoice_renamer_gui::stamp_of(path);
            entry.new_name = entry.name;
            entries.push_back(std::move(entry));
        }
    }
    const double add_ms = ms_since(start);
    gui.session().file_list.append(std::move(entries));
    gui.list()._refresh_file_tree();
    gui.list()._update_file_count();
    const auto settle = [&gui] {
        while (!gui.naming().names_settled()) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QApplication::processEvents();
    };
    settle();
    // PREVIEW_BENCH_SORT=COLUMN: the rows sorted by that column (2: new name), as a click on
    // its header does.
    if (qEnvironmentVariableIsSet("PREVIEW_BENCH_SORT")) {
        gui.list().file_tree()->sortByColumn(qEnvironmentVariableIntValue("PREVIEW_BENCH_SORT"),
                                             Qt::AscendingOrder);
        settle();
    }

    std::vector<double> times, handler_times, cpu_times, settled_times, apply_times,
        apply_cpu_times;
    for (int press = 0; press < PRESSES; ++press) {
        // The key replaces the selected separator, as typing over it does.
        gui.rules().separator_entry()->selectAll();
        QApplication::processEvents();
        const bool dash = press % 2 != 0;
        QKeyEvent key(QEvent::KeyPress, dash ? Qt::Key_Minus : Qt::Key_Underscore,
                      dash ? Qt::NoModifier : Qt::ShiftModifier,
                      dash ? QStringLiteral("-") : QStringLiteral("_"));
        const double cpu_start = thread_cpu_ms();
        start = Clock::now();
        QApplication::sendEvent(gui.rules().separator_entry(), &key);
        handler_times.push_back(ms_since(start));
        // The view's deferred layout and the repaint of the list and the preview line.
        for (int round = 0; round < 3; ++round)
            QApplication::processEvents();
        times.push_back(ms_since(start));
        cpu_times.push_back(thread_cpu_ms() - cpu_start);
        // A long list is named on a worker: until every name is stored, and the longest turn
        // of the interface thread meanwhile (taking the worker's names in).
        double longest_turn = 0, longest_turn_cpu = 0;
        const auto one_turn = [&] {
            const auto turn = Clock::now();
            const double turn_cpu = thread_cpu_ms();
            QApplication::processEvents();
            longest_turn = std::max(longest_turn, ms_since(turn));
            longest_turn_cpu = std::max(longest_turn_cpu, thread_cpu_ms() - turn_cpu);
        };
        while (!gui.naming().names_settled()) {
            one_turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        one_turn();
        settled_times.push_back(ms_since(start));
        apply_times.push_back(longest_turn);
        apply_cpu_times.push_back(longest_turn_cpu);
    }

    // The parts: names alone, and the rebuild of the rows alone.
    std::vector<double> names_times, rows_times;
    for (int press = 0; press < PRESSES; ++press) {
        start = Clock::now();
        invoice_renamer_gui::recompute_names(gui.session().file_list, gui.session().engine);
        names_times.push_back(ms_since(start));
        start = Clock::now();
        gui.list()._refresh_file_tree();
        rows_times.push_back(ms_since(start));
    }

    // The floor: a bare repaint of the list, nothing recomputed.
    std::vector<double> paint_times;
    for (int press = 0; press < PRESSES; ++press) {
        start = Clock::now();
        gui.list().file_tree()->viewport()->update();
        for (int round = 0; round < 3; ++round)
            QApplication::processEvents();
        paint_times.push_back(ms_since(start));
    }

    double reparse_ms = 0, add_one_thread_ms = 0;
    std::size_t parsed = 0;
    if (compare) {
        start = Clock::now();
        for (const std::string &path : paths)
            parsed += invoice_parser::parse_invoice(path).original_filename.empty() ? 0 : 1;
        reparse_ms = ms_since(start);
        start = Clock::now();
        parsed +=
            invoice_renamer_gui::add_files_task(paths, {}, gui.session().engine, stop, 1).size();
        add_one_thread_ms = ms_since(start);
    }

    std::printf("files listed: %d (preview: %s)\n", FILES,
                gui.rules().preview_label()->text().toStdString().c_str());
    if (compare)
        std::printf("add task, parse on 2 threads: %.0f ms\n", add_ms);
    std::printf("key press -> names recomputed and repainted: median %.2f ms, min %.2f ms, "
                "max %.2f ms over %d presses\n",
                median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), PRESSES);
    std::printf("  CPU time of the interface thread for it: median %.2f ms\n", median(cpu_times));
    std::printf("  every name stored (worker beyond %zu files): median %.2f ms after the key; "
                "longest turn of the interface thread meanwhile: median %.2f ms, max %.2f ms\n",
                gui.naming().sync_naming_limit, median(settled_times), median(apply_times),
                *std::max_element(apply_times.begin(), apply_times.end()));
    std::printf("  CPU time of that longest turn: median %.2f ms, max %.2f ms\n",
                median(apply_cpu_times),
                *std::max_element(apply_cpu_times.begin(), apply_cpu_times.end()));
    std::printf("  the handler alone (names, preview line, rows): median %.2f ms\n",
                median(handler_times));
    std::printf(
        "  of which names alone: median %.2f ms; rebuilding the rows alone: median %.2f ms\n",
        median(names_times), median(rows_times));
    std::printf("a bare repaint of the list, for comparison: median %.2f ms\n",
                median(paint_times));
    if (compare) {
        std::printf("re-parsing every file once, one thread (no kept records): %.0f ms\n",
                    reparse_ms);
        std::printf("add task on one thread, for comparison: %.0f ms (%zu records in all)\n",
                    add_one_thread_ms, parsed);
    }
    fs::remove_all(folder);
    return 0;
}

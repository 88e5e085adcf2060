// The window's workers without the window: the add task, the cached names and the rename run,
// alone and racing the interface thread's changes (this target also runs under ThreadSanitizer).
#include "add_task.h"
#include "file_list.h"
#include "preview.h"
#include "rename_run.h"
#include "thread_priority.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace invoice_renamer_gui;
using rename_engine::RenameEngine;
using rename_engine::RuleField;

namespace {

// Runs the add task, the name preview and the rename run on real files in throwaway directories,
// then compares both the list's snapshot and the names left on disk with what is expected. Entries
// come from add_files_task, add_files_in_batches or entry_for and are kept in a FileList;
// recompute_names or plan_run derives names from them, and run_rename carries out a plan made
// beforehand. The race test drives the same calls from worker threads, which post closures to a
// queue that the test's own thread drains. Workers hold references to the test's locals, so they
// must be joined before those go out of scope.
class TempDir {
public:
    TempDir() {
        static int counter = 0;
        // The process id keeps test programs running side by side apart, and the counter keeps
        // directories within one program apart.
        path_ = fs::temp_directory_path() /
                ("app_workers_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // A directory left by an earlier process with the same id would add stray names to the
        // exact lists compared below.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    // Creates or overwrites the file. The stream is a temporary, so it is flushed and closed
    // before the path is returned and the caller can parse, stamp or rename the file at once. A
    // name may include a subfolder, which must already exist.
    std::string file(const std::string &name, const std::string &content = "not an invoice") const {
        std::ofstream(path_ / name, std::ios::binary) << content;
        return (path_ / name).string();
    }
    // Lists one level only, and a folder counts as one name. Directory order is unspecified, so
    // the result is sorted to let tests compare it with a literal list.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto &entry : fs::directory_iterator(path_))
            result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// Makes an entry without touching the disk, so path may point to a file that does not exist. Both
// name fields get the same wanted name, and the parse state and stamp keep their defaults.
FileListItem entry_for(const std::string &path, const std::string &new_name) {
    FileListItem item;
    item.path = path;
    item.name = fs::path(path).filename().string();
    item.new_name = new_name;
    item.proposed_name = new_name;
    item.recognised = true;
    return item;
}

} // namespace

TEST(FileListItem, StatusWordsShowTheirTextAndColour) {
    // The last row is a word with no entry of its own: it is shown as it stands, in the fallback
    // colour.
    const struct {
        const char *word, *text, *color;
    } cases[] = {{"pending", "待处理", "#1976D2"},
                 {"success", "已完成", "#4CAF50"},
                 {"error", "失败", "#F44336"},
                 {"skipped", "跳过", "#FF9800"},
                 {"queued", "queued", "#212121"}};
    for (const auto &c : cases) {
        EXPECT_EQ(status_display_text(c.word), c.text);
        EXPECT_STREQ(status_color(c.word), c.color);
    }
}

// A pending row whose values disagree is marked 核对, the reasons in its tooltip.
TEST(FileListItem, FailedChecksMarkTheRowWithTheirReasons) {
    FileListItem item;
    item.status = "pending";
    item.plan_action = rename_engine::PlanAction::RENAME;
    item.record.checks = {"金额 100.00 + 税额 6.00 ≠ 价税合计 107.00"};
    const StatusDisplay shown = status_display(item);
    EXPECT_EQ(shown.text, "核对");
    EXPECT_EQ(shown.tooltip, "核对：金额 100.00 + 税额 6.00 ≠ 价税合计 107.00");
    item.record.checks.clear();
    EXPECT_EQ(status_display(item).text, "待处理");
}

TEST(AddTask, KeepsOrderAndSkipsListedRepeatedAndUnsupported) {
    TempDir dir;
    std::vector<std::string> paths;
    // f0, f3 and f6 get an upper-case extension, so the test also needs the extension check to
    // ignore case.
    for (int i = 0; i < 9; ++i)
        paths.push_back(dir.file("f" + std::to_string(i) + (i % 3 == 0 ? ".PDF" : ".ofd")));
    const std::string listed = paths[4];
    const std::string text = dir.file("notes.txt");
    fs::create_directory(dir.path() / "folder.pdf");
    std::vector<std::string> picked = paths;
    // After f0 and f1 come a text file, f0 again, a missing file and a folder with a PDF name.
    // With f4 already listed, 13 picked paths leave 8 entries.
    picked.insert(picked.begin() + 2, {text, paths[0], (dir.path() / "gone.pdf").string(),
                                       (dir.path() / "folder.pdf").string()});

    RenameEngine engine;
    std::atomic<bool> stop{false};
    const std::vector<FileListItem> entries = add_files_task(picked, {listed}, engine, stop, 2);

    // What remains is f0 to f3, then f5 to f8, in the order picked although two threads read them.
    std::vector<std::string> expected = paths;
    expected.erase(expected.begin() + 4);
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].path, expected[i]);
        EXPECT_EQ(entries[i].name, fs::path(expected[i]).filename().string());
        EXPECT_EQ(entries[i].status, "pending");
        EXPECT_EQ(entries[i].new_name, entries[i].name); // all slots "无"
        // The contents are no invoice, so PARSED means that reading was attempted, not that
        // anything was recognised.
        EXPECT_EQ(entries[i].parse_state, ParseState::PARSED);
        EXPECT_TRUE(entries[i].stamp.exists);
    }

    // With the flag set before the call, not even the first file is delivered.
    stop = true;
    EXPECT_TRUE(add_files_task(paths, {}, engine, stop, 2).empty());
}

TEST(AddTask, HandsEntriesOverInOrderedBatchesWhileReading) {
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 24; ++i)
        paths.push_back(dir.file("f" + std::to_string(i) + ".pdf"));
    // The text file makes 25 paths but is left out of the total, which stays at 24 in each
    // callback.
    paths.insert(paths.begin() + 5, dir.file("notes.txt"));
    RenameEngine engine;
    for (const unsigned threads : {1u, 2u, 3u}) {
        std::atomic<bool> stop{false};
        std::vector<std::string> got;
        std::vector<std::size_t> sizes, dones;
        // The callback appends to plain vectors without a lock, so it relies on batches arriving
        // one at a time and on the last one arriving before the call returns.
        add_files_in_batches(
            paths, {}, engine, stop,
            [&](std::vector<FileListItem> batch, std::size_t done, std::size_t total) {
                EXPECT_EQ(total, 24u);
                EXPECT_FALSE(batch.empty());
                sizes.push_back(batch.size());
                dones.push_back(done);
                for (const FileListItem &item : batch) {
                    EXPECT_NE(item.parse_state, ParseState::NONE); // read before handed over
                    got.push_back(item.name);
                }
            },
            std::chrono::milliseconds(0), threads);
        // Stops the test here on a wrong count, because the loop below indexes got up to 23.
        ASSERT_EQ(got.size(), 24u) << threads;
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(got[static_cast<std::size_t>(i)], "f" + std::to_string(i) + ".pdf");
        // The count of files done never falls; with no interval and one thread each file is
        // handed over as soon as it is read, before the next one is started.
        EXPECT_TRUE(std::is_sorted(dones.begin(), dones.end()));
        EXPECT_EQ(dones.back(), 24u);
        // Batch sizes are predictable only with one thread. With more, files finished out of order
        // can wait for an earlier one and arrive together.
        if (threads == 1) {
            EXPECT_EQ(sizes, std::vector<std::size_t>(24, 1));
            EXPECT_EQ(dones.front(), 1u);
        }
    }
}

TEST(AddTask, StopsAfterTheFilesInHandAndHandsThemOver) {
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i)
        paths.push_back(dir.file("f" + std::to_string(i) + ".ofd"));
    RenameEngine engine;
    for (const unsigned threads : {1u, 2u}) {
        std::atomic<bool> stop{false};
        std::vector<std::string> got;
        std::size_t first_batch = 0;
        add_files_in_batches(
            paths, {}, engine, stop,
            [&](std::vector<FileListItem> batch, std::size_t, std::size_t) {
                if (got.empty())
                    first_batch = batch.size();
                for (const FileListItem &item : batch)
                    got.push_back(item.name);
                stop = true; // as 取消 right after the first rows appear
            },
            std::chrono::milliseconds(0), threads);
        // The rows shown when 取消 came (files another thread read while the first one was in
        // hand come with it), plus at most the one each other thread had in hand, in order.
        ASSERT_GE(first_batch, 1u);
        // With one thread nothing may follow the first batch. With two threads and a first batch
        // of 3, at most 4 rows may arrive.
        EXPECT_LE(got.size(), first_batch + threads - 1) << threads;
        // The rows must be an unbroken run from f0, so stopping leaves no gap where a slower
        // thread was still reading.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], "f" + std::to_string(i) + ".ofd");
    }
    // Nothing at all for a list with nothing new in it.
    std::atomic<bool> stop{false};
    int calls = 0;
    add_files_in_batches(
        {paths[0]}, {paths[0]}, engine, stop,
        [&](std::vector<FileListItem>, std::size_t, std::size_t) { ++calls; },
        std::chrono::milliseconds(0));
    EXPECT_EQ(calls, 0);
}

TEST(Preview, ReparsesOnlyChangedFilesAndNamesGoneFilesByTheirName) {
    TempDir dir;
    FileList list;
    RenameEngine engine;
    std::atomic<bool> stop{false};
    list.append(add_files_task({dir.file("a.pdf"), dir.file("b.pdf")}, {}, engine, stop, 2));
    // Set after the files were added, so the names already in the list are out of date until
    // recompute_names runs.
    engine.set_rule(0, RuleField::SELLER_NAME);

    // A marker in the kept record survives as long as the file is unchanged.
    list.locked([](std::vector<FileListItem> &items) {
        for (FileListItem &item : items) {
            // These files hold no such text, so a name built from it shows that the kept record
            // was used and the file was not parsed again.
            item.record.seller_name = "cached";
            item.recognised = true;
        }
    });
    // Both entries propose cached.pdf. The returned name is the first entry's, and only new_name
    // carries the number that tells the second apart.
    EXPECT_EQ(recompute_names(list, engine), std::optional<std::string>("cached.pdf"));
    EXPECT_EQ(list.snapshot()[1].proposed_name, "cached.pdf");
    EXPECT_EQ(list.snapshot()[1].new_name, "cached(1).pdf"); // as the run would name it

    // The length changes along with the content, so noticing the change need not depend on two
    // quick writes getting different modification times.
    dir.file("a.pdf", "different content, different size");
    fs::remove(dir.path() / "b.pdf");
    // Parsing again replaces the marker, and with no seller name to use, the entry falls back to
    // its own file name.
    EXPECT_EQ(recompute_names(list, engine), std::optional<std::string>("a.pdf"));
    EXPECT_EQ(list.snapshot()[1].proposed_name, "b.pdf");
    EXPECT_EQ(list.snapshot()[1].new_name, "b.pdf");
    EXPECT_EQ(list.snapshot()[1].plan_reason, "文件已不存在");

    list.clear();
    // An empty list gives no value at all, which callers can tell from an empty name.
    EXPECT_EQ(recompute_names(list, engine), std::nullopt);
}

// The names built from the kept field values are the engine's names, for any rules.
TEST(Preview, KeptValuesGiveTheEnginesNames) {
    TempDir dir;
    // Awkward values on purpose: slashes, a colon, outer spaces and dots, blank or empty text, 250
    // characters in one field and a last value without an extension. The initialisers are
    // positional and must follow the member order of InvoiceData.
    std::vector<invoice_parser::InvoiceData> records(4);
    records[0] = {"A/B 公司", "买方:C", "0123",     "2024-01-15", "100.00",
                  "",         "",       " .备注. ", "张三",       "x.PDF"};
    records[1] = {"", "", "", "", "", "", "113.00", "", "", "noext"};
    records[2] = {std::string(250, 'S'), "  ", "..", "", "", "", "", "", "", "y.ofd"};
    records[3] = {"S", "B", "N", "D", "1.00", "0.10", "1.10", "R", "I", "z.pdf"};
    const std::vector<std::string> customs = {"", "ABC", " x/y. ", "..", "自定义"};
    const std::vector<std::string> separators = {"_", "", "--", "#"};

    // A fixed seed makes a failing round repeatable with the same build. The two draws passed to
    // set_rule are arguments of one call, so their order is the compiler's choice.
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        RenameEngine engine;
        for (int slot = 0; slot < RenameEngine::RULE_COUNT; ++slot)
            engine.set_rule(slot, static_cast<RuleField>(random() % 9),
                            customs[random() % customs.size()]);
        engine.set_separator(separators[random() % separators.size()]);
        FileList list;
        std::vector<FileListItem> entries;
        for (std::size_t i = 0; i < records.size(); ++i) {
            FileListItem entry = entry_for(dir.file("f" + std::to_string(i) + ".pdf"), "");
            entry.record = records[i];
            entry.parse_state = ParseState::PARSED;
            // Taken after the file is written, so the stamp matches the disk. Otherwise
            // recompute_names would parse the dummy file and replace the record under test.
            entry.stamp = stamp_of(entry.path);
            entries.push_back(entry);
        }
        list.append(entries);
        recompute_names(list, engine);
        recompute_names(list, engine); // the second pass reads the kept values
        const std::vector<FileListItem> named = list.snapshot();
        // Compares proposed_name, not new_name, because records that lead to equal names would get
        // numbers in new_name that the engine's preview of a single record cannot know.
        for (std::size_t i = 0; i < records.size(); ++i)
            ASSERT_EQ(named[i].proposed_name, engine.generate_preview_name(records[i])) << round;
    }
}

TEST(RenameRun, CarriesOutThePlanConfirmedAndFollowsEntriesThroughDeletions) {
    TempDir dir;
    FileList list;
    std::vector<FileListItem> entries;
    for (int i = 0; i < 4; ++i)
        entries.push_back(entry_for(dir.file("f" + std::to_string(i) + ".pdf"),
                                    "r" + std::to_string(i) + ".pdf"));
    list.append(entries);
    // Ids are taken before anything is deleted. Positions shift when entries are removed, so the
    // run needs ids to find the right entry afterwards.
    const std::vector<FileList::Id> ids = list.ids();
    // The plan fixes each target name now. The empty last argument means renaming in place; a
    // folder there means copying into it.
    const rename_engine::RenamePlan plan = plan_run(list, ids, "");

    std::atomic<bool> stop{false};
    std::vector<std::string> progress;
    // The callback changes the list in the middle of the run, so the run has to look each entry up
    // again and cannot keep positions or references across the call.
    const RunCounts counts =
        run_rename(list, ids, plan, nullptr, stop, [&](const std::string &name, int i, int n) {
            progress.push_back(name + " " + std::to_string(i) + "/" + std::to_string(n));
            if (i == 1) // a later entry's name changes: the run keeps to what was confirmed
                list.locked([](auto &items) { items[3].proposed_name = "late.pdf"; });
            // Both positions refer to the list before the removal, so f1 and f3 remain.
            if (i == 2) // the first (done) and the third (waiting) entries are deleted
                list.remove_indices({0, 2});
        });

    EXPECT_EQ(counts.success_count, 3);
    EXPECT_EQ(counts.error_count, 0);
    // The number is the place in the confirmed ids and the total stays 4, so the deleted f2 shows
    // as a jump from 2 to 4.
    EXPECT_EQ(progress, (std::vector<std::string>{"f0.pdf 1/4", "f1.pdf 2/4", "f3.pdf 4/4"}));
    // f2.pdf is still on disk under its old name: deleting an entry takes it off the list and out
    // of the run, not off the disk.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"f2.pdf", "r0.pdf", "r1.pdf", "r3.pdf"}));
    const std::vector<FileListItem> left = list.snapshot();
    ASSERT_EQ(left.size(), 2u);
    // The entries follow their files: path and the name shown are the new ones.
    EXPECT_EQ(left[0].name, "r1.pdf");
    EXPECT_EQ(left[0].new_name, "r1.pdf");
    EXPECT_EQ(left[0].status, "success");
    EXPECT_EQ(left[0].path, (dir.path() / "r1.pdf").string());
    EXPECT_EQ(left[1].name, "r3.pdf");
    EXPECT_EQ(left[1].status, "success");
}

// The list has one "same file": an entry listed through one spelling of its folder is found
// from another, as undo gives the journal's whole path, and is not listed twice.
TEST(FileList, FindsAnEntryByAnySpellingOfItsPath) {
    TempDir dir;
    fs::create_directories(dir.path() / "d");
    const std::string real = dir.file("d/a.pdf");
    std::error_code ec;
    fs::create_directory_symlink(dir.path() / "d", dir.path() / "link", ec);
    const fs::path listed_folder = ec ? dir.path() / "d" / "." : dir.path() / "link";
    FileList list;
    ASSERT_EQ(list.append({entry_for((listed_folder / "a.pdf").string(), "x.pdf")}), 1);
    EXPECT_EQ(list.append({entry_for((dir.path() / "d" / ".." / "d" / "a.pdf").string(), "y.pdf")}),
              0);
    const std::string back = (dir.path() / "d" / "b.pdf").string();
    fs::rename(real, back);
    EXPECT_EQ(list.follow_move(real, back), 1);
    EXPECT_EQ(list.snapshot().front().path, back);
    EXPECT_EQ(list.follow_move(real, back), 0); // nothing is at the old path any more
}

TEST(RenameRun, FailuresAndStopLoseNothing) {
    TempDir dir;
    FileList list;
    // One entry for each outcome: already named as wanted, an unusable name, a missing file, and a
    // name held by another file. The good one comes last, so it is renamed only if the failures
    // before it do not end the run.
    list.append({entry_for(dir.file("a.pdf"), "a.pdf"), entry_for(dir.file("b.pdf"), ".."),
                 entry_for((dir.path() / "gone.pdf").string(), "x.pdf"),
                 entry_for(dir.file("c.pdf"), "a.pdf")});
    std::atomic<bool> stop{false};
    const RunCounts counts =
        run_rename(list, list.ids(), plan_run(list, list.ids(), ""), nullptr, stop, {});
    EXPECT_EQ(counts.success_count, 1);   // c.pdf -> a(1).pdf
    EXPECT_EQ(counts.unchanged_count, 1); // a.pdf is already a.pdf
    EXPECT_EQ(counts.error_count, 2);
    ASSERT_EQ(counts.failures.size(), 2u);
    EXPECT_EQ(counts.failures[0].name, "b.pdf");
    EXPECT_EQ(counts.failures[0].reason, "无效的文件名");
    EXPECT_EQ(counts.failures[1].name, "gone.pdf");
    EXPECT_EQ(counts.failures[1].reason, "文件已不存在");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a(1).pdf", "a.pdf", "b.pdf"}));
    const std::vector<FileListItem> items = list.snapshot();
    EXPECT_EQ(items[0].status, "unchanged");
    EXPECT_EQ(items[1].status, "error");
    EXPECT_EQ(items[1].failure_reason, "无效的文件名");
    EXPECT_EQ(items[2].status, "error");

    // The flag is raised before the run, so no entry is copied to the output folder.
    stop = true;
    const std::string out = (dir.path() / "out").string();
    EXPECT_EQ(run_rename(list, list.ids(), plan_run(list, list.ids(), out), nullptr, stop, {})
                  .success_count,
              0);
}

// Files changed by another program between the listing and their turn: deleted, replaced by
// a folder, renamed away. Each fails alone; the folder keeps its name; the rest is handled.
TEST(RenameRun, FilesChangedBeforeTheirTurnLoseNothing) {
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "in place");
        TempDir dir;
        // Made in both modes, so out appears in both expected listings and can be read at the end
        // even when nothing is copied.
        fs::create_directory(dir.path() / "out");
        FileList list;
        // All four want the same name, so the plan gives x.pdf, x(1).pdf, x(2).pdf and x(3).pdf in
        // list order.
        list.append({entry_for(dir.file("a.pdf", "a"), "x.pdf"),
                     entry_for(dir.file("b.pdf", "b"), "x.pdf"),
                     entry_for(dir.file("c.pdf", "c"), "x.pdf"),
                     entry_for(dir.file("d.pdf", "d"), "x.pdf")});
        // The plan is made when the run is confirmed; the files change after that.
        const rename_engine::RenamePlan plan =
            plan_run(list, list.ids(), copy ? (dir.path() / "out").string() : std::string());
        fs::remove(dir.path() / "a.pdf");
        fs::remove(dir.path() / "b.pdf");
        // Something still exists at b.pdf, so a check for existence alone would let the folder be
        // renamed as if it were the invoice.
        fs::create_directory(dir.path() / "b.pdf");
        dir.file("b.pdf/inner.pdf", "b");
        fs::rename(dir.path() / "c.pdf", dir.path() / "moved.pdf");
        std::atomic<bool> stop{false};
        const RunCounts counts = run_rename(list, list.ids(), plan, nullptr, stop, {});
        // Only d.pdf is still a file at its listed path. c.pdf counts as failed because the run
        // does not search for it under its new name.
        EXPECT_EQ(counts.success_count, 1);
        EXPECT_EQ(counts.error_count, 3);
        EXPECT_TRUE(fs::is_directory(dir.path() / "b.pdf"));
        // d.pdf gets the name the plan gave it, the fourth of four equal names.
        const std::vector<std::string> in_place = {"b.pdf", "moved.pdf", "out", "x(3).pdf"};
        // Copying leaves the source in place, so d.pdf keeps its name here and the new name
        // appears only inside out.
        const std::vector<std::string> copied = {"b.pdf", "d.pdf", "moved.pdf", "out"};
        EXPECT_EQ(dir.names(), copy ? copied : in_place);
        std::vector<std::string> copies;
        for (const auto &e : fs::directory_iterator(dir.path() / "out"))
            copies.push_back(e.path().filename().string());
        EXPECT_EQ(copies.size(), copy ? 1U : 0U);
    }
}

// The interface thread's side of the window: runs posted calls in order, and meanwhile changes
// rules, recomputes names and deletes entries while an add task and a rename run are busy.
TEST(Workers, RaceTheInterfaceThreadWithoutLosingFiles) {
    TempDir dir;
    std::vector<std::string> first, second;
    for (int i = 0; i < 120; ++i)
        (i % 2 ? first : second).push_back(dir.file("in" + std::to_string(i) + ".pdf"));
    // Real invoices too, so that both parsers run on two threads at once.
    const fs::path samples = INVOICE_TEST_DATA "/samples";
    for (const char *sample :
         {"pdf/old-normal-chengdu-jd.pdf", "pdf/railway-wuxidong-suzhoubei.pdf",
          "pdf/digital-normal-shenzhen-huichailv.pdf", "ofd/hangzhou-consulting.ofd",
          "ofd/digital-2024-tech-service.ofd", "ofd/wuhan-metro-test-invoice.ofd"}) {
        const fs::path target = dir.path() / fs::path(sample).filename();
        fs::copy_file(samples / sample, target);
        first.push_back(target.string());
    }
    const std::size_t files_on_disk = dir.names().size();

    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<std::function<void()>> queue;
    auto post = [&](std::function<void()> fn) {
        std::lock_guard lock(queue_mutex);
        queue.push_back(std::move(fn));
        queue_cv.notify_one();
    };
    auto drain = [&] {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard lock(queue_mutex);
            ready.swap(queue);
        }
        for (auto &fn : ready)
            fn();
    };

    FileList list;
    RenameEngine engine;
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    int adds_done = 0;
    bool run_done = false;
    std::vector<std::string> statuses;
    auto start_add = [&](std::vector<std::string> paths) {
        workers.emplace_back([&, paths, listed = list.paths()] {
            auto entries = add_files_task(paths, listed, engine, stop, 2);
            post([&, entries]() mutable {
                list.append(std::move(entries));
                recompute_names(list, engine);
                ++adds_done;
            });
        });
    };

    engine.set_rule(0, RuleField::CUSTOM, "N");
    start_add(first);
    start_add(second);
    std::mt19937 random(7);
    bool run_started = false;
    for (int step = 0; !(run_done && adds_done == 2); ++step) {
        drain();
        engine.set_rule(1, step % 3 ? RuleField::CUSTOM : RuleField::NONE,
                        std::to_string(step % 4));
        engine.set_separator(step % 2 ? "-" : "_");
        recompute_names(list, engine);
        if (!run_started && list.size() >= 10) {
            run_started = true;
            workers.emplace_back([&, ids = list.ids()] {
                const RunCounts counts = run_rename(
                    list, ids, plan_run(list, ids, ""), nullptr, stop,
                    [&](const std::string &name, int i, int n) {
                        post([&, text = name + std::to_string(i) + "/" + std::to_string(n)] {
                            statuses.push_back(text);
                        });
                    });
                post([&, counts] {
                    run_done = true;
                    statuses.push_back("done " + std::to_string(counts.success_count));
                });
            });
        }
        if (step % 5 == 4 && !list.empty())
            list.remove_indices({static_cast<long long>(random() % list.size())});
        if (!run_started && step > 100000)
            FAIL() << "the add tasks never delivered";
        std::unique_lock lock(queue_mutex);
        queue_cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return !queue.empty(); });
    }
    for (std::thread &worker : workers)
        worker.join();
    drain();

    EXPECT_EQ(dir.names().size(), files_on_disk);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().rfind("done ", 0), 0u); // the final call comes after every status
    for (const FileListItem &item : list.snapshot())
        EXPECT_TRUE(fs::exists(item.path)) << item.path;
}

// Background work yields to the interface thread: the worker's own priority drops, never the
// whole program's (a nice value given to the process would slow the window too).
#ifdef _WIN32
TEST(ThreadPriority, LowersOnlyTheCallingThread) {
    // Windows: a thread's own priority, below normal; a new thread starts at normal again.
    const int before = GetThreadPriority(GetCurrentThread());
    int worker_priority = before, helper_priority = before;
    std::thread worker([&] {
        invoice_renamer_gui::lower_this_thread_priority();
        invoice_renamer_gui::lower_this_thread_priority(); // again: no further
        worker_priority = GetThreadPriority(GetCurrentThread());
        std::thread helper([&] {
            invoice_renamer_gui::lower_this_thread_priority();
            helper_priority = GetThreadPriority(GetCurrentThread());
        });
        helper.join();
    });
    worker.join();
    EXPECT_EQ(worker_priority, THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(helper_priority, THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), before);
}
#else
TEST(ThreadPriority, LowersOnlyTheCallingThread) {
    const auto nice_of = [](pid_t tid) {
        errno = 0;
        return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    };
    const pid_t main_tid = static_cast<pid_t>(syscall(SYS_gettid));
    const int before = nice_of(main_tid);
    int worker_nice = before, helper_nice = before;
    std::thread worker([&] {
        invoice_renamer_gui::lower_this_thread_priority();
        invoice_renamer_gui::lower_this_thread_priority(); // again: no further
        worker_nice = nice_of(static_cast<pid_t>(syscall(SYS_gettid)));
        // A helper it starts (as the add task's parsers) lowers itself no further either.
        std::thread helper([&] {
            invoice_renamer_gui::lower_this_thread_priority();
            helper_nice = nice_of(static_cast<pid_t>(syscall(SYS_gettid)));
        });
        helper.join();
    });
    worker.join();
    EXPECT_EQ(worker_nice, std::min(before + 10, 19));
    EXPECT_EQ(helper_nice, worker_nice);
    EXPECT_EQ(nice_of(main_tid), before);
}
#endif

// The journal: where it lives, what it keeps, and undo, also after a run that was killed.
#include "child_process.h"
#include "file_ops.h"
#include "journal.h"
#include "plan.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using rename_engine::Journal;
using rename_engine::PlanInput;
using rename_engine::UndoResult;
using test_support::read_file;
using test_support::TempTree;

// Every file under `root` with its content.
std::map<std::string, std::string> contents(const fs::path &root) {
    // Sorted by relative path, so two snapshots compare equal whatever order the iterator visits
    // in. Directories leave no entry: an empty out/ folder does not make a tree differ. The
    // iterator throws if the root does not exist.
    std::map<std::string, std::string> tree;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            tree[fs::relative(e.path(), root).string()] = read_file(e.path().string());
    return tree;
}

// Sets an environment variable for the scope of the test.
class ScopedEnv {
public:
    // A null value means unset the variable, which is a different case from setting it to an empty
    // string. Only the pointer to the name is kept, so the name must outlive the object; the
    // string literals used here do.
    ScopedEnv(const char *name, const char *value) : name_(name) {
        // Copied into a string before the change below, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char *name_;
    // Empty when the variable was not set before, so that the destructor unsets it again and does
    // not leave an empty value behind.
    std::optional<std::string> old_;
};

// Plans the files of `folder` under the names given and runs the plan with the journal.
std::vector<rename_engine::EntryOutcome>
run(Journal &journal, const std::vector<std::pair<std::string, std::string>> &renames,
    const std::string &save_directory = {}, const rename_engine::RunCallbacks &callbacks = {}) {
    // An empty save directory renames the files where they are; a directory makes it a copy run
    // that leaves the sources in place. Outcomes come back from execute_plan, and callers index
    // them from 0.
    std::vector<PlanInput> inputs;
    for (const auto &[path, name] : renames)
        inputs.push_back({path, name, true});
    return rename_engine::execute_plan(rename_engine::plan_renames(inputs, save_directory),
                                       &journal, nullptr, callbacks);
}

// Looks for the exact text, without a space after the colon, so a change in how the journal writes
// its JSON would make this count 0. A file that cannot be opened also counts 0.
int count_runs(const std::string &journal_path) {
    std::ifstream in(journal_path);
    int runs = 0;
    for (std::string line; std::getline(in, line);)
        runs += line.find("\"type\":\"run\"") != std::string::npos;
    return runs;
}

TEST(JournalTest, LivesWhereTheWindowKeepsItsData) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(rename_engine::app_data_directory(), "/data/home/zazirov/invoice_renamer");
        EXPECT_EQ(rename_engine::default_journal_path(),
                  "/data/home/zazirov/invoice_renamer/rename-journal.jsonl");
    }
    // Stays in force for the whole loop, as the fallback that the unusable values must lead to.
    ScopedEnv home("HOME", "/home/someone");
    // Unset, empty and relative values are treated alike. The cast is needed because a braced list
    // in a range-for must deduce one element type, and a bare nullptr would not match the string
    // literals.
    for (const char *unusable : {static_cast<const char *>(nullptr), "", "relative/path"}) {
        ScopedEnv xdg("XDG_DATA_HOME", unusable);
        EXPECT_EQ(rename_engine::app_data_directory(),
                  "/home/someone/.local/share/zazirov/invoice_renamer");
    }
}

TEST(JournalTest, UndoRestoresRenamesAndRemovesCopies) {
    TempTree t;
    // The journal lies outside in/ and out/, so the snapshots of those folders do not include it.
    Journal journal(t.path("data/journal.jsonl"));
    const std::string a = t.write("in/a.pdf", "aaa");
    const std::string b = t.write("in/b.pdf", "bbb");
    const auto original = contents(t.path("in"));

    // Both files ask for X.pdf. The first gets it and the second gets a counter, X(1).pdf.
    run(journal, {{a, "X.pdf"}, {b, "X.pdf"}});
    EXPECT_EQ(contents(t.path("in")),
              (std::map<std::string, std::string>{{"X.pdf", "aaa"}, {"X(1).pdf", "bbb"}}));

    // A dry run says what would happen and changes nothing.
    const auto dry = rename_engine::undo_last_run(journal, true);
    // Stops the test here if nothing was found, since the checks below index into the items.
    ASSERT_TRUE(dry.found);
    ASSERT_EQ(dry.items.size(), 2U);
    EXPECT_EQ(dry.items[0].result, UndoResult::RESTORED);
    EXPECT_EQ(dry.items[0].old_path, b); // newest first
    EXPECT_EQ(contents(t.path("in")).count("X.pdf"), 1U);

    const auto undone = rename_engine::undo_last_run(journal, false);
    EXPECT_EQ(undone.items[0].result, UndoResult::RESTORED);
    EXPECT_EQ(undone.items[1].result, UndoResult::RESTORED);
    EXPECT_EQ(contents(t.path("in")), original);
    EXPECT_FALSE(rename_engine::undo_last_run(journal, false).found); // nothing left to undo

    // A copy run: undo removes exactly the copies it made.
    t.write("out/X.pdf", "was there before");
    // X.pdf is already taken in out/, so the copy of a.pdf must get another name. The three files
    // counted next are the old X.pdf and the two copies.
    run(journal, {{a, "X.pdf"}, {b, "Y.pdf"}}, t.path("out"));
    EXPECT_EQ(contents(t.path("out")).size(), 3U);
    const auto copies = rename_engine::undo_last_run(journal, false);
    EXPECT_EQ(copies.mode, "copy");
    for (const auto &item : copies.items)
        EXPECT_EQ(item.result, UndoResult::REMOVED) << item.new_path;
    // The earlier X.pdf survives although the run had asked for that very name: undo goes by the
    // path each copy really got.
    EXPECT_EQ(contents(t.path("out")),
              (std::map<std::string, std::string>{{"X.pdf", "was there before"}}));
    EXPECT_EQ(contents(t.path("in")), original);
}

// Every run the journal keeps, oldest first, each operation marked when taken back, and
// whether its result is still where the run left it: what the register of filed invoices
// follows.
TEST(JournalTest, AllRunsWithWhatWasTakenBackAndWhatStands) {
    TempTree t;
    Journal journal(t.path("data/journal.jsonl"));
    EXPECT_TRUE(journal.all_runs().empty()); // no journal yet
    const std::string a = t.write("in/a.pdf", "aaa");
    const std::string b = t.write("in/b.pdf", "bbb");
    run(journal, {{a, "A.pdf"}});
    fs::create_directories(t.path("out"));
    run(journal, {{b, "B.pdf"}}, t.path("out"));
    ASSERT_TRUE(fs::exists(t.path("out/B.pdf")));
    rename_engine::undo_last_run(journal, false); // the copy run taken back

    const auto runs = journal.all_runs();
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_EQ(runs[0].mode, "rename");
    EXPECT_EQ(runs[1].mode, "copy");
    ASSERT_EQ(runs[0].operations.size(), 1U);
    ASSERT_EQ(runs[1].operations.size(), 1U);
    EXPECT_FALSE(runs[0].operations[0].undone);
    EXPECT_TRUE(runs[1].operations[0].undone);
    EXPECT_TRUE(rename_engine::operation_completed(runs[0].operations[0]));
    EXPECT_FALSE(rename_engine::operation_completed(runs[1].operations[0])); // removed

    // Changed since, or replaced by another file: not as the run left it.
    const std::string renamed = runs[0].operations[0].new_path;
    t.write("in/A.pdf", "changed, and longer");
    EXPECT_FALSE(rename_engine::operation_completed(runs[0].operations[0]));
    fs::remove(renamed);
    EXPECT_FALSE(rename_engine::operation_completed(runs[0].operations[0]));
}

// An XML invoice's name is an invoice's to the journal, though its old name no longer exists
// when the run is taken back (the file's head is no longer read there).
TEST(JournalTest, AnXmlInvoiceRenamedIsTakenBack) {
    TempTree t;
    Journal journal(t.path("data/journal.jsonl"));
    const std::string x = t.write("in/发票.xml", "<EInvoice><Header/></EInvoice>");
    run(journal, {{x, "X.xml"}});
    EXPECT_EQ(contents(t.path("in")),
              (std::map<std::string, std::string>{{"X.xml", "<EInvoice><Header/></EInvoice>"}}));
    const auto undone = rename_engine::undo_last_run(journal, false);
    ASSERT_EQ(undone.items.size(), 1U);
    EXPECT_EQ(undone.items[0].result, UndoResult::RESTORED) << undone.items[0].reason;
    EXPECT_EQ(contents(t.path("in")),
              (std::map<std::string, std::string>{{"发票.xml", "<EInvoice><Header/></EInvoice>"}}));
}

TEST(JournalTest, WhatChangedSinceIsLeftAloneWithItsReason) {
    TempTree t;
    Journal journal(t.path("journal.jsonl"));
    const std::string a = t.write("in/a.pdf", "aaa");
    const std::string b = t.write("in/b.pdf", "bbb");
    const std::string c = t.write("in/c.pdf", "ccc");
    const std::string d = t.write("in/d.pdf", "ddd");
    // One run with four files, each then meeting a different fate, so that one undo has to judge
    // every item on its own.
    run(journal, {{a, "A.pdf"}, {b, "B.pdf"}, {c, "C.pdf"}, {d, "D.pdf"}});

    t.write("in/A.pdf", "edited after the run");          // changed
    t.write("in/b.pdf", "a new file under the old name"); // old name taken
    fs::remove(t.path("in/C.pdf"));                       // gone
    const auto report = rename_engine::undo_last_run(journal, false);
    ASSERT_EQ(report.items.size(), 4U);
    // Keyed by the old path, so the checks below do not depend on the order of the items.
    std::map<std::string, std::pair<UndoResult, std::string>> by_old;
    for (const auto &item : report.items)
        by_old[item.old_path] = {item.result, item.reason};
    // The reasons are texts for the user and are compared exactly. In order they say: the file has
    // been modified, the original file name is taken, the file no longer exists. A restored item
    // has an empty reason.
    EXPECT_EQ(by_old[a], std::make_pair(UndoResult::LEFT_ALONE, std::string("文件已被修改")));
    EXPECT_EQ(by_old[b], std::make_pair(UndoResult::LEFT_ALONE, std::string("原文件名已被占用")));
    EXPECT_EQ(by_old[c], std::make_pair(UndoResult::LEFT_ALONE, std::string("文件已不存在")));
    EXPECT_EQ(by_old[d], std::make_pair(UndoResult::RESTORED, std::string()));
    EXPECT_EQ(read_file(t.path("in/A.pdf")), "edited after the run");
    // B.pdf itself was unchanged, but moving it back would have overwritten the new b.pdf, so it
    // keeps its new name.
    EXPECT_EQ(read_file(t.path("in/B.pdf")), "bbb");
    EXPECT_EQ(read_file(d), "ddd");

    // A changed copy is never deleted.
    const std::string e = t.write("in/e.pdf", "eee");
    run(journal, {{e, "E.pdf"}}, t.path("out"));
    t.write("out/E.pdf", "eee, signed");
    EXPECT_EQ(rename_engine::undo_last_run(journal, false).items[0].result, UndoResult::LEFT_ALONE);
    EXPECT_EQ(read_file(t.path("out/E.pdf")), "eee, signed");
}

TEST(JournalTest, KeepsTheLastTwentyRunsAndUndoesThemNewestFirst) {
    TempTree t;
    Journal journal(t.path("journal.jsonl"));
    std::string path = t.write("in/f0.pdf", "content");
    for (int i = 1; i <= 25; ++i) {
        // Appended, not "f" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
        std::string name = "f";
        name += std::to_string(i);
        name += ".pdf";
        EXPECT_EQ(run(journal, {{path, name}})[0].kind, rename_engine::OutcomeKind::DONE);
        path = t.path("in/" + name);
    }
    EXPECT_EQ(count_runs(journal.path()), Journal::KEEP_RUNS);
    // A run with nothing to do opens no run in the journal.
    run(journal, {{path, "f25.pdf"}});
    EXPECT_EQ(count_runs(journal.path()), Journal::KEEP_RUNS);
    // Each undo takes the newest run not yet undone.
    for (int i = 25; i > 22; --i) {
        rename_engine::undo_last_run(journal, false);
        EXPECT_TRUE(fs::exists(t.path("in/f" + std::to_string(i - 1) + ".pdf"))) << i;
    }
}

TEST(JournalTest, RunDoesNotStartWhenTheJournalCannotBeWritten) {
    TempTree t;
    const std::string a = t.write("in/a.pdf", "aaa");
    t.write("blocker", "a file where the journal's folder should be");
    // Its folder under a file, and under a folder that is not there and cannot be made: the
    // reason says the folder could not be made, never 文件已不存在.
    for (const std::string &where :
         {t.path("blocker/journal.jsonl"), t.path("blocker/deeper/journal.jsonl")}) {
        Journal journal(where);
        try {
            run(journal, {{a, "X.pdf"}});
            ADD_FAILURE() << "the run started";
        } catch (const rename_engine::JournalUnavailable &e) {
            const std::string why = e.what();
            EXPECT_NE(why.find("无法创建文件夹"), std::string::npos) << why;
            EXPECT_EQ(why.find("文件已不存在"), std::string::npos) << why;
        }
    }
    EXPECT_EQ(read_file(a), "aaa");
    EXPECT_FALSE(fs::exists(t.path("in/X.pdf")));
}

// A copy of a killed run, made by it (its identity recorded) but never recorded complete, is
// removed when its bytes are the source's first ones, all of them or fewer: cut short, or
// stopped after its last byte before its times were set. Anything else at its name stays.
TEST(JournalTest, PartialCopyOfAKilledRunIsRemovedOtherFilesAreNot) {
    const std::string bytes(300000, 'a'); // beyond the two 64 KiB ends compared after a stamp
    std::string middle_changed = bytes;
    middle_changed[150000] = 'b';
    struct Case {
        const char *what;
        std::string copy;
        UndoResult expected;
    };
    const std::vector<Case> cases = {
        {"cut short", bytes.substr(0, 4096), UndoResult::REMOVED},
        {"every byte, its times not yet set", bytes, UndoResult::REMOVED},
        {"every byte, one changed since", middle_changed, UndoResult::LEFT_ALONE},
        {"longer than its source", bytes + "b", UndoResult::LEFT_ALONE},
        {"cut short, one changed since", middle_changed.substr(0, 200000), UndoResult::LEFT_ALONE},
    };
    for (const Case &c : cases) {
        TempTree t;
        Journal journal(t.path("journal.jsonl"));
        const std::string source = t.write("in/a.pdf", bytes);
        const auto stamp = rename_engine::stamp_file(source);
        ASSERT_TRUE(stamp);
        journal.begin_run("copy", t.path("out"));
        const auto first = journal.record("copy", source, t.path("out/a.pdf"), *stamp);
        journal.record("copy", source, t.path("out/b.pdf"), *stamp);
        t.write("out/a.pdf", c.copy);
        journal.record_made(first, *rename_engine::identity_of(t.path("out/a.pdf")));
        journal.end_run();
        t.write("out/b.pdf", bytes.substr(0, 4096)); // not known to be the run's: never made
        const auto report = rename_engine::undo_last_run(journal, false);
        ASSERT_EQ(report.items.size(), 2U) << c.what;
        EXPECT_EQ(report.items[0].result, UndoResult::LEFT_ALONE) << c.what;
        EXPECT_EQ(report.items[1].result, c.expected) << c.what;
        EXPECT_EQ(fs::exists(t.path("out/a.pdf")), c.expected == UndoResult::LEFT_ALONE) << c.what;
        EXPECT_TRUE(fs::exists(t.path("out/b.pdf"))) << c.what;
        EXPECT_EQ(read_file(source), bytes) << c.what;
    }
}

// The run is killed (SIGKILL, in a child process) at each point around an operation; undo then
// brings every file back with its bytes.
TEST(JournalTest, KilledRunIsUndoneWithNothingLost) {
    enum class When { AFTER_RECORD, AFTER_OPERATION };
    for (const bool copy : {false, true}) {
        for (const When when : {When::AFTER_RECORD, When::AFTER_OPERATION}) {
            for (int kill_at = 0; kill_at < 4; ++kill_at) {
                TempTree t;
                std::vector<std::pair<std::string, std::string>> renames;
                for (int i = 0; i < 4; ++i)
                    renames.emplace_back(
                        t.write("in/f" + std::to_string(i) + ".pdf", std::string(1000 + i, 'x')),
                        i % 2 ? "X.pdf" : test_support::numbered("f", 3 - i, ".pdf"));
                const auto before = contents(t.root());
                const std::string journal_path = t.path("journal.jsonl");
                const std::string save = copy ? t.path("out") : std::string();
                if (copy)
                    fs::create_directories(save);

                const pid_t pid = ::fork();
                if (pid == 0) {
                    Journal journal(journal_path);
                    int operations = 0;
                    rename_engine::RunCallbacks callbacks;
                    callbacks.before_operation = [&](const rename_engine::PlanEntry &) {
                        if (when == When::AFTER_RECORD && operations == kill_at)
                            ::raise(SIGKILL);
                    };
                    callbacks.after = [&](std::size_t, const rename_engine::EntryOutcome &) {
                        if (when == When::AFTER_OPERATION && operations == kill_at)
                            ::raise(SIGKILL);
                        ++operations;
                    };
                    run(journal, renames, save, callbacks);
                    ::_exit(0);
                }
                int status = 0;
                ::waitpid(pid, &status, 0);
                ASSERT_TRUE(WIFSIGNALED(status));

                Journal journal(journal_path);
                const auto report = rename_engine::undo_last_run(journal, false);
                ASSERT_TRUE(report.found);
                for (const auto &item : report.items)
                    EXPECT_NE(item.result, UndoResult::LEFT_ALONE) << item.new_path << item.reason;
                auto after = contents(t.root());
                after.erase("journal.jsonl");
                after.erase("journal.jsonl.lock");
                EXPECT_EQ(after, before) << "copy " << copy << " kill at " << kill_at;
            }
        }
    }
}

// Mishaps of real offices after a run: undo leaves alone everything the run did not make, or
// whose original it would cost, and says why.
TEST(UndoSafetyTest, WhatTheRunDidNotMakeIsLeftAlone) {
    struct Case {
        const char *what;
        bool copy;
        // After the run, given the source and the run's result.
        std::function<void(TempTree &, const std::string &, const std::string &)> mishap;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"copy whose original was deleted", true,
         [](TempTree &, const std::string &source, const std::string &) { fs::remove(source); },
         "原文件已不存在"},
        {"copy whose original was edited", true,
         [](TempTree &t, const std::string &, const std::string &) {
             t.write("in/a.pdf", "edited original, same length");
         },
         "原文件已被修改"},
        {"a link left under the old name", false,
         [](TempTree &, const std::string &source, const std::string &result) {
             fs::create_symlink(result, source);
         },
         "原文件名已被占用"},
        {"the renamed file replaced by a link to a copy of it", false,
         [](TempTree &t, const std::string &, const std::string &result) {
             fs::rename(result, t.path("elsewhere.pdf"));
             fs::create_symlink(t.path("elsewhere.pdf"), result);
         },
         "文件已被替换"},
        {"the copy replaced by another file of the same size and time", true,
         [](TempTree &t, const std::string &, const std::string &result) {
             const auto time = fs::last_write_time(result);
             fs::rename(result, t.path("aside.pdf"));
             t.write("out/X.pdf", "another invoice, same length");
             fs::last_write_time(result, time);
         },
         "文件已被替换"},
    };
    for (const Case &c : cases) {
        TempTree t;
        Journal journal(t.path("data/journal.jsonl"));
        const std::string source = t.write("in/a.pdf", "the only copy of the invoice");
        const std::string save = c.copy ? t.path("out") : std::string();
        if (c.copy)
            fs::create_directories(save);
        ASSERT_EQ(run(journal, {{source, "X.pdf"}}, save)[0].kind,
                  rename_engine::OutcomeKind::DONE);
        const std::string result = c.copy ? t.path("out/X.pdf") : t.path("in/X.pdf");
        c.mishap(t, source, result);
        const auto before = contents(t.root() / "in");
        const auto made = c.copy ? read_file(result) : std::string();
        for (const bool dry : {true, false}) {
            const auto report = rename_engine::undo_last_run(journal, dry);
            ASSERT_EQ(report.items.size(), 1U) << c.what;
            EXPECT_EQ(report.items[0].result, UndoResult::LEFT_ALONE) << c.what;
            EXPECT_EQ(report.items[0].reason, c.reason) << c.what;
        }
        EXPECT_EQ(contents(t.root() / "in"), before) << c.what;
        EXPECT_TRUE(fs::exists(fs::symlink_status(result))) << c.what;
        if (c.copy) {
            EXPECT_EQ(read_file(result), made) << c.what;
        }
    }
}

// Records that do not fit their run (damaged or planted) are reported and skipped; a copy
// recorded but never seen made is not taken for the run's own.
TEST(UndoSafetyTest, RecordsAreCheckedAgainstTheirRun) {
    TempTree t;
    Journal journal(t.path("journal.jsonl"));
    const std::string a = t.write("in/a.pdf", "a");
    const std::string b = t.write("in/b.pdf", "b");
    const std::string c = t.write("in/c.txt", "c");
    const std::string d = t.write("in/d.pdf", "d");
    const std::string other = t.write("elsewhere/X.pdf", "someone else's");
    const auto stamp_of = [](const std::string &p) { return *rename_engine::stamp_file(p); };

    journal.begin_run("rename");
    journal.record("rename", t.path("in/moved.pdf"), other, stamp_of(other)); // two folders
    journal.record("rename", t.path("in/was.txt"), c, stamp_of(c)); // an extension never handled
    journal.end_run();
    auto report = rename_engine::undo_last_run(journal, false);
    ASSERT_EQ(report.items.size(), 2U);
    for (const auto &item : report.items) {
        EXPECT_EQ(item.result, UndoResult::LEFT_ALONE);
        EXPECT_EQ(item.reason, "撤销记录不符，已跳过");
    }

    Journal copies(t.path("copies.jsonl"));
    copies.begin_run("copy", t.path("out"));
    copies.record("copy", a, other, stamp_of(a));               // outside the save folder
    copies.record("copy", b, t.path("out/B.pdf"), stamp_of(b)); // never seen made
    copies.end_run();
    fs::create_directories(t.path("out"));
    fs::copy_file(b, t.path("out/B.pdf"));
    fs::last_write_time(t.path("out/B.pdf"), fs::last_write_time(b));
    report = rename_engine::undo_last_run(copies, false);
    ASSERT_EQ(report.items.size(), 2U);
    EXPECT_EQ(report.items[0].reason, "无法确认是本次复制的文件");
    EXPECT_EQ(report.items[1].reason, "撤销记录不符，已跳过");
    EXPECT_EQ(read_file(other), "someone else's");
    EXPECT_EQ(read_file(t.path("out/B.pdf")), "b");
    EXPECT_EQ(read_file(d), "d");
    EXPECT_EQ(read_file(c), "c");
}

// What was left alone stays to be taken back: once the obstacle is gone, a retry finishes the
// run before any older one.
TEST(UndoSafetyTest, RetryTakesBackWhatIsLeft) {
    TempTree t;
    Journal journal(t.path("journal.jsonl"));
    const std::string old_run = t.write("in/o.pdf", "older run");
    run(journal, {{old_run, "O.pdf"}});
    const std::string a = t.write("in/a.pdf", "a");
    const std::string b = t.write("in/b.pdf", "b");
    run(journal, {{a, "A.pdf"}, {b, "B.pdf"}});
    t.write("in/a.pdf", "in the way");
    auto report = rename_engine::undo_last_run(journal, false);
    ASSERT_EQ(report.items.size(), 2U);
    EXPECT_EQ(report.items[0].result, UndoResult::RESTORED);   // b
    EXPECT_EQ(report.items[1].result, UndoResult::LEFT_ALONE); // a
    fs::remove(t.path("in/a.pdf"));
    report = rename_engine::undo_last_run(journal, false);
    ASSERT_EQ(report.items.size(), 1U);
    EXPECT_EQ(report.items[0].old_path, a);
    EXPECT_EQ(report.items[0].result, UndoResult::RESTORED);
    EXPECT_EQ(read_file(a), "a");
    EXPECT_TRUE(fs::exists(t.path("in/O.pdf"))); // the older run is next, not yet taken
    rename_engine::undo_last_run(journal, false);
    EXPECT_EQ(read_file(old_run), "older run");
}

// A copy cut short whose source became a FIFO: undo (dry or not) never opens it, never waits.
TEST(UndoSafetyTest, FifoAtTheSourceNeverBlocks) {
    TempTree t;
    const std::string source = t.write("in/a.pdf", std::string(10000, 'a'));
    for (const bool dry : {true, false}) {
        Journal journal(t.path(dry ? "dry.jsonl" : "real.jsonl"));
        journal.begin_run("copy", t.path("out"));
        const auto seq =
            journal.record("copy", source, t.path("out/a.pdf"), *rename_engine::stamp_file(source));
        t.write("out/a.pdf", std::string(100, 'a'));
        journal.record_made(seq, *rename_engine::identity_of(t.path("out/a.pdf")));
        journal.end_run();
        fs::rename(source, t.path("in/kept.pdf"));
        ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
        const int status = test_support::in_child(
            [&] {
                const auto report = rename_engine::undo_last_run(journal, dry);
                return report.items.size() == 1 && report.items[0].result == UndoResult::LEFT_ALONE
                           ? 0
                           : 1;
            },
            20);
        EXPECT_EQ(status, 0) << "dry " << dry;
        EXPECT_EQ(read_file(t.path("out/a.pdf")), std::string(100, 'a'));
        fs::remove(source);
        fs::rename(t.path("in/kept.pdf"), source);
    }
}

// A crash or a full disk leaves a line unfinished: the next run's records start on a line of
// their own, and undo takes that run back, not the one before.
TEST(JournalFormatTest, DamagedLinesHideNothing) {
    TempTree t;
    Journal journal(t.path("journal.jsonl"));
    const std::string a = t.write("one/a.pdf", "a");
    run(journal, {{a, "A.pdf"}});
    {
        std::ofstream out(journal.path(), std::ios::app | std::ios::binary);
        out << R"({"type":"op","run":"cut-short","seq":1,"op":"ren)"; // no end of line
    }
    const std::string b = t.write("two/b.pdf", "b");
    run(journal, {{b, "B.pdf"}});
    {
        std::ofstream out(journal.path(), std::ios::app | std::ios::binary);
        out << "\n\x01garbage\n{}\n[1,2]\n";
    }
    const auto report = rename_engine::undo_last_run(journal, false);
    ASSERT_EQ(report.items.size(), 1U);
    EXPECT_EQ(report.items[0].old_path, b);
    EXPECT_EQ(read_file(b), "b");
    EXPECT_EQ(read_file(t.path("one/A.pdf")), "a");
}

// A write to the journal that fails (the file size limit stands in for a full disk) stops the
// run before the operation it was to record, and leaves no half line.
TEST(JournalFormatTest, FailedWriteStopsTheRunBeforeItsOperation) {
    TempTree t;
    const std::string journal_path = t.path("journal.jsonl");
    std::vector<std::pair<std::string, std::string>> renames;
    for (const char *name : {"a", "b", "c"})
        renames.emplace_back(t.write(std::string("in/") + name + ".pdf", name),
                             std::string(name) + "-renamed.pdf");
    const int status = test_support::in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        Journal journal(journal_path);
        rename_engine::RunCallbacks callbacks;
        callbacks.after = [&](std::size_t i, const rename_engine::EntryOutcome &) {
            if (i == 0) {
                const rlimit limit{static_cast<rlim_t>(fs::file_size(journal_path) + 10),
                                   RLIM_INFINITY};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
        };
        const auto outcomes = run(journal, renames, {}, callbacks);
        return outcomes[0].kind == rename_engine::OutcomeKind::DONE &&
                       outcomes[1].kind == rename_engine::OutcomeKind::FAILED &&
                       outcomes[1].reason.starts_with("无法写入撤销记录：") &&
                       outcomes[1].reason.find("Success") == std::string::npos &&
                       outcomes[2].kind == rename_engine::OutcomeKind::FAILED
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(t.path("in/b.pdf")), "b");
    EXPECT_EQ(read_file(t.path("in/c.pdf")), "c");
    const std::string text = read_file(journal_path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    Journal journal(journal_path);
    const auto report = rename_engine::undo_last_run(journal, false);
    ASSERT_EQ(report.items.size(), 1U);
    EXPECT_EQ(read_file(t.path("in/a.pdf")), "a");
}

// The journal holds every path the user renamed: it stays the user's alone, through its trims,
// and one made readable to others is made private again.
TEST(JournalFormatTest, StaysPrivate) {
    TempTree t;
    Journal journal(t.path("journal.jsonl"));
    std::string path = t.write("in/f0.pdf", "content");
    const auto mode = [&] { return fs::status(journal.path()).permissions() & fs::perms::mask; };
    for (int i = 1; i <= Journal::KEEP_RUNS + 2; ++i) {
        const std::string name = test_support::numbered("f", i, ".pdf");
        run(journal, {{path, name}});
        path = t.path("in/" + name);
        EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write) << i;
        if (i == 3)
            fs::permissions(journal.path(), fs::perms::group_read | fs::perms::others_read,
                            fs::perm_options::add);
    }
    for (const auto &e : fs::directory_iterator(t.root()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A journal whose name is a symbolic link is refused before anything is read, trimmed or made
// private: the link's target keeps its mode and bytes, and no file is touched. Whatever the
// target: the user's own file, one readable to others, a journal of other runs.
TEST(JournalFormatTest, ALinkAtTheJournalsNameIsRefusedAndItsTargetUntouched) {
    struct Case {
        const char *what;
        std::string bytes;
        fs::perms mode;
    };
    const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read | fs::perms::others_read;
    const Case cases[] = {
        {"a file of the user's, readable to others", "notes", shared},
        {"a private file", "secret", fs::perms::owner_read | fs::perms::owner_write},
        {"another journal",
         R"({"mode":"rename","run":"r","type":"run"})"
         "\n",
         shared},
    };
    for (const Case &c : cases) {
        TempTree t;
        const std::string target = t.write("elsewhere/target", c.bytes);
        fs::permissions(target, c.mode);
        fs::create_symlink(target, t.path("journal.jsonl"));
        Journal journal(t.path("journal.jsonl"));
        const std::string a = t.write("in/a.pdf", "aaa");
        EXPECT_THROW(run(journal, {{a, "X.pdf"}}), rename_engine::JournalUnavailable) << c.what;
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, c.mode) << c.what;
        EXPECT_EQ(read_file(target), c.bytes) << c.what;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(t.path("journal.jsonl")))) << c.what;
        EXPECT_EQ(read_file(a), "aaa") << c.what;
        EXPECT_FALSE(fs::exists(t.path("in/X.pdf"))) << c.what;
    }
}

// Old, large journals are cut to the size bound on the next run, from the end; the runs kept
// are whole and the newest is taken back first.
TEST(JournalFormatTest, BoundedBySizeAndReadFromTheEnd) {
    TempTree t;
    Journal journal(t.path("journal.jsonl"));
    {
        // Older runs in the format with sorted keys, several bound bytes in all.
        std::ofstream out(journal.path(), std::ios::binary);
        const std::string padding(2000, 'p');
        for (int r = 0; r < 12; ++r) {
            const std::string id = "old-" + std::to_string(r);
            out << R"({"mode":"rename","run":")" << id << R"(","type":"run"})" << '\n';
            for (int i = 1; i <= 1000; ++i)
                out << R"({"mtime":1,"new":"/nowhere/)" << padding
                    << R"(.pdf","old":"/nowhere/o.pdf","op":"rename","run":")" << id
                    << R"(","seq":)" << i << R"(,"size":1,"type":"op"})" << '\n';
        }
    }
    ASSERT_GT(fs::file_size(journal.path()), Journal::MAX_BYTES + (4U << 20));
    const std::string a = t.write("in/a.pdf", "a");
    run(journal, {{a, "A.pdf"}});
    EXPECT_LE(fs::file_size(journal.path()), Journal::MAX_BYTES + 4096);
    const std::string text = read_file(journal.path());
    EXPECT_TRUE(text.starts_with(R"({"mode":"rename","run":"old-)")) << text.substr(0, 80);
    const auto report = rename_engine::undo_last_run(journal, false);
    ASSERT_EQ(report.items.size(), 1U);
    EXPECT_EQ(read_file(a), "a");
    // Then the newest of the old runs: its files are gone, so each is left alone.
    const auto older = rename_engine::undo_last_run(journal, true);
    EXPECT_EQ(older.run_id, "old-11");
    EXPECT_EQ(older.items.size(), 1000U);
}

// Undo removes the folders a copy run made for its copies, once they are empty; folders that
// were there before, or that hold anything else, stay.
TEST(UndoSafetyTest, FoldersACopyRunMadeGoWhenEmpty) {
    TempTree t;
    Journal journal(t.path("journal.jsonl"));
    const std::string a = t.write("in/a.pdf", "a");
    fs::create_directories(t.path("existing"));
    for (const bool keep_something : {false, true}) {
        const std::string save = t.path("existing/new/deeper");
        std::vector<std::string> created;
        ASSERT_FALSE(rename_engine::prepare_save_directory(save, true, &created));
        EXPECT_EQ(created, (std::vector<std::string>{t.path("existing/new"), save}));
        auto plan = rename_engine::plan_renames({{a, "A.pdf", true}}, save);
        plan.created_directories = created;
        rename_engine::execute_plan(plan, &journal);
        if (keep_something)
            t.write("existing/new/notes.txt", "the user's");
        const auto report = rename_engine::undo_last_run(journal, false);
        EXPECT_EQ(report.items.at(0).result, UndoResult::REMOVED);
        EXPECT_TRUE(fs::is_directory(t.path("existing")));
        EXPECT_EQ(fs::exists(save), false);
        EXPECT_EQ(fs::exists(t.path("existing/new")), keep_something);
        EXPECT_EQ(report.removed_directories.size(), keep_something ? 1U : 2U);
    }
    EXPECT_EQ(read_file(a), "a");
}

// An undo confirmed on a reading of the journal acts only while the journal still holds that
// run as read.
TEST(UndoSafetyTest, ConfirmedRunIsTheRunUndone) {
    TempTree t;
    Journal journal(t.path("journal.jsonl"));
    const std::string a = t.write("in/a.pdf", "a");
    run(journal, {{a, "A.pdf"}});
    const auto confirmed = journal.last_run();
    ASSERT_TRUE(confirmed);
    const std::string b = t.write("in/b.pdf", "b");
    run(journal, {{b, "B.pdf"}}); // another run meanwhile
    const auto report = rename_engine::undo_run(journal, *confirmed);
    EXPECT_TRUE(report.changed);
    EXPECT_TRUE(report.items.empty());
    EXPECT_TRUE(fs::exists(t.path("in/A.pdf")));
    EXPECT_TRUE(fs::exists(t.path("in/B.pdf")));
    const auto now = journal.last_run();
    const auto done = rename_engine::undo_run(journal, *now);
    EXPECT_FALSE(done.changed);
    EXPECT_EQ(read_file(b), "b");
}

} // namespace

// The journal: where it lives, what it keeps, and undo, also after a run that was killed.
#include "file_ops.h"
#include "journal.h"
#include "plan.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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
    std::map<std::string, std::string> tree;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            tree[fs::relative(e.path(), root).string()] = read_file(e.path().string());
    return tree;
}

// Sets an environment variable for the scope of the test.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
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
    std::optional<std::string> old_;
};

// Plans the files of `folder` under the names given and runs the plan with the journal.
std::vector<rename_engine::EntryOutcome>
run(Journal &journal, const std::vector<std::pair<std::string, std::string>> &renames,
    const std::string &save_directory = {}, const rename_engine::RunCallbacks &callbacks = {}) {
    std::vector<PlanInput> inputs;
    for (const auto &[path, name] : renames)
        inputs.push_back({path, name, true});
    return rename_engine::execute_plan(rename_engine::plan_renames(inputs, save_directory),
                                       &journal, nullptr, callbacks);
}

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
    ScopedEnv home("HOME", "/home/someone");
    for (const char *unusable : {static_cast<const char *>(nullptr), "", "relative/path"}) {
        ScopedEnv xdg("XDG_DATA_HOME", unusable);
        EXPECT_EQ(rename_engine::app_data_directory(),
                  "/home/someone/.local/share/zazirov/invoice_renamer");
    }
}

TEST(JournalTest, UndoRestoresRenamesAndRemovesCopies) {
    TempTree t;
    Journal journal(t.path("data/journal.jsonl"));
    const std::string a = t.write("in/a.pdf", "aaa");
    const std::string b = t.write("in/b.pdf", "bbb");
    const auto original = contents(t.path("in"));

    run(journal, {{a, "X.pdf"}, {b, "X.pdf"}});
    EXPECT_EQ(contents(t.path("in")),
              (std::map<std::string, std::string>{{"X.pdf", "aaa"}, {"X(1).pdf", "bbb"}}));

    // A dry run says what would happen and changes nothing.
    const auto dry = rename_engine::undo_last_run(journal, true);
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
    run(journal, {{a, "X.pdf"}, {b, "Y.pdf"}}, t.path("out"));
    EXPECT_EQ(contents(t.path("out")).size(), 3U);
    const auto copies = rename_engine::undo_last_run(journal, false);
    EXPECT_EQ(copies.mode, "copy");
    for (const auto &item : copies.items)
        EXPECT_EQ(item.result, UndoResult::REMOVED) << item.new_path;
    EXPECT_EQ(contents(t.path("out")),
              (std::map<std::string, std::string>{{"X.pdf", "was there before"}}));
    EXPECT_EQ(contents(t.path("in")), original);
}

TEST(JournalTest, WhatChangedSinceIsLeftAloneWithItsReason) {
    TempTree t;
    Journal journal(t.path("journal.jsonl"));
    const std::string a = t.write("in/a.pdf", "aaa");
    const std::string b = t.write("in/b.pdf", "bbb");
    const std::string c = t.write("in/c.pdf", "ccc");
    const std::string d = t.write("in/d.pdf", "ddd");
    run(journal, {{a, "A.pdf"}, {b, "B.pdf"}, {c, "C.pdf"}, {d, "D.pdf"}});

    t.write("in/A.pdf", "edited after the run");          // changed
    t.write("in/b.pdf", "a new file under the old name"); // old name taken
    fs::remove(t.path("in/C.pdf"));                       // gone
    const auto report = rename_engine::undo_last_run(journal, false);
    ASSERT_EQ(report.items.size(), 4U);
    std::map<std::string, std::pair<UndoResult, std::string>> by_old;
    for (const auto &item : report.items)
        by_old[item.old_path] = {item.result, item.reason};
    EXPECT_EQ(by_old[a], std::make_pair(UndoResult::LEFT_ALONE, std::string("文件已被修改")));
    EXPECT_EQ(by_old[b], std::make_pair(UndoResult::LEFT_ALONE, std::string("原文件名已被占用")));
    EXPECT_EQ(by_old[c], std::make_pair(UndoResult::LEFT_ALONE, std::string("文件已不存在")));
    EXPECT_EQ(by_old[d], std::make_pair(UndoResult::RESTORED, std::string()));
    EXPECT_EQ(read_file(t.path("in/A.pdf")), "edited after the run");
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
        const std::string name = "f" + std::to_string(i) + ".pdf";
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
    Journal journal(t.path("blocker/journal.jsonl"));
    EXPECT_THROW(run(journal, {{a, "X.pdf"}}), rename_engine::JournalUnavailable);
    EXPECT_EQ(read_file(a), "aaa");
    EXPECT_FALSE(fs::exists(t.path("in/X.pdf")));
}

TEST(JournalTest, PartialCopyOfAKilledRunIsRemovedOtherFilesAreNot) {
    TempTree t;
    Journal journal(t.path("journal.jsonl"));
    const std::string source = t.write("in/a.pdf", std::string(100000, 'a'));
    const auto stamp = rename_engine::stamp_file(source);
    ASSERT_TRUE(stamp);
    journal.begin_run("copy", t.path("out"));
    const auto first = journal.record("copy", source, t.path("out/a.pdf"), *stamp);
    journal.record("copy", source, t.path("out/b.pdf"), *stamp);
    t.write("out/a.pdf", std::string(4096, 'a')); // the first bytes only: cut short
    journal.record_made(first, *rename_engine::identity_of(t.path("out/a.pdf")));
    journal.end_run();
    t.write("out/b.pdf", std::string(4096, 'a')); // not known to be the run's: never made
    const auto report = rename_engine::undo_last_run(journal, false);
    ASSERT_EQ(report.items.size(), 2U);
    EXPECT_EQ(report.items[0].result, UndoResult::LEFT_ALONE);
    EXPECT_EQ(report.items[1].result, UndoResult::REMOVED);
    EXPECT_FALSE(fs::exists(t.path("out/a.pdf")));
    EXPECT_TRUE(fs::exists(t.path("out/b.pdf")));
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
                        i % 2 ? "X.pdf" : "f" + std::to_string(3 - i) + ".pdf");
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

} // namespace

// Faults from outside the program: a full disk, folders the user may not write or list, files
// that change between the plan and their turn, two runs at once, names the file system
// refuses. Each ends with every original content present exactly once and nothing replaced.
#include "child_process.h"
#include "plan.h"
#include "rename_engine.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fstream>
#include <set>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using rename_engine::FileItem;
using rename_engine::RenameEngine;
using rename_engine::RuleField;
using test_support::in_child;
using test_support::Program;
using test_support::ProgramResult;
using test_support::read_file;
using test_support::run_program;
using test_support::TempTree;

std::string sample(const std::string &relative) {
    return std::string(INVOICE_TEST_DATA) + "/samples/" + relative;
}

const std::vector<std::string> SAMPLES = {
    "pdf/old-normal-chengdu-ebyte.pdf",
    "pdf/digital-normal-shenzhen-huichailv.pdf",
    "pdf/old-normal-guiyang-restaurant.pdf",
    "pdf/digital-special-beijing-feitianxia-air.pdf",
    "pdf/railway-wuxidong-suzhoubei.pdf",
    "ofd/hangzhou-consulting.ofd",
    "ofd/digital-2024-tech-service.ofd",
    "pdf/digital-normal-wuhan-sinopec-b.pdf",
    "pdf/digital-normal-shenzhen-pingan-person-a.pdf",
};

// Copies the samples into `folder` as a0.pdf, a1.pdf, ... (their own extension kept) and
// returns their contents, one per sample.
std::vector<std::string> fill(const std::string &folder) {
    fs::create_directories(folder);
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < SAMPLES.size(); ++i) {
        const std::string ext = fs::path(SAMPLES[i]).extension().string();
        fs::copy_file(sample(SAMPLES[i]), folder + "/a" + std::to_string(i) + ext);
        contents.push_back(read_file(sample(SAMPLES[i])));
    }
    return contents;
}

// How many times each content occurs among the regular files under `root`.
std::map<std::string, int> content_counts(const std::string &root) {
    std::map<std::string, int> counts;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            ++counts[read_file(it->path().string())];
    return counts;
}

// True when every one of `contents` occurs exactly once under `root`, and nothing else does.
bool each_exactly_once(const std::string &root, const std::vector<std::string> &contents) {
    std::map<std::string, int> expected;
    for (const std::string &c : contents)
        ++expected[c];
    return content_counts(root) == expected;
}

std::vector<std::string> cli(std::vector<std::string> args) {
    args.insert(args.begin(), INVOICE_CLI_PATH);
    return args;
}

void open_to_all(const fs::path &p) {
    fs::permissions(p, fs::perms::all);
}

// A folder that may not be listed: its line on standard error names it, the other files are
// renamed, and the exit status says that the run was not complete.
TEST(CliFaultTest, FolderThatMayNotBeListedIsNamedAndFailsTheRun) {
    TempTree scratch;
    TempTree t;
    open_to_all(t.root());
    const std::vector<std::string> contents = fill(t.path("in"));
    const std::string hidden = t.write("in/locked/hidden.pdf", read_file(sample(SAMPLES[0])));
    open_to_all(t.path("in"));
    fs::permissions(t.path("in/locked"), fs::perms::none);

    const ProgramResult r =
        run_program(cli({"rename", "--rule", "CUSTOM=x", t.path("in")}), scratch, true);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(t.path("in/locked") + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("success"), std::string::npos) << r.out;
    fs::permissions(t.path("in/locked"), fs::perms::owner_all);
    EXPECT_TRUE(read_file(hidden) == read_file(sample(SAMPLES[0])));
    std::vector<std::string> all = contents;
    all.push_back(read_file(sample(SAMPLES[0])));
    EXPECT_TRUE(each_exactly_once(t.path("in"), all));
}

// The contents of every regular file under `root` that is not one of `contents`: a partial
// or mixed copy would show here.
std::vector<std::string> strangers(const std::string &root,
                                   const std::vector<std::string> &contents) {
    const std::set<std::string> known(contents.begin(), contents.end());
    std::vector<std::string> out;
    for (const auto &[content, n] : content_counts(root))
        if (!known.count(content))
            out.push_back(std::to_string(content.size()) + " bytes");
    return out;
}

std::size_t files_under(const std::string &root) {
    std::size_t n = 0;
    for (const auto &[content, count] : content_counts(root))
        n += static_cast<std::size_t>(count);
    return n;
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

// A tmpfs of `kib` KiB at `where`, in a mount namespace of this process's own, so nothing
// outlives the process. False when the system allows neither that as root nor through a user
// namespace.
bool mount_small_tmpfs(const std::string &where, int kib) {
    if (::geteuid() != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        write_text("/proc/self/setgroups", "deny");
        write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::string options = "size=" + std::to_string(kib) + "k";
    return ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

constexpr int SKIPPED = 77;

// Runs `check` in a child process, which writes what went wrong (nothing when all is well) to
// a file; returns that text, or why the child did not report.
template <typename Check> std::string verdict_of(const TempTree &scratch, Check check) {
    const std::string verdict = scratch.path("verdict");
    const int status = in_child([&] {
        std::string why;
        try {
            why = check();
        } catch (const std::exception &e) {
            why = std::string("threw: ") + e.what();
        }
        if (why == "skip")
            return SKIPPED;
        write_text(verdict, why);
        return 0;
    });
    if (status == SKIPPED)
        return "skip";
    if (status != 0)
        return "the child ended with status " + std::to_string(status);
    return read_file(verdict);
}

// A save folder on a file system that fills up midway: each copy either is whole or left
// nothing behind, and says the disk was full; the sources are untouched; the run goes on.
TEST(FullDiskTest, CopiesIntoAFillingFolderLeaveNoPartialFile) {
    TempTree scratch;
    TempTree t;
    const std::vector<std::string> contents = fill(t.path("in"));
    fs::create_directory(t.path("out"));
    fs::create_directory(t.path("out2"));
    const std::string why = verdict_of(scratch, [&]() -> std::string {
        // About a third of the sources fit.
        if (!mount_small_tmpfs(t.path("out"), 256) || !mount_small_tmpfs(t.path("out2"), 256))
            return "skip";
        RenameEngine engine;
        engine.set_rule(0, RuleField::CUSTOM, "x");
        engine.set_save_directory(t.path("out"));
        std::vector<std::string> paths;
        for (const auto &e : fs::directory_iterator(t.path("in")))
            paths.push_back(e.path().string());
        auto items = engine.process_files(paths);
        engine.execute_rename(items);
        std::size_t done = 0;
        std::size_t full = 0;
        for (const FileItem &item : items) {
            if (item.status == "success") {
                ++done;
                if (read_file(t.path("out/" + item.new_name)) != read_file(item.file_path))
                    return "a copy differs from its source: " + item.new_name;
            } else if (item.status == "error") {
                if (item.error_message.find("No space left on device") == std::string::npos &&
                    item.error_message.find("磁盘已满") == std::string::npos)
                    return "a failure without its reason: " + item.error_message;
                ++full;
            } else {
                return "an item left " + item.status;
            }
        }
        if (done == 0 || full == 0)
            return "the folder did not fill midway";
        if (files_under(t.path("out")) != done)
            return "a failed copy left a file behind";
        if (!strangers(t.path("out"), contents).empty())
            return "a partial copy";
        if (!each_exactly_once(t.path("in"), contents))
            return "the sources changed";

        // The command line's copy run: the same outcome, and exit status 1.
        const ProgramResult r = run_program(
            cli({"rename", "--rule", "CUSTOM=y", "--save-dir", t.path("out2"), t.path("in")}),
            scratch);
        if (r.status != 1)
            return "command line exit status " + std::to_string(r.status) + "\n" + r.out + r.err;
        std::size_t lines_ok = 0;
        for (std::size_t at = 0; (at = r.out.find("success\t", at)) != std::string::npos; ++at)
            ++lines_ok;
        if (lines_ok == 0 || files_under(t.path("out2")) != lines_ok)
            return "command line: files in the folder differ from its successes\n" + r.out;
        if (!strangers(t.path("out2"), contents).empty())
            return "command line: a partial copy";
        if (!each_exactly_once(t.path("in"), contents))
            return "command line: the sources changed";
        return "";
    });
    if (why == "skip")
        GTEST_SKIP() << "no tmpfs can be mounted here (neither root nor a user namespace)";
    EXPECT_EQ(why, "");
}

// Folders the user may not write: nothing is renamed or copied, every file says so, nothing is
// lost. In an unprivileged child, since root may write anywhere.
TEST(ReadOnlyFolderTest, SourceAndSaveFoldersThatMayNotBeWritten) {
    TempTree scratch;
    TempTree t;
    open_to_all(t.root());
    const std::vector<std::string> contents = fill(t.path("in"));
    fs::create_directory(t.path("out"));
    const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(t.path("in"), read_only);
    fs::permissions(t.path("out"), read_only);
    const std::string why = verdict_of(scratch, [&]() -> std::string {
        if (!test_support::become_unprivileged())
            return "could not become an unprivileged user";
        for (const std::string &save : {std::string(), t.path("out")}) {
            RenameEngine engine;
            engine.set_rule(0, RuleField::CUSTOM, "x");
            engine.set_save_directory(save);
            std::vector<std::string> paths;
            for (const auto &e : fs::directory_iterator(t.path("in")))
                paths.push_back(e.path().string());
            auto items = engine.process_files(paths);
            engine.execute_rename(items);
            for (const FileItem &item : items)
                if (item.status != "error" || item.error_message.empty())
                    return "an item ended " + item.status + " in " +
                           (save.empty() ? "place" : save);
        }
        return "";
    });
    EXPECT_EQ(why, "");
    for (const std::string &save : {std::string(), t.path("out")}) {
        std::vector<std::string> args = {"rename", "--rule", "CUSTOM=x", t.path("in")};
        if (!save.empty())
            args.insert(args.begin() + 1, {"--save-dir", save});
        const ProgramResult r = run_program(cli(args), scratch, true);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find("success"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(each_exactly_once(t.path("in"), contents));
    EXPECT_TRUE(fs::is_empty(t.path("out")));
}

// Files that change between the plan and their turn: deleted, replaced by a folder, renamed
// by another program. Each fails on its own; the folder keeps its name and content; the
// untouched file is handled.
TEST(ChangedBeforeItsTurnTest, DeletedReplacedByAFolderOrRenamed) {
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "in place");
        TempTree t;
        const std::vector<std::string> contents = fill(t.path("in"));
        fs::create_directory(t.path("out"));
        RenameEngine engine;
        engine.set_rule(0, RuleField::CUSTOM, "x");
        engine.set_save_directory(copy ? t.path("out") : "");
        const std::vector<std::string> paths = {t.path("in/a0.pdf"), t.path("in/a1.pdf"),
                                                t.path("in/a2.pdf"), t.path("in/a3.pdf")};
        auto items = engine.process_files(paths);
        for (const FileItem &item : items)
            ASSERT_EQ(item.status, "pending") << item.file_path << item.error_message;

        const std::string a0 = read_file(paths[0]);
        const std::string a1 = read_file(paths[1]);
        fs::remove(paths[0]);
        fs::remove(paths[1]);
        fs::create_directory(paths[1]);
        const std::string inner = t.write("in/a1.pdf/inner.pdf", a1);
        fs::rename(paths[2], t.path("in/moved.pdf"));

        engine.execute_rename(items);
        EXPECT_EQ(items[0].status, "error");
        EXPECT_EQ(items[1].status, "error");
        EXPECT_EQ(items[2].status, "error");
        EXPECT_EQ(items[3].status, "success") << items[3].error_message;
        EXPECT_TRUE(fs::is_directory(paths[1]));
        // Contents compared as truth values: a failure must not print a whole PDF.
        EXPECT_TRUE(read_file(inner) == a1);
        EXPECT_TRUE(read_file(t.path("in/moved.pdf")) == read_file(sample(SAMPLES[2])));
        std::vector<std::string> left = contents;
        left.erase(std::find(left.begin(), left.end(), a0));
        EXPECT_TRUE(each_exactly_once(t.path("in"), left));
        EXPECT_EQ(files_under(t.path("out")), copy ? 1U : 0U);
        EXPECT_TRUE(strangers(t.path("out"), contents).empty());
    }
}

// Two renames of one folder at once, and a rename racing a copy run of it, as two processes:
// whatever each manages, every invoice is there exactly once and every copy is whole.
TEST(ConcurrentRunsTest, TwoProcessesOnOneFolder) {
    TempTree scratch;
    for (int round = 0; round < 3; ++round) {
        TempTree t;
        std::vector<std::string> contents;
        for (const char *sub : {"in", "in/s1/deep"}) {
            const auto more = fill(t.path(sub));
            contents.insert(contents.end(), more.begin(), more.end());
        }
        fs::create_directory(t.path("out"));
        const std::vector<std::string> rename = {"rename", "--rule", "CUSTOM=x", t.path("in")};
        {
            Program a(cli(rename), scratch, "a");
            Program b(cli(rename), scratch, "b");
            const ProgramResult ra = a.wait();
            const ProgramResult rb = b.wait();
            EXPECT_TRUE(ra.status == 0 || ra.status == 1) << ra.err;
            EXPECT_TRUE(rb.status == 0 || rb.status == 1) << rb.err;
        }
        EXPECT_TRUE(each_exactly_once(t.path("in"), contents)) << "round " << round;
        {
            Program a(cli({"rename", "--rule", "CUSTOM=y", t.path("in")}), scratch, "a");
            Program b(
                cli({"rename", "--rule", "CUSTOM=z", "--save-dir", t.path("out"), t.path("in")}),
                scratch, "b");
            const ProgramResult ra = a.wait();
            const ProgramResult rb = b.wait();
            EXPECT_TRUE(ra.status == 0 || ra.status == 1) << ra.err;
            EXPECT_TRUE(rb.status == 0 || rb.status == 1) << rb.err;
            std::size_t copied = 0;
            for (std::size_t at = 0; (at = rb.out.find("success\t", at)) != std::string::npos; ++at)
                ++copied;
            EXPECT_EQ(files_under(t.path("out")), copied) << "round " << round;
        }
        EXPECT_TRUE(each_exactly_once(t.path("in"), contents)) << "round " << round;
        EXPECT_EQ(strangers(t.path("out"), contents), std::vector<std::string>{});
    }
}

// Names the file system refuses fail that file alone: a name over 255 bytes (given to the
// batch by a caller, or made by a counter behind a long current name). A current name that is
// not UTF-8 is read and renamed to a valid one.
TEST(RefusedNamesTest, TooLongOrNotUtf8) {
    TempTree t;
    const std::string invoice = read_file(sample(SAMPLES[0]));
    const std::string a = t.write("in/a.pdf", invoice);
    const std::string b = t.write("in/b.pdf", invoice);
    RenameEngine engine;
    auto items = engine.process_files({a, b});
    ASSERT_EQ(items.size(), 2U);
    items[0].new_name = std::string(300, 'n') + ".pdf";
    engine.execute_rename(items);
    EXPECT_EQ(items[0].status, "error");
    EXPECT_FALSE(items[0].error_message.empty());
    EXPECT_EQ(items[1].status, "success");
    EXPECT_TRUE(read_file(a) == invoice);

    // A 253-byte name copied where it is taken: its counter makes 256 bytes.
    const std::string long_name = std::string(249, 'l') + ".pdf";
    const std::string c = t.write("in2/" + long_name, invoice);
    t.write("out/" + long_name, "taken");
    engine.set_save_directory(t.path("out"));
    auto copies = engine.process_files({c});
    engine.execute_rename(copies);
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_NE(copies[0].status, "success");
    EXPECT_EQ(read_file(t.path("out/" + long_name)), "taken");
    EXPECT_EQ(files_under(t.path("out")), 1U);

    // Bytes that are no UTF-8 in the current name and in a custom text.
    TempTree scratch;
    const std::string odd = t.write("in3/\xff\xfe发票.pdf", invoice);
    const ProgramResult r =
        run_program(cli({"rename", "--rule", "CUSTOM=\xc3(x", t.path("in3")}), scratch);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(odd));
    ASSERT_EQ(files_under(t.path("in3")), 1U);
    for (const auto &e : fs::directory_iterator(t.path("in3"))) {
        EXPECT_EQ(e.path().filename().string(), "\uFFFD(x.pdf");
        EXPECT_TRUE(read_file(e.path().string()) == invoice);
    }
}

// The plan that the window and the command line carry out: each input proposed a name, as the
// callers do.
rename_engine::RenamePlan plan_for(const std::vector<std::string> &paths, const std::string &save) {
    std::vector<rename_engine::PlanInput> inputs;
    for (const std::string &p : paths) {
        // Appended, not "x" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
        std::string name = "x";
        name += fs::path(p).extension().string();
        inputs.push_back({p, name, true});
    }
    return rename_engine::plan_renames(inputs, save);
}

std::vector<std::string> files_in(const std::string &folder) {
    std::vector<std::string> paths;
    for (const auto &e : fs::directory_iterator(folder))
        paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The run's plan into a save folder that fills up: each copy is whole or gone, and a failure
// says 磁盘已满.
TEST(PlanFaultTest, FullDiskSaysSoAndLeavesNoPartialFile) {
    TempTree scratch;
    TempTree t;
    const std::vector<std::string> contents = fill(t.path("in"));
    fs::create_directory(t.path("out"));
    const std::string why = verdict_of(scratch, [&]() -> std::string {
        if (!mount_small_tmpfs(t.path("out"), 256))
            return "skip";
        const auto plan = plan_for(files_in(t.path("in")), t.path("out"));
        const auto outcomes = rename_engine::execute_plan(plan, nullptr);
        std::size_t done = 0;
        std::size_t full = 0;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            if (outcomes[i].kind == rename_engine::OutcomeKind::DONE) {
                ++done;
                if (read_file(plan.entries[i].target) != read_file(plan.entries[i].source))
                    return "a copy differs from its source";
            } else if (outcomes[i].reason == "磁盘已满") {
                ++full;
            } else {
                return "an entry ended otherwise: " + outcomes[i].reason;
            }
        }
        if (done == 0 || full == 0)
            return "the folder did not fill midway";
        if (files_under(t.path("out")) != done || !strangers(t.path("out"), contents).empty())
            return "a failed copy left a file behind";
        if (!each_exactly_once(t.path("in"), contents))
            return "the sources changed";
        return "";
    });
    if (why == "skip")
        GTEST_SKIP() << "no tmpfs can be mounted here (neither root nor a user namespace)";
    EXPECT_EQ(why, "");
}

// The plan carried out after files changed: deleted, replaced by a folder, renamed away.
TEST(PlanFaultTest, FilesChangedBeforeTheirTurn) {
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "in place");
        TempTree t;
        const std::vector<std::string> contents = fill(t.path("in"));
        fs::create_directory(t.path("out"));
        const std::vector<std::string> paths = {t.path("in/a0.pdf"), t.path("in/a1.pdf"),
                                                t.path("in/a2.pdf"), t.path("in/a3.pdf")};
        const auto plan = plan_for(paths, copy ? t.path("out") : "");
        const std::string a0 = read_file(paths[0]);
        const std::string a1 = read_file(paths[1]);
        fs::remove(paths[0]);
        fs::remove(paths[1]);
        fs::create_directory(paths[1]);
        const std::string inner = t.write("in/a1.pdf/inner.pdf", a1);
        fs::rename(paths[2], t.path("in/moved.pdf"));

        const auto outcomes = rename_engine::execute_plan(plan, nullptr);
        ASSERT_EQ(outcomes.size(), 4U);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(outcomes[i].kind, rename_engine::OutcomeKind::FAILED) << i;
            EXPECT_FALSE(outcomes[i].reason.empty()) << i;
        }
        EXPECT_EQ(outcomes[3].kind, rename_engine::OutcomeKind::DONE) << outcomes[3].reason;
        EXPECT_TRUE(fs::is_directory(paths[1]));
        EXPECT_TRUE(read_file(inner) == a1);
        std::vector<std::string> left = contents;
        left.erase(std::find(left.begin(), left.end(), a0));
        EXPECT_TRUE(each_exactly_once(t.path("in"), left));
        EXPECT_EQ(files_under(t.path("out")), copy ? 1U : 0U);
    }
}

} // namespace

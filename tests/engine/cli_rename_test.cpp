// The command line's rename, run as a separate program on temporary trees.
#include "child_process.h"
#include "journal.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the command line program as a child process on throwaway folder trees and checks its exit
// status, its tab-separated output lines and what is on disk afterwards. run_cli starts the
// program and collects a Result, snapshot turns a folder into a map that can be compared, and each
// test builds its own InvoiceTree, so tests share no files. Runs inside one test do share the
// journal in its scratch folder, which is how an undo finds the rename before it. POSIX leaves
// declaring environ to the program that uses it, and run_cli reads it to build the child's
// environment.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempTree;
using test_support::utf8_path;
using test_support::utf8_text;

// A status of -1 means the program could not be started or did not exit normally, so it matches no
// exit status the tests expect.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the CLI with these arguments, no shell in between, output captured in files.
Result run_cli(const std::vector<std::string> &args, const TempTree &scratch,
               const std::string &program = INVOICE_CLI_PATH) {
    const std::string out_path = scratch.path("stdout.txt");
    const std::string err_path = scratch.path("stderr.txt");
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The journal lives in the scratch folder: each test has its own.
    std::vector<std::string> env_text = {"XDG_DATA_HOME=" + scratch.path("data")};
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0)
            env_text.emplace_back(*e);
    std::vector<char *> env;
    for (std::string &e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// Every entry under `root` with its content ("<dir>" for folders).
std::map<std::string, std::string> snapshot(const fs::path &root) {
    // A sorted map makes two snapshots comparable with ==, whatever order the folder walk returns.
    // Names, contents and empty folders count; times and permissions do not.
    std::map<std::string, std::string> tree;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        tree[rel] = e.is_directory() ? "<dir>" : read_file(e.path().string());
    }
    return tree;
}

// Only text ended by a newline counts as a line: "a\nb\n" gives two lines, "a\nb" gives just "a",
// and empty text gives none.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

std::string sample_pdf(const std::string &name) {
    return std::string(INVOICE_TEST_DATA) + "/samples/pdf/" + name;
}

// Two real invoices, an unsupported file and a subfolder, in a tree of its own.
struct InvoiceTree {
    // Kept apart from `tree`, so the journal and captured output do not disturb comparisons of the
    // tree.
    TempTree scratch;
    TempTree tree;
    std::string a, b;
    InvoiceTree() {
        a = tree.path("in/first invoice.pdf"); // a space, to show no shell is involved
        b = tree.path("in/sub/second.pdf");
        // The folders must exist first, as copy_file does not create parent folders.
        fs::create_directories(tree.path("in/sub"));
        fs::copy_file(sample_pdf("digital-normal-shenzhen-huichailv.pdf"), a);
        fs::copy_file(sample_pdf("old-normal-chengdu-ebyte.pdf"), b);
        tree.write("in/notes.txt", "not an invoice");
    }
};

TEST(CliRenameTest, DryRunPrintsThePlanAndTouchesNothing) {
    InvoiceTree t;
    const auto before = snapshot(t.tree.root());
    // Two --rule options followed by a path: each --rule takes exactly one value.
    const Result r = run_cli({"rename", "--separator", "-", "--dry-run", "--rule", "CUSTOM=报销",
                              "--rule", "自定义内容=a/b", t.tree.path("in")},
                             t.scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(t.tree.root()), before);
    // Both lists are sorted because the order in which a folder is walked is not fixed.
    auto got = lines(r.out);
    std::sort(got.begin(), got.end());
    // The slash inside the custom text comes out as a full-width one, since a file name cannot
    // contain "/". Both files may have the same name without a counter because they are in
    // different folders.
    std::vector<std::string> expected = {"pending\t" + t.a + "\t报销-a／b.pdf",
                                         "pending\t" + t.b + "\t报销-a／b.pdf"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

// A copy of the program with the portable marker beside it (a USB stick) keeps its journal
// beside itself, writes nothing to the user's data folder, and undoes from there.
TEST(CliRenameTest, PortableCopyKeepsItsJournalBesideItself) {
    InvoiceTree t;
    const fs::path stick = utf8_path(t.tree.path("U盘/zazirov"));
    fs::create_directories(stick);
    const std::string cli = utf8_text(stick / "invoice_renamer_cli");
    fs::copy_file(INVOICE_CLI_PATH, utf8_path(cli));
    t.tree.write("U盘/zazirov/portable.ini", "; 便携版\n");
    const auto before = snapshot(t.tree.path("in"));

    const Result r =
        run_cli({"rename", "--rule", "CUSTOM=报销", t.tree.path("in")}, t.scratch, cli);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(stick / "data" / "rename-journal.jsonl"));
    EXPECT_FALSE(fs::exists(t.scratch.path("data/zazirov"))) << "wrote to the user's folder";
    EXPECT_NE(snapshot(t.tree.path("in")), before);

    // The installed program's journal knows nothing of the portable run.
    const Result nothing = run_cli({"undo"}, t.scratch);
    EXPECT_EQ(nothing.status, 0) << nothing.err;
    EXPECT_NE(nothing.err.find("没有可撤销的重命名"), std::string::npos) << nothing.err;
    const Result undo = run_cli({"undo"}, t.scratch, cli);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(snapshot(t.tree.path("in")), before);
    EXPECT_FALSE(fs::exists(t.scratch.path("data/zazirov")));
}

TEST(CliRenameTest, RenamesInPlaceAndNeverOverwrites) {
    InvoiceTree t;
    const std::string a_bytes = read_file(t.a);
    const std::string b_bytes = read_file(t.b);
    // Takes the wanted name in one folder only. Clashes are counted per folder, so `a` becomes
    // R(1).pdf while `b` in in/sub still gets plain R.pdf.
    t.tree.write("in/R.pdf", "already here");
    const std::string moved = t.tree.path("in/sub/R.pdf");
    const Result r = run_cli({"rename", "--rule", "CUSTOM=R", t.a, t.b}, t.scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    // The files are named one by one on the command line, so the lines are expected in that order.
    // The fourth field appears only where a counter was added.
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"success\t" + t.a + "\tR(1).pdf\t加序号",
                                                      "success\t" + t.b + "\tR.pdf"}));
    EXPECT_EQ(read_file(t.tree.path("in/R.pdf")), "already here");
    EXPECT_EQ(read_file(t.tree.path("in/R(1).pdf")), a_bytes);
    EXPECT_EQ(read_file(moved), b_bytes);
    EXPECT_FALSE(fs::exists(t.a));
    EXPECT_FALSE(fs::exists(t.b));
}

TEST(CliRenameTest, CopiesIntoSaveDirectoryAndKeepsSources) {
    InvoiceTree t;
    fs::create_directory(t.tree.path("out"));
    t.tree.write("out/C.pdf", "already here");
    const auto sources = snapshot(t.tree.path("in"));
    const Result r = run_cli(
        {"rename", "--rule", "CUSTOM=C", "--save-dir", t.tree.path("out"), t.tree.path("in")},
        t.scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(t.tree.path("in")), sources);
    EXPECT_EQ(read_file(t.tree.path("out/C.pdf")), "already here");
    // C.pdf is taken: the two copies get the next free counters, as the plan said.
    const std::string c1 = read_file(t.tree.path("out/C(1).pdf"));
    const std::string c2 = read_file(t.tree.path("out/C(2).pdf"));
    // Either file may get the lower counter, because the walk through the folder has no fixed
    // order.
    EXPECT_TRUE((c1 == sources.at("first invoice.pdf") && c2 == sources.at("sub/second.pdf")) ||
                (c2 == sources.at("first invoice.pdf") && c1 == sources.at("sub/second.pdf")));
    // Only the two invoices are listed: notes.txt, found while walking the folder, gets no line,
    // unlike when it is named directly.
    EXPECT_EQ(lines(r.out).size(), 2U);
}

// A long Chinese text in several parts made names of up to 600 bytes, which Linux refuses
// (255 at most); the plan must show the cut name the run then uses.
TEST(CliRenameTest, LongNamesAreCutAndThePlanShowsTheNameUsed) {
    InvoiceTree t;
    std::string seller;
    // The character takes three bytes in UTF-8, so one part is 150 × 3 = 450 bytes, and even a
    // single rule exceeds the 255 byte limit.
    for (int i = 0; i < 150; ++i)
        seller += "长";
    const std::vector<std::string> rules = {
        "--rule", "CUSTOM=" + seller, "--rule", "CUSTOM=" + seller, "--rule", "CUSTOM=" + seller};
    std::vector<std::string> dry = {"rename", "--dry-run"};
    dry.insert(dry.end(), rules.begin(), rules.end());
    dry.push_back(t.a);
    std::vector<std::string> real = {"rename"};
    real.insert(real.end(), rules.begin(), rules.end());
    real.push_back(t.a);
    const std::string bytes = read_file(t.a);

    const Result plan = run_cli(dry, t.scratch);
    ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
    const Result run = run_cli(real, t.scratch);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto planned = lines(plan.out);
    const auto done = lines(run.out);
    ASSERT_EQ(planned.size(), 1U);
    ASSERT_EQ(done.size(), 1U);
    // The name is whatever follows the last tab, which relies on the plan line having no note
    // after the name.
    const std::string name = planned[0].substr(planned[0].rfind('\t') + 1);
    EXPECT_EQ(done[0], "success\t" + t.a + "\t" + name);
    // Leaves six bytes of room below the limit: a name of 249 bytes, extension included, is the
    // longest accepted.
    EXPECT_LE(name.size() + 6, 255U) << name;
    EXPECT_EQ(read_file(t.tree.path("in/" + name)), bytes);
}

TEST(CliRenameTest, ExitStatus) {
    InvoiceTree t;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"rename", "--rule", "NO_SUCH_FIELD", t.a}, 2},
        {{"rename", "--rule", "CUSTOM=x"}, 2},
        {{"rename", "--rule", "CUSTOM=1", "--rule", "CUSTOM=2", "--rule", "CUSTOM=3", "--rule",
          "CUSTOM=4", "--rule", "CUSTOM=5", "--rule", "CUSTOM=6", "--rule", "CUSTOM=7", t.a},
         2},
        {{"rename", "--dry-run", "--rule", "发票号码", t.tree.path("in/missing.pdf")}, 1},
        {{"rename", "--dry-run", "--rule", "发票号码", t.tree.path("in/notes.txt")}, 0},
        {{"rename", "--dry-run", "--rule", "INVOICE_NUMBER", "--rule", "发票号码", t.a}, 0},
        // No rule at all, or only 无: a mistake in the command, not a run that changes nothing.
        {{"rename", "--dry-run", t.a}, 2},
        {{"rename", t.a}, 2},
        {{"rename", "--rule", "NONE", "--rule", "无", t.a}, 2},
    };
    const auto before = snapshot(t.tree.root());
    for (const Case &c : cases) {
        const Result r = run_cli(c.args, t.scratch);
        EXPECT_EQ(r.status, c.status) << c.args.back() << '\n' << r.out << r.err;
    }
    EXPECT_EQ(snapshot(t.tree.root()), before);

    // A path that never named a file is 文件不存在 (文件已不存在 is for one that went away).
    const Result missing =
        run_cli({"rename", "--rule", "发票号码", t.tree.path("in/missing.pdf")}, t.scratch);
    EXPECT_EQ(missing.out, "error\t" + t.tree.path("in/missing.pdf") + "\t\t文件不存在\n");
    const Result skipped =
        run_cli({"rename", "--rule", "发票号码", t.tree.path("in/notes.txt")}, t.scratch);
    EXPECT_EQ(skipped.out, "skipped\t" + t.tree.path("in/notes.txt") + "\t\t不支持的文件格式\n");
}

// The real run's lines are the dry run's, "pending" read as "success".
std::vector<std::string> as_run(std::vector<std::string> dry) {
    // `dry` is a copy, so the caller's lines stay as they are. "pending" has seven characters, so
    // substr(7) keeps the tab and all that follows. Lines with another status pass through
    // unchanged.
    for (std::string &line : dry)
        if (line.rfind("pending\t", 0) == 0)
            line = "success" + line.substr(7);
    return dry;
}

TEST(CliRenameTest, DryRunPrintsExactlyWhatTheRunDoes) {
    for (const bool copy : {false, true}) {
        InvoiceTree t;
        // Clashes inside the batch (three files, one name) and with files already there.
        fs::copy_file(sample_pdf("old-normal-chengdu-ebyte.pdf"), t.tree.path("in/sub/third.pdf"));
        t.tree.write("in/D.pdf", "already here");
        t.tree.write("in/sub/D(1).pdf", "already here");
        t.tree.write("out/D.pdf", "already here");
        std::vector<std::string> args = {"rename", "--rule", "CUSTOM=D"};
        // Every file copied, the surplus copy of an invoice too, for the clashes.
        if (copy)
            args.insert(args.end(), {"--save-dir", t.tree.path("out"), "--copies", "all"});
        args.push_back(t.tree.path("in"));
        std::vector<std::string> dry_args = args;
        dry_args.insert(dry_args.begin() + 1, "--dry-run");

        const Result dry = run_cli(dry_args, t.scratch);
        const Result real = run_cli(args, t.scratch);
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_EQ(real.status, 0) << real.err;
        EXPECT_EQ(lines(real.out), as_run(lines(dry.out)));
        // Every name printed is on disk with the right bytes.
        int counters = 0;
        for (const std::string &line : lines(real.out)) {
            const auto f1 = line.find('\t'), f2 = line.find('\t', f1 + 1);
            const auto f3 = line.find('\t', f2 + 1);
            const std::string old_path = line.substr(f1 + 1, f2 - f1 - 1);
            const std::string name =
                line.substr(f2 + 1, f3 == std::string::npos ? f3 : f3 - f2 - 1);
            const std::string folder =
                copy ? t.tree.path("out") : fs::path(old_path).parent_path().string();
            EXPECT_TRUE(fs::exists(folder + "/" + name)) << line;
            counters += line.find("加序号") != std::string::npos;
        }
        EXPECT_EQ(counters, copy ? 3 : 2) << real.out;
        EXPECT_EQ(read_file(t.tree.path("in/D.pdf")), "already here");
    }
}

TEST(CliRenameTest, SecondRunChangesNothing) {
    InvoiceTree t;
    fs::copy_file(sample_pdf("old-normal-chengdu-ebyte.pdf"), t.tree.path("in/again.pdf"));
    const std::vector<std::string> args = {"rename", "--rule",   "开票日期",
                                           "--rule", "价税合计", t.tree.path("in")};
    ASSERT_EQ(run_cli(args, t.scratch).status, 0);
    const auto after_first = snapshot(t.tree.root());
    // The files now bear their target names. The program must recognise a file's own name as no
    // clash, or each run would add another counter.
    const Result second = run_cli(args, t.scratch);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(snapshot(t.tree.root()), after_first);
    for (const std::string &line : lines(second.out))
        EXPECT_EQ(line.rfind("unchanged\t", 0), 0U) << line;
    // The loop above would also pass with no lines at all; this count shows that the three
    // invoices were really considered.
    EXPECT_NE(second.err.find("已是目标名称 3 个"), std::string::npos) << second.err;
}

// The same copy run again finds every copy it made, counters and all, and copies nothing; its
// dry run says so first. A copy changed since is copied anew, and only that one.
TEST(CliRenameTest, CopyRunAgainCopiesNothing) {
    InvoiceTree t;
    fs::copy_file(sample_pdf("old-normal-chengdu-jd.pdf"), t.tree.path("in/third.pdf"));
    t.tree.write("out/C.pdf", "already here");
    const std::vector<std::string> args = {"rename",     "--rule",           "CUSTOM=C",
                                           "--save-dir", t.tree.path("out"), t.tree.path("in")};
    std::vector<std::string> dry_args = args;
    dry_args.insert(dry_args.begin() + 1, "--dry-run");
    const Result first = run_cli(args, t.scratch);
    ASSERT_EQ(first.status, 0) << first.err;
    // The names written, by source.
    std::map<std::string, std::string> written;
    for (const std::string &line : lines(first.out)) {
        const auto f1 = line.find('\t'), f2 = line.find('\t', f1 + 1);
        const auto f3 = line.find('\t', f2 + 1);
        EXPECT_EQ(line.substr(0, f1), "success") << line;
        written[line.substr(f1 + 1, f2 - f1 - 1)] =
            line.substr(f2 + 1, f3 == std::string::npos ? f3 : f3 - f2 - 1);
    }
    ASSERT_EQ(written.size(), 3U) << first.out;
    const auto after_first = snapshot(t.tree.root());
    EXPECT_EQ(after_first.size(), snapshot(t.tree.path("in")).size() + 6) << first.out;

    for (const auto &again : {dry_args, args}) {
        const Result r = run_cli(again, t.scratch);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(snapshot(t.tree.root()), after_first);
        std::vector<std::string> expected;
        for (const auto &[source, name] : written)
            expected.push_back("unchanged\t" + source + "\t" + name + "\t已有内容相同的副本");
        auto got = lines(r.out);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
        EXPECT_NE(r.err.find("，已是目标名称 3 个"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(again.size() == args.size() ? "成功 0 个" : "将复制 0 个"),
                  std::string::npos)
            << r.err;
    }

    // One copy changed by hand, its size kept: its file alone is copied again.
    const std::string changed_source = t.a;
    const std::string changed_copy = t.tree.path("out/" + written.at(changed_source));
    std::string bytes = read_file(changed_copy);
    bytes[bytes.size() / 2] ^= 1;
    t.tree.write("out/" + written.at(changed_source), bytes);
    const Result third = run_cli(args, t.scratch);
    EXPECT_EQ(third.status, 0) << third.err;
    int copied = 0;
    for (const std::string &line : lines(third.out)) {
        const bool is_changed = line.find("\t" + changed_source + "\t") != std::string::npos;
        EXPECT_EQ(line.rfind(is_changed ? "success\t" : "unchanged\t", 0), 0U) << line;
        copied += is_changed;
    }
    EXPECT_EQ(copied, 1);
    EXPECT_EQ(read_file(changed_copy), bytes);
    EXPECT_EQ(snapshot(t.tree.path("out")).size(), 5U);
}

TEST(CliRenameTest, SlashSeparatorGivesValidNames) {
    InvoiceTree t;
    const Result r = run_cli(
        {"rename", "--rule", "开票日期", "--rule", "价税合计", "--separator", "/", t.a}, t.scratch);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto got = lines(r.out);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].rfind("success\t", 0), 0U) << got[0];
    // The separator is converted too, so it cannot split the name into a folder and a file.
    EXPECT_NE(got[0].find("／"), std::string::npos) << got[0];
    EXPECT_FALSE(fs::exists(t.a));
    EXPECT_EQ(snapshot(t.tree.path("in")).size(), 4U); // the renamed file, notes, sub, second
}

TEST(CliRenameTest, UnreadableFileIsNeitherSuccessNorTouched) {
    InvoiceTree t;
    // A fixed formula gives the same bytes on every run. The step is 239 modulo 256, which is odd,
    // so each byte value occurs 16 times; the data starts with 13, 252 and thus has no PDF header.
    std::string noise;
    for (int i = 0; i < 4096; ++i)
        noise += static_cast<char>((i * 7919 + 13) % 256);
    const std::string random = t.tree.write("in/random.pdf", noise);
    const Result r = run_cli({"rename", "--rule", "CUSTOM=X", random, t.a}, t.scratch);
    // One unreadable file does not stop the batch: the invoice after it is still renamed.
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"unrecognised\t" + random + "\t",
                                                      "success\t" + t.a + "\tX.pdf"}));
    EXPECT_EQ(read_file(random), noise);
    EXPECT_NE(r.err.find("成功 1 个，未识别 1 个，失败 0 个"), std::string::npos) << r.err;
}

TEST(CliRenameTest, MissingSaveFolderIsMadeAFileInTheWayStopsTheRun) {
    InvoiceTree t;
    const std::string out = t.tree.path("new/deeper/out");
    const Result dry =
        run_cli({"rename", "--dry-run", "--rule", "CUSTOM=R", "--save-dir", out, t.a}, t.scratch);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_FALSE(fs::exists(out));
    const Result r = run_cli({"rename", "--rule", "CUSTOM=R", "--save-dir", out, t.a}, t.scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out + "/R.pdf"), read_file(t.a));

    const std::string blocker = t.tree.write("blocker", "a file");
    const auto before = snapshot(t.tree.root());
    const Result blocked =
        run_cli({"rename", "--rule", "CUSTOM=R", "--save-dir", blocker, t.a}, t.scratch);
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.out, "");
    EXPECT_NE(blocked.err.find("保存目录不是文件夹：" + blocker), std::string::npos) << blocked.err;
    EXPECT_EQ(snapshot(t.tree.root()), before);
}

// A save folder written with "." and ".." makes only the folders of the path its text names,
// records each one made, and undo removes exactly those (when empty): nothing is left behind.
TEST(CliRenameTest, ASaveFolderWithDotsMakesOnlyTheFoldersItNames) {
    struct Case {
        const char *save_dir; // under the tree
        const char *holds;    // the folder that gets the copies
    };
    const Case cases[] = {
        {"nope/../made", "made"},
        {"a/./b/../../made/", "made"},
        {"deep/nope/../../new/er", "new/er"},
        {"made/x/..", "made"},
    };
    // The tree's entries, and which are folders: the files' bytes are the other tests' matter.
    const auto entries = [](const fs::path &root) {
        std::map<std::string, bool> folders;
        for (const auto &[name, content] : snapshot(root))
            folders[name] = content == "<dir>";
        return folders;
    };
    for (const Case &c : cases) {
        InvoiceTree t;
        const auto original = entries(t.tree.root());
        const Result r =
            run_cli({"rename", "--rule", "CUSTOM=D", "--save-dir", t.tree.path(c.save_dir), t.a},
                    t.scratch);
        EXPECT_EQ(r.status, 0) << c.save_dir << r.err;
        auto expected = original;
        std::string folder;
        for (const auto &part : fs::path(c.holds)) {
            folder = folder.empty() ? part.string() : folder + "/" + part.string();
            expected[folder] = true;
        }
        expected[std::string(c.holds) + "/D.pdf"] = false;
        EXPECT_EQ(entries(t.tree.root()), expected) << c.save_dir;
        EXPECT_EQ(read_file(t.tree.path(std::string(c.holds) + "/D.pdf")), read_file(t.a));
        const Result undo = run_cli({"undo"}, t.scratch);
        EXPECT_EQ(undo.status, 0) << c.save_dir << undo.err;
        EXPECT_EQ(entries(t.tree.root()), original) << c.save_dir << undo.out;
    }
}

TEST(CliUndoTest, UndoesInPlaceRunsAndCopyRunsAndLeavesChangedFilesAlone) {
    InvoiceTree t;
    const auto original = snapshot(t.tree.root());
    // Nothing to take back is no failure (a script may undo twice).
    const Result nothing = run_cli({"undo"}, t.scratch);
    EXPECT_EQ(nothing.status, 0);
    EXPECT_NE(nothing.err.find("没有可撤销的重命名"), std::string::npos);

    ASSERT_EQ(run_cli({"rename", "--rule", "CUSTOM=R", t.tree.path("in")}, t.scratch).status, 0);
    EXPECT_NE(snapshot(t.tree.root()), original);
    const auto renamed = snapshot(t.tree.root());
    const Result dry = run_cli({"undo", "--dry-run"}, t.scratch);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(lines(dry.out).size(), 2U);
    EXPECT_EQ(snapshot(t.tree.root()), renamed);
    const Result undo = run_cli({"undo"}, t.scratch);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(snapshot(t.tree.root()), original); // every name and every byte

    fs::create_directory(t.tree.path("out"));
    t.tree.write("out/C.pdf", "already here");
    const auto with_out = snapshot(t.tree.root());
    ASSERT_EQ(run_cli({"rename", "--rule", "CUSTOM=C", "--save-dir", t.tree.path("out"),
                       t.tree.path("in")},
                      t.scratch)
                  .status,
              0);
    EXPECT_EQ(run_cli({"undo"}, t.scratch).status, 0);
    EXPECT_EQ(snapshot(t.tree.root()), with_out); // exactly the copies are gone

    // A renamed file changed after the run stays where it is, and is reported.
    ASSERT_EQ(run_cli({"rename", "--rule", "CUSTOM=E", t.a}, t.scratch).status, 0);
    t.tree.write("in/E.pdf", "edited");
    const Result left = run_cli({"undo"}, t.scratch);
    EXPECT_EQ(left.status, 1);
    EXPECT_EQ(left.out, "left-alone\t" + t.tree.path("in/E.pdf") + "\t" + t.a + "\t文件已被修改\n");
    EXPECT_EQ(read_file(t.tree.path("in/E.pdf")), "edited");
}

// Undo from the command line after the mishaps of real offices: the originals deleted after a
// copy run, a link left under the old name. Nothing is deleted or moved; the reason is given.
TEST(CliUndoTest, MishapsAreLeftAloneWithTheirReason) {
    struct Case {
        const char *what;
        bool copy;
        std::function<void(InvoiceTree &, const std::string &result)> mishap;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"originals deleted after a copy run", true,
         [](InvoiceTree &t, const std::string &) { fs::remove(t.a); }, "原文件已不存在"},
        {"a link under the old name", false,
         [](InvoiceTree &t, const std::string &result) { fs::create_symlink(result, t.a); },
         "原文件名已被占用"},
    };
    for (const Case &c : cases) {
        InvoiceTree t;
        std::vector<std::string> args = {"rename", "--rule", "CUSTOM=M"};
        if (c.copy)
            args.insert(args.end(), {"--save-dir", t.tree.path("out")});
        args.push_back(t.a);
        ASSERT_EQ(run_cli(args, t.scratch).status, 0) << c.what;
        const std::string result = c.copy ? t.tree.path("out/M.pdf") : t.tree.path("in/M.pdf");
        const std::string bytes = read_file(result);
        c.mishap(t, result);
        const auto before = snapshot(t.tree.root());
        for (const char *dry : {"--dry-run", ""}) {
            std::vector<std::string> undo = {"undo"};
            if (*dry)
                undo.push_back(dry);
            const Result r = run_cli(undo, t.scratch);
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(r.out, "left-alone\t" + result + "\t" + t.a + "\t" + c.reason + "\n")
                << c.what;
        }
        EXPECT_EQ(snapshot(t.tree.root()), before) << c.what;
        EXPECT_EQ(read_file(result), bytes) << c.what;
    }
}

// The folder a run's files are in, moved away after the run (to tidy up, by another window) and
// brought back: undo leaves every file alone with the reason, keeps the run (exit 1), and takes
// it back whole once the folder is back. Copies as renames.
TEST(CliUndoTest, AFolderMovedAwayIsUndoneOnceItIsBack) {
    struct Case {
        const char *what;
        bool copy;
        const char *reason;
    };
    const Case cases[] = {
        {"the save folder of a copy run", true, "保存目录已不存在"},
        {"the folder of a rename run", false, "文件已不存在"},
    };
    for (const Case &c : cases) {
        InvoiceTree t;
        const auto original = snapshot(t.tree.root());
        std::vector<std::string> args = {"rename", "--rule", "CUSTOM=M"};
        if (c.copy)
            args.insert(args.end(), {"--save-dir", t.tree.path("out")});
        args.push_back(t.tree.path("in"));
        ASSERT_EQ(run_cli(args, t.scratch).status, 0) << c.what;
        const std::string folder = t.tree.path(c.copy ? "out" : "in");
        const std::string away = t.tree.path("moved away");
        fs::rename(folder, away);
        const auto moved = snapshot(t.tree.root());
        for (const char *dry : {"--dry-run", ""}) {
            std::vector<std::string> undo = {"undo"};
            if (*dry)
                undo.push_back(dry);
            const Result r = run_cli(undo, t.scratch);
            EXPECT_EQ(r.status, 1) << c.what << dry;
            const auto said = lines(r.out);
            EXPECT_EQ(said.size(), 2u) << c.what << dry << r.out;
            for (const std::string &line : said) {
                EXPECT_EQ(line.rfind("left-alone\t", 0), 0u) << c.what << dry << line;
                EXPECT_TRUE(line.ends_with(std::string("\t") + c.reason)) << c.what << line;
            }
            EXPECT_EQ(snapshot(t.tree.root()), moved) << c.what << dry;
        }
        fs::rename(away, folder);
        const Result back = run_cli({"undo"}, t.scratch);
        EXPECT_EQ(back.status, 0) << c.what << back.err;
        EXPECT_EQ(snapshot(t.tree.root()), original) << c.what << back.out;
    }
}

// While another run or undo holds the journal, rename and undo are refused before they touch
// anything, with a message that says so.
TEST(CliUndoTest, BusyJournalRefusesRunAndUndo) {
    InvoiceTree t;
    ASSERT_EQ(run_cli({"rename", "--rule", "CUSTOM=F", t.a}, t.scratch).status, 0);
    const auto before = snapshot(t.tree.root());
    const rename_engine::JournalLock held(t.scratch.path("data") +
                                          "/zazirov/invoice_renamer/rename-journal.jsonl");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"rename", "--rule", "CUSTOM=G", t.tree.path("in")},
          std::vector<std::string>{"undo"}, std::vector<std::string>{"undo", "--dry-run"}}) {
        const Result r = run_cli(args, t.scratch);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("另一个重命名或撤销正在进行，请稍后再试"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(t.tree.root()), before);
    }
}

} // namespace

namespace {

// A dry run's lines marked 重复发票 and the count its summary gives.
std::pair<int, std::string> marked_and_summary(const Result &r) {
    int marked = 0;
    for (const std::string &line : lines(r.out))
        marked += line.find("重复发票") != std::string::npos;
    return {marked, r.err};
}

} // namespace

// The duplicate count is the number of lines marked, the same every time; a duplicate the run
// leaves alone (already at its name) is not marked.
TEST(CliRenameTest, DuplicatesMarkedAndCountedAlike) {
    TempTree scratch, tree;
    for (const char *name : {"a.pdf", "b.pdf", "c.pdf"})
        fs::copy_file(sample_pdf("digital-normal-shenzhen-huichailv.pdf"), tree.path(name));
    fs::copy_file(sample_pdf("old-normal-chengdu-ebyte.pdf"), tree.path("d.pdf"));
    const std::vector<std::string> args = {"rename", "--dry-run", "--rule", "发票号码",
                                           tree.root().string()};
    // Three files of one invoice: the invoice and two surplus copies, which are what is marked
    // and counted, alike in the lines, the summary and the counts of the list.
    for (int i = 0; i < 3; ++i) {
        const auto [marked, summary] = marked_and_summary(run_cli(args, scratch));
        EXPECT_EQ(marked, 2);
        EXPECT_NE(summary.find("重复发票 2 个"), std::string::npos) << summary;
        EXPECT_NE(summary.find("共 4 个文件，2 张发票，价税合计 2,510.55 元；2 个重复副本"),
                  std::string::npos)
            << summary;
    }
    // A copy run by default copies one file of each invoice and says so of the copies left.
    const std::string out = scratch.path("out");
    const Result copied =
        run_cli({"rename", "--rule", "发票号码", "--save-dir", out, tree.root().string()}, scratch);
    EXPECT_EQ(copied.status, 0) << copied.err;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(out))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"24957000000018626539.pdf", "45396126.pdf"}));
    int left = 0;
    for (const std::string &line : lines(copied.out))
        left += line.rfind("skipped\t", 0) == 0 && line.find("重复发票") != std::string::npos;
    EXPECT_EQ(left, 2) << copied.out;
    EXPECT_NE(copied.err.find("（其中 2 个重复副本不复制）"), std::string::npos) << copied.err;
    // Into a subfolder 重复发票: a copy of other bytes (another download of the invoice), as
    // byte-identical ones are never copied twice.
    std::string other = read_file(tree.path("a.pdf")) + "\n";
    tree.write("e.pdf", other);
    const std::string aside = scratch.path("aside");
    ASSERT_EQ(run_cli({"rename", "--rule", "发票号码", "--save-dir", aside, "--copies", "folder",
                       tree.root().string()},
                      scratch)
                  .status,
              0);
    EXPECT_EQ(std::distance(fs::directory_iterator(aside + "/重复发票"), fs::directory_iterator()),
              1);
    // Undo takes the subfolder back with the copies.
    ASSERT_EQ(run_cli({"undo"}, scratch).status, 0);
    EXPECT_FALSE(fs::exists(aside + "/重复发票"));
}

// The dry run's summary counts as the run's does; a parser's message names its file.
TEST(CliRenameTest, DryRunSummaryCountsLikeTheRunAndDiagnosticsNameTheirFile) {
    TempTree scratch, tree;
    fs::copy_file(sample_pdf("old-normal-chengdu-ebyte.pdf"), tree.path("a.pdf"));
    const std::string junk = tree.write("junk.pdf", "not a pdf at all");
    const Result dry =
        run_cli({"rename", "--dry-run", "--rule", "发票号码", tree.root().string()}, scratch);
    EXPECT_NE(dry.err.find("将重命名 1 个文件，其中 0 个名称加序号；未识别 1 个，失败 0 个"),
              std::string::npos)
        << dry.err;
    for (const std::string &line : lines(dry.err))
        if (line.find("[PDF]") != std::string::npos) {
            EXPECT_EQ(line.rfind(junk + ": ", 0), 0u) << line;
        }
    const Result run = run_cli({"rename", "--rule", "发票号码", tree.root().string()}, scratch);
    EXPECT_NE(run.err.find("成功 1 个，未识别 1 个，失败 0 个"), std::string::npos) << run.err;
}

// `fields` on a missing or unsupported file: an error line naming it, no record, status 1;
// the export lists only invoice files, with the dry run's names, counters and statuses.
TEST(CliFieldsTest, MissingOrUnsupportedFilesAreErrorsAndTheExportFollowsTheDryRun) {
    TempTree scratch, tree;
    const std::string a = tree.path("a.pdf"), b = tree.path("b.pdf");
    fs::copy_file(sample_pdf("digital-normal-shenzhen-huichailv.pdf"), a);
    fs::copy_file(sample_pdf("digital-normal-shenzhen-huichailv.pdf"), b);
    const std::string notes = tree.write("notes.txt", "not an invoice");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *error;
    } cases[] = {
        {{"fields", tree.path("missing.pdf")}, 1, "文件不存在: "},
        {{"fields", notes}, 1, "不支持的文件格式: "},
        {{"fields", a, notes}, 1, "不支持的文件格式: "},
        {{"fields", a}, 0, nullptr},
        // XML that is no invoice stays unsupported, as before XML invoices were read.
        {{"fields", tree.write("pom.xml", "<project><modelVersion>4</modelVersion></project>")},
         1,
         "不支持的文件格式: "},
    };
    for (const auto &c : cases) {
        const Result r = run_cli(c.args, scratch);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(lines(r.out).size(), c.args[1] == a ? 1u : 0u) << c.args.back();
        if (c.error) {
            EXPECT_NE(r.err.find(std::string(c.error) + c.args.back()), std::string::npos) << r.err;
        }
    }

    const std::string csv = scratch.path("list.csv");
    const Result r = run_cli(
        {"fields", "--format", "csv", "-o", csv, "--rule", "发票号码", a, notes, b}, scratch);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("不支持的文件格式: " + notes), std::string::npos) << r.err;
    const Result dry = run_cli({"rename", "--dry-run", "--rule", "发票号码", a, b}, scratch);
    const auto planned = lines(dry.out);
    ASSERT_EQ(planned.size(), 2u);
    const std::string text = read_file(csv);
    // The first file is the invoice, the second its surplus copy, which also had to take a
    // counter: both its statuses are listed.
    for (std::size_t i = 0; i < planned.size(); ++i) {
        // status, path, new name, notes: the row of that path has that name.
        const std::string &line = planned[i];
        const auto name_start = line.find('\t', line.find('\t') + 1) + 1;
        const std::string name = line.substr(name_start, line.find('\t', name_start) - name_start);
        EXPECT_NE(text.find("," + name + (i == 0 ? ",待处理," : ",重复发票；名称冲突,")),
                  std::string::npos)
            << name << "\n"
            << text;
    }
    EXPECT_EQ(text.find("notes.txt"), std::string::npos);
}

// A 数电 invoice's XML: one JSON line with its fields, its kind, lines and the data file named;
// beside the PDF of the same invoice, rename --keep-one with a save folder copies the PDF only.
TEST(CliFieldsTest, XmlInvoicesAndOneFilePerInvoice) {
    TempTree scratch, tree;
    const std::string xml = tree.write(
        "in/车票.xml",
        "<EInvoice><Header><EIid>25329166851000825796</EIid><InherentLabel>"
        "<GeneralOrSpecialVAT><LabelCode>02</LabelCode></GeneralOrSpecialVAT></InherentLabel>"
        "</Header><EInvoiceData><BasicInformation><TotalTax-includedAmount>14.00"
        "</TotalTax-includedAmount></BasicInformation><IssuItemInformation><ItemName>*运输服务*"
        "客运服务费</ItemName><Amount>12.84</Amount><TaxRate>0.09</TaxRate><ComTaxAm>1.16"
        "</ComTaxAm></IssuItemInformation></EInvoiceData><TaxSupervisionInfo><IssueTime>"
        "2025-12-26 14:51:06</IssueTime></TaxSupervisionInfo></EInvoice>");
    const Result r = run_cli({"fields", xml}, scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lines(r.out).size(), 1u);
    for (const char *part :
         {"\"invoice_number\":\"25329166851000825796\"", "\"invoice_date\":\"2025-12-26\"",
          "\"total_amount\":\"14.00\"", "\"invoice_kind\":\"数电发票（普通发票）\"",
          "\"data_file\":\"数据文件\"", "\"tax_rate\":\"9%\""})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;

    const std::string pdf = tree.path("in/车票.pdf");
    fs::copy_file(sample_pdf("railway-wuxidong-suzhoubei.pdf"), pdf);
    const Result kept = run_cli({"rename", "--rule", "发票号码", "--save-dir", tree.path("out"),
                                 "--keep-one", tree.path("in")},
                                scratch);
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.out.find("同一发票的其他格式，已保留 车票.pdf"), std::string::npos) << kept.out;
    EXPECT_TRUE(fs::exists(tree.path("out/25329166851000825796.pdf")));
    EXPECT_FALSE(fs::exists(tree.path("out/25329166851000825796.xml")));
}

// One file reached by several spellings of its path (beside its folder, with "." and "..",
// through a link to its folder, twice) was planned once per spelling: the dry run promised
// three renames to one name and 文件已不存在 for the others, the run failed those, and the
// export listed the invoice as its own duplicate. Each file is one line and one row.
TEST(CliRenameTest, AFileGivenUnderSeveralSpellingsIsOneFile) {
    InvoiceTree t;
    const std::string in = t.tree.path("in");
    const std::string link = t.tree.path("link");
    fs::create_directory_symlink(t.tree.path("in/sub"), link);
    const std::vector<std::string> spellings = {
        in, t.a, in + "/./sub/../first invoice.pdf", link + "/second.pdf", t.b, t.a};
    std::vector<std::string> dry = {"rename", "--dry-run", "--rule", "发票号码"};
    dry.insert(dry.end(), spellings.begin(), spellings.end());
    const Result planned = run_cli(dry, t.scratch);
    EXPECT_EQ(planned.status, 0) << planned.out << planned.err;
    EXPECT_EQ(lines(planned.out).size(), 2U) << planned.out;
    EXPECT_EQ(planned.out.find("重复发票"), std::string::npos) << planned.out;
    EXPECT_NE(planned.err.find("将重命名 2 个文件，其中 0 个名称加序号；未识别 0 个，失败 0 个\n"),
              std::string::npos)
        << planned.err;

    const std::string csv = t.scratch.path("list.csv");
    std::vector<std::string> fields = {"fields", "--format", "csv", "-o", csv};
    fields.insert(fields.end(), spellings.begin() + 1, spellings.end());
    EXPECT_EQ(run_cli(fields, t.scratch).status, 0);
    EXPECT_EQ(lines(read_file(csv)).size(), 3U) << read_file(csv); // the heading and two rows
    EXPECT_EQ(read_file(csv).find("重复发票"), std::string::npos) << read_file(csv);

    std::vector<std::string> run = {"rename", "--rule", "发票号码"};
    run.insert(run.end(), spellings.begin(), spellings.end());
    const Result done = run_cli(run, t.scratch);
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    EXPECT_NE(done.err.find("成功 2 个，未识别 0 个，失败 0 个\n"), std::string::npos) << done.err;
}

// `fields --explain` and `text` on a missing or unsupported file printed an empty record
// ("checks: all passed") or nothing, with status 0; on a picture, its failed checks were left
// out ("checks: all passed" beside four in `fields`) and it was said to be an OFD package.
TEST(CliFieldsTest, ExplainAndTextRefuseWhatIsNoInvoiceAndShowAPicturesChecks) {
    TempTree scratch, tree;
    const std::string notes = tree.write("notes.txt", "not an invoice");
    const std::string missing = tree.path("missing.pdf");
    const struct {
        std::vector<std::string> args;
        const char *error;
    } refusals[] = {
        {{"fields", "--explain", missing}, "文件不存在: "},
        {{"fields", "--explain", notes}, "不支持的文件格式: "},
        {{"text", missing}, "文件不存在: "},
        {{"text", notes}, "不支持的文件格式: "},
    };
    for (const auto &c : refusals) {
        const Result r = run_cli(c.args, scratch);
        EXPECT_EQ(r.status, 1) << c.args.front() << " " << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_NE(r.err.find(std::string(c.error) + c.args.back()), std::string::npos) << r.err;
    }

    const std::string photo = std::string(INVOICE_TEST_DATA) + "/images/exif-6.jpg";
    const Result record = run_cli({"fields", photo}, scratch);
    const auto from = record.out.find("\"checks\":");
    ASSERT_NE(from, std::string::npos) << record.out;
    const auto start = from + std::string("\"checks\":").size();
    const std::string checks = record.out.substr(start, record.out.find(']', start) + 1 - start);
    const Result explained = run_cli({"fields", "--explain", photo}, scratch);
    EXPECT_EQ(explained.status, 0) << explained.err;
    EXPECT_NE(explained.out.find("  checks: " + (checks == "[]" ? "all passed" : checks) + "\n"),
              std::string::npos)
        << explained.out << "\n"
        << record.out;
    EXPECT_EQ(explained.out.find("OFD"), std::string::npos) << explained.out;
}

// The command line's list said 待处理 with no word for a photo whose fields the recogniser
// doubts (the window's list says 识别可能有误 and why), and 已是目标名称, 文件名已符合规则 for
// every file when no rule was given (the window's says 未选择规则). The dry run names the doubt.
TEST(CliFieldsTest, TheExportSaysWhatTheWindowsListSays) {
    TempTree scratch;
    const std::string photo = std::string(INVOICE_TEST_DATA) + "/images/exif-6.jpg";
    const std::string pdf = sample_pdf("old-normal-chengdu-ebyte.pdf");
    const bool doubted =
        run_cli({"fields", photo}, scratch).out.find("\"doubtful\":true") != std::string::npos;

    const std::string ruled = scratch.path("ruled.csv");
    ASSERT_EQ(
        run_cli({"fields", "--format", "csv", "-o", ruled, "--rule", "开票人", photo}, scratch)
            .status,
        0);
    const std::string text = read_file(ruled);
    if (doubted) {
        EXPECT_NE(text.find("exif-6.jpg,吴学会.jpg,识别可能有误"), std::string::npos) << text;
        EXPECT_NE(text.find(",识别可能有误："), std::string::npos) << text;
        const Result dry = run_cli({"rename", "--dry-run", "--rule", "开票人", photo}, scratch);
        EXPECT_NE(dry.out.find("\t识别可能有误："), std::string::npos) << dry.out;
    } else {
        EXPECT_NE(text.find("exif-6.jpg,吴学会.jpg,待处理"), std::string::npos) << text;
    }

    const std::string bare = scratch.path("bare.csv");
    ASSERT_EQ(run_cli({"fields", "--format", "csv", "-o", bare, pdf}, scratch).status, 0);
    const std::string unruled = read_file(bare);
    EXPECT_NE(unruled.find("old-normal-chengdu-ebyte.pdf,,未选择规则,"), std::string::npos)
        << unruled;
    EXPECT_EQ(unruled.find("已是目标名称"), std::string::npos) << unruled;
}

// `fields` on a folder said 不支持的文件格式 where `rename` lists the folder's invoices: the
// list of a folder is made as its rename is, subfolders included, other files left out.
TEST(CliFieldsTest, AFolderGivesItsInvoicesAsRenameFindsThem) {
    InvoiceTree t;
    const std::string in = t.tree.path("in");
    const Result records = run_cli({"fields", in}, t.scratch);
    EXPECT_EQ(records.status, 0) << records.err;
    EXPECT_EQ(lines(records.out).size(), 2U) << records.out;
    EXPECT_NE(records.out.find("second.pdf"), std::string::npos);
    EXPECT_EQ(records.err.find("不支持"), std::string::npos) << records.err;

    const std::string csv = t.scratch.path("list.csv");
    EXPECT_EQ(
        run_cli({"fields", "--format", "csv", "-o", csv, "--rule", "发票号码", in, t.a}, t.scratch)
            .status,
        0);
    EXPECT_EQ(lines(read_file(csv)).size(), 3U) << read_file(csv);
    const Result explained = run_cli({"fields", "--explain", in}, t.scratch);
    EXPECT_EQ(explained.status, 0) << explained.err;
    EXPECT_NE(explained.out.find("first invoice.pdf\n"), std::string::npos) << explained.out;
}

// A file that may not be read printed an empty record with status 0 (`fields`), as if it were
// an invoice with nothing on it, and was 未识别 in `rename`: it is an error with its reason,
// and a row saying so in the list.
TEST(CliFieldsTest, AFileThatMayNotBeReadIsAnErrorWithItsReason) {
    TempTree scratch, tree;
    const std::string locked = tree.path("locked.pdf");
    fs::copy_file(sample_pdf("old-normal-chengdu-ebyte.pdf"), locked);
    fs::permissions(locked, fs::perms::none);
    fs::permissions(tree.root(), fs::perms::all);
    fs::permissions(scratch.root(), fs::perms::all);
    const auto as_nobody = [&](std::vector<std::string> args) {
        args.insert(args.begin(), INVOICE_CLI_PATH);
        return test_support::run_program(args, scratch, true);
    };
    for (const std::vector<std::string> &args : {std::vector<std::string>{"fields", locked},
                                                 {"fields", "--explain", locked},
                                                 {"text", locked}}) {
        const auto r = as_nobody(args);
        EXPECT_EQ(r.status, 1) << args.front() << " " << args[1];
        EXPECT_EQ(r.out, "") << args[1];
        EXPECT_NE(r.err.find("没有读取权限: " + locked), std::string::npos) << r.err;
    }
    const auto dry = as_nobody({"rename", "--dry-run", "--rule", "发票号码", locked});
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.out, "error\t" + locked + "\t\t没有读取权限\n");
    const std::string csv = scratch.path("list.csv");
    EXPECT_EQ(as_nobody({"fields", "--format", "csv", "-o", csv, locked}).status, 0);
    EXPECT_NE(read_file(csv).find("locked.pdf,locked.pdf,没有读取权限,"), std::string::npos)
        << read_file(csv);
}

namespace {

// A value corrected on the command line names the file, is marked 手动修改, is kept for the
// file's content (private to the user) so that the next run and a renamed file show it again,
// and an empty value takes it back. A dry run uses it without keeping it.
TEST(CliCorrectionsTest, SetIsAppliedKeptByContentAndTakenBack) {
    TempTree scratch, tree;
    const std::string a = tree.path("a.pdf");
    fs::copy_file(sample_pdf("digital-normal-shenzhen-pingan-person-a.pdf"), a);
    const std::string store = scratch.path("data/zazirov/invoice_renamer/corrections.json");

    const Result dry = run_cli(
        {"rename", "--dry-run", "--rule", "销售方名称", "--set", a + ":销售方名称=平安财险", a},
        scratch);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "pending\t" + a + "\t平安财险.pdf\t手动修改：销售方名称\n");
    EXPECT_FALSE(fs::exists(store));

    const Result run = run_cli({"rename", "--rule", "SELLER_NAME", "--rule", "购买方名称", "--set",
                                a + ":seller_name=平安财险", a},
                               scratch);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string renamed = tree.path("平安财险_丁俊卿.pdf");
    ASSERT_TRUE(fs::exists(renamed)) << run.out;
    EXPECT_EQ(fs::status(store).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Kept for the content: the renamed file, and a copy of it elsewhere, read again.
    const std::string copy = tree.path("elsewhere.pdf");
    fs::copy_file(renamed, copy);
    const Result fields = run_cli({"fields", copy}, scratch);
    EXPECT_NE(fields.out.find("\"seller_name\":\"平安财险\""), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("\"edited\":[\"销售方名称\"]"), std::string::npos) << fields.out;
    const std::string csv = scratch.path("list.csv");
    ASSERT_EQ(
        run_cli({"fields", "--format", "csv", "-o", csv, "--rule", "销售方名称", copy}, scratch)
            .status,
        0);
    EXPECT_NE(read_file(csv).find(",手动修改,"), std::string::npos) << read_file(csv);
    EXPECT_NE(read_file(csv).find("手动修改：销售方名称"), std::string::npos) << read_file(csv);

    // An empty value gives the value read back.
    ASSERT_EQ(run_cli({"fields", "--set", copy + ":销售方名称=", copy}, scratch).status, 0);
    const Result back = run_cli({"fields", renamed}, scratch);
    EXPECT_NE(back.out.find("\"seller_name\":\"中国平安财产保险股份有限公司深圳分公司\""),
              std::string::npos)
        << back.out;
    EXPECT_EQ(back.out.find("edited"), std::string::npos) << back.out;

    // What is not a correction: exit 2 for a malformed one, 1 for a missing file.
    const struct {
        std::string set;
        int status;
        const char *says;
    } bad[] = {
        {a + ":颜色=红", 2, "--set 应为"},
        {"销售方名称=x", 2, "--set 应为"},
        {tree.path("missing.pdf") + ":销售方名称=x", 1, "文件不存在: "},
    };
    for (const auto &c : bad) {
        const Result r =
            run_cli({"rename", "--rule", "发票号码", "--set", c.set, renamed}, scratch);
        EXPECT_EQ(r.status, c.status) << c.set;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.set;
    }
}

// Every message of the command line in Chinese, CLI11's own included; --help prints the usage.
TEST(CliWordsTest, MessagesAndHelpInChinese) {
    TempTree scratch;
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{}, "缺少子命令"},
        {{"rename"}, "缺少参数 PATH"},
        {{"rename", "--rule"}, "--rule 缺少取值"},
        {{"rename", "--bogus", "x"}, "无法识别的参数：--bogus"},
        {{"fields", "--format", "pdf", "-o", "x", "a"},
         "--format 的取值“pdf”无效，可选：csv、xlsx"},
        {{"fields", "--format", "csv", "a"}, "--format 需要与 --output 一同使用"},
        {{"rename", "--rule", "NO_SUCH", "a"}, "未知的命名规则: NO_SUCH"},
        {{"rename", "a"}, "未用 --rule 选择命名规则"},
    };
    for (const auto &c : cases) {
        const Result r = run_cli(c.args, scratch);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // No English sentence of CLI11's is left.
        for (const char *english : {"required", "expected", "Run with", "not in", "requires"})
            EXPECT_EQ(r.err.find(english), std::string::npos) << r.err;
    }
    for (const std::vector<std::string> &help :
         {std::vector<std::string>{"--help"}, {"rename", "--help"}, {"undo", "-h"}}) {
        const Result r = run_cli(help, scratch);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("用法:"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("显示帮助并退出"), std::string::npos) << r.out;
        for (const char *english : {"Usage", "Options", "Print this help", "Subcommands"})
            EXPECT_EQ(r.out.find(english), std::string::npos) << r.out;
    }
    // Nothing to undo is no failure.
    const Result undo = run_cli({"undo"}, scratch);
    EXPECT_EQ(undo.status, 0);
    EXPECT_EQ(undo.err, "没有可撤销的重命名\n");
}

} // namespace

// The journal between real processes: a run and an undo at once, two runs at once on a full
// journal, and runs and undos killed at random moments. Each is repeated, so that a race that
// is still there shows.
#include "child_process.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using test_support::Program;
using test_support::ProgramResult;
using test_support::read_file;
using test_support::TempTree;

const std::string BUSY = "另一个重命名或撤销正在进行，请稍后再试";
const std::string NOTHING = "没有可撤销的重命名";

// What makes a file itself: where it is, which inode, what it holds.
std::map<std::string, std::pair<ino_t, std::string>> files_of(const std::string &folder) {
    std::map<std::string, std::pair<ino_t, std::string>> files;
    for (const auto &e : fs::directory_iterator(folder)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        files[e.path().filename().string()] = {st.st_ino, read_file(e.path().string())};
    }
    return files;
}

// `count` invoices in `folder`, each a real invoice with a byte of its own at the end, and
// `padding` spaces after it (a large file takes long to copy).
void fill(const TempTree &t, const std::string &folder, int count, std::size_t padding = 0) {
    const std::string invoice = read_file(std::string(INVOICE_TEST_DATA) +
                                          "/samples/pdf/digital-normal-shenzhen-huichailv.pdf");
    fs::create_directories(t.path(folder));
    for (int i = 0; i < count; ++i)
        std::ofstream(t.path(folder + "/f" + std::to_string(i) + ".pdf"), std::ios::binary)
            << invoice << "%" << i << "\n"
            << std::string(padding, ' ');
}

std::string journal_of(const TempTree &scratch) {
    return scratch.path("data/zazirov/invoice_renamer/rename-journal.jsonl");
}

void wait_for(const std::string &path) {
    for (int i = 0; i < 60000 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Until the journal at `path` records an operation: the run is renaming.
void wait_for_operation(const std::string &path) {
    for (int i = 0; i < 60000 && read_file(path).find(R"("type":"op")") == std::string::npos &&
                    read_file(path).find(R"("op":")") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Undo until nothing is left or nothing more can be done; false when something is left alone
// for a reason other than `allowed` (a copy that is not known to be the run's own may stay).
bool undo_everything(const TempTree &scratch, const std::string &allowed = {}) {
    std::string last;
    for (int i = 0; i < 50; ++i) {
        const ProgramResult r = test_support::run_program({INVOICE_CLI_PATH, "undo"}, scratch);
        if (r.err.find(NOTHING) != std::string::npos)
            return true;
        if (r.status == 0)
            continue;
        std::size_t lines = 0, allowed_lines = 0;
        for (std::size_t at = r.out.find("left-alone"); at != std::string::npos;
             at = r.out.find("left-alone", at + 1)) {
            ++lines;
            const std::size_t end = r.out.find('\n', at);
            allowed_lines +=
                !allowed.empty() && r.out.substr(at, end - at).find(allowed) != std::string::npos;
        }
        if (lines == 0 || allowed_lines != lines) {
            ADD_FAILURE() << r.out << r.err;
            return false;
        }
        if (r.out == last)
            return true; // only what may stay is left
        last = r.out;
    }
    return false;
}

// An undo started while a run copies or renames: it is refused, or it waits its turn; never
// does it take back half a run while the run goes on. In the end every file is back, itself,
// and no copy is left.
TEST(JournalProcessTest, RunAndUndoAtOnce) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 4; ++trial) {
        const bool copy = trial % 2 == 0;
        TempTree scratch, tree;
        fill(tree, "in", 20, copy ? 256 << 10 : 0);
        const auto before = files_of(tree.path("in"));
        std::vector<std::string> args = {INVOICE_CLI_PATH, "rename", "--rule", "CUSTOM=R"};
        if (copy)
            args.insert(args.end(), {"--save-dir", tree.path("out")});
        args.push_back(tree.path("in"));
        Program run(args, scratch, "run");
        wait_for_operation(journal_of(scratch));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
        const ProgramResult undo = Program({INVOICE_CLI_PATH, "undo"}, scratch, "undo").wait();
        const ProgramResult renamed = run.wait();
        EXPECT_EQ(renamed.status, 0) << renamed.err;
        EXPECT_EQ(renamed.err.find("Success"), std::string::npos);
        if (undo.status != 0) {
            EXPECT_NE(undo.err.find(BUSY), std::string::npos) << undo.err;
        }
        ASSERT_TRUE(undo_everything(scratch)) << "trial " << trial;
        EXPECT_EQ(files_of(tree.path("in")), before) << "trial " << trial;
        if (copy && fs::exists(tree.path("out"))) {
            EXPECT_TRUE(fs::is_empty(tree.path("out"))) << "trial " << trial;
        }
    }
}

// A journal already holding its 20 runs, and two runs started together: each either runs whole
// and can be taken back, or is refused before touching anything; no run's records vanish.
TEST(JournalProcessTest, TwoRunsOnAFullJournal) {
    for (int trial = 0; trial < 6; ++trial) {
        TempTree scratch, tree;
        fs::create_directories(fs::path(journal_of(scratch)).parent_path());
        {
            std::ofstream out(journal_of(scratch), std::ios::binary);
            const std::string padding(1000, 'p');
            for (int r = 0; r < 20; ++r) {
                out << R"({"type":"run","run":"old-)" << r << R"(","mode":"rename"})" << '\n';
                for (int i = 1; i <= 270; ++i)
                    out << R"({"type":"op","run":"old-)" << r << R"(","seq":)" << i
                        << R"(,"op":"rename","old":"/nowhere/a.pdf","new":"/nowhere/)" << padding
                        << R"(.pdf","size":1,"mtime":1})" << '\n';
            }
        }
        fs::permissions(journal_of(scratch), fs::perms::owner_read | fs::perms::owner_write);
        fill(tree, "one", 3);
        fill(tree, "two", 3);
        const auto one = files_of(tree.path("one"));
        const auto two = files_of(tree.path("two"));
        Program a({INVOICE_CLI_PATH, "rename", "--rule", "CUSTOM=A", tree.path("one")}, scratch,
                  "a");
        Program b({INVOICE_CLI_PATH, "rename", "--rule", "CUSTOM=B", tree.path("two")}, scratch,
                  "b");
        const ProgramResult ra = a.wait();
        const ProgramResult rb = b.wait();
        int ran = 0;
        for (const auto *r : {&ra, &rb}) {
            EXPECT_EQ(r->err.find("Success"), std::string::npos) << r->err;
            if (r->status == 0)
                ++ran;
            else
                EXPECT_NE(r->err.find(BUSY), std::string::npos) << r->err;
        }
        EXPECT_GE(ran, 1);
        if (ra.status != 0) {
            EXPECT_EQ(files_of(tree.path("one")), one);
        }
        if (rb.status != 0) {
            EXPECT_EQ(files_of(tree.path("two")), two);
        }
        // Both runs' records are there: undoing them brings every file back.
        for (int i = 0; i < ran; ++i) {
            const ProgramResult r = test_support::run_program({INVOICE_CLI_PATH, "undo"}, scratch);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        EXPECT_EQ(files_of(tree.path("one")), one) << "trial " << trial;
        EXPECT_EQ(files_of(tree.path("two")), two) << "trial " << trial;
        EXPECT_EQ(fs::status(journal_of(scratch)).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

// Runs and undos killed at random moments: once undo has taken back all it can, every original
// is where it was, the same file with the same bytes, and no copy is left with content.
TEST(JournalProcessTest, KilledAtRandomMomentsLoseNothing) {
    std::mt19937 random(11);
    for (int trial = 0; trial < 10; ++trial) {
        const bool copy = trial % 2 == 1;
        TempTree scratch, tree;
        fill(tree, "in", 20);
        const auto before = files_of(tree.path("in"));
        std::vector<std::string> args = {INVOICE_CLI_PATH, "rename", "--rule", "CUSTOM=K"};
        if (copy)
            args.insert(args.end(), {"--save-dir", tree.path("out")});
        args.push_back(tree.path("in"));
        {
            Program run(args, scratch, "run");
            wait_for(journal_of(scratch));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
            ::kill(run.pid(), SIGKILL);
        }
        if (random() % 2) {
            Program undo({INVOICE_CLI_PATH, "undo"}, scratch, "undo");
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
            ::kill(undo.pid(), SIGKILL);
        }
        ASSERT_TRUE(undo_everything(scratch, "无法确认是本次复制的文件")) << "trial " << trial;
        EXPECT_EQ(files_of(tree.path("in")), before) << "trial " << trial;
        if (copy && fs::exists(tree.path("out"))) {
            for (const auto &[name, file] : files_of(tree.path("out")))
                EXPECT_EQ(file.second, "") << "trial " << trial << ' ' << name;
        }
    }
}

} // namespace

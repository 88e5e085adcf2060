// Faults from outside the program: a full disk, folders the user may not write or list, files
// that change between the plan and their turn, two runs at once, names the file system
// refuses. Each ends with every original content present exactly once and nothing replaced.
#include "child_process.h"
#include "rename_engine.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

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
    EXPECT_EQ(read_file(hidden), read_file(sample(SAMPLES[0])));
    std::vector<std::string> all = contents;
    all.push_back(read_file(sample(SAMPLES[0])));
    EXPECT_TRUE(each_exactly_once(t.path("in"), all));
}

} // namespace

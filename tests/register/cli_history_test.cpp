// The register as the command line meets it: runs that mark and skip what was filed, history,
// undo, a damaged register.
#include "child_process.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using test_support::ProgramResult;
using test_support::read_file;
using test_support::TempTree;

const std::string SAMPLES = std::string(INVOICE_TEST_DATA) + "/samples/";

ProgramResult cli(const TempTree &t, std::vector<std::string> args) {
    args.insert(args.begin(), INVOICE_CLI_PATH);
    return test_support::run_program(args, t);
}

void put(const TempTree &t, const char *sample, const std::string &name) {
    fs::create_directories(fs::path(t.path(name)).parent_path());
    fs::copy_file(SAMPLES + sample, t.path(name));
}

// The lines of the output whose first field is `status`.
std::vector<std::string> lines_with(const std::string &out, const std::string &status) {
    std::vector<std::string> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(status + "\t", 0) == 0)
            found.push_back(line);
    return found;
}

std::string register_path(const TempTree &t) {
    return t.path("data/zazirov/invoice_renamer/filing-register.sqlite3");
}

// Copied once, then listed again under other names: the dry run marks and counts them, and
// --skip-filed leaves them out of the run; history lists, filters and exports what was filed;
// undo takes the filings out again.
TEST(CliRegister, RunMarksSkipsListsAndUndoes) {
    TempTree t;
    put(t, "pdf/old-normal-chengdu-jd.pdf", "in/a.pdf");
    put(t, "pdf/digital-normal-shenzhen-huichailv.pdf", "in/b.pdf");
    ProgramResult r =
        cli(t, {"rename", "--rule", "INVOICE_NUMBER", "--save-dir", t.path("out"), t.path("in")});
    ASSERT_EQ(r.status, 0) << r.err;

    put(t, "pdf/old-normal-chengdu-jd.pdf", "later/downloaded again.pdf");
    put(t, "pdf/digital-normal-shenzhen-huichailv.pdf", "later/其他名称.pdf");
    put(t, "pdf/old-normal-guiyang-restaurant.pdf", "later/new.pdf");
    r = cli(t, {"rename", "--rule", "SELLER_NAME", "--save-dir", t.path("out2"), "--dry-run",
                t.path("later")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto pending = lines_with(r.out, "pending");
    ASSERT_EQ(pending.size(), 3u) << r.out;
    int marked = 0;
    for (const std::string &line : pending)
        marked += line.find("已归档：") != std::string::npos &&
                  line.find(" 已复制到 " + t.path("out") + "/") != std::string::npos;
    EXPECT_EQ(marked, 2) << r.out;
    EXPECT_NE(r.err.find("其中 2 张已于之前归档"), std::string::npos) << r.err;

    r = cli(t, {"rename", "--rule", "SELLER_NAME", "--save-dir", t.path("out2"), "--skip-filed",
                t.path("later")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_with(r.out, "filed").size(), 2u) << r.out;
    EXPECT_EQ(lines_with(r.out, "success").size(), 1u) << r.out;
    EXPECT_NE(r.err.find("跳过已归档 2 张"), std::string::npos) << r.err;
    int copies = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(t.path("out2")))
        ++copies;
    EXPECT_EQ(copies, 1);

    r = cli(t, {"history"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream rows(r.out);
    int count = 0;
    for (std::string line; std::getline(rows, line);)
        ++count;
    EXPECT_EQ(count, 3) << r.out;
    EXPECT_NE(r.err.find("发票 3 张"), std::string::npos) << r.err;

    r = cli(t, {"history", "--seller", "京东", "--format", "csv", "-o", t.path("h.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = read_file(t.path("h.csv"));
    EXPECT_NE(csv.find("11221570"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("24957000000018626539"), std::string::npos) << csv;

    // Filed today: a range that ends yesterday holds nothing, one from today all.
    r = cli(t, {"history", "--to", "2000-01-01"});
    EXPECT_EQ(r.out, "");
    r = cli(t, {"history", "--from", "2000-01-01"});
    EXPECT_NE(r.err.find("发票 3 张"), std::string::npos) << r.err;
    EXPECT_EQ(cli(t, {"history", "--from", "yesterday"}).status, 2);

    r = cli(t, {"undo"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cli(t, {"history"});
    EXPECT_NE(r.err.find("发票 2 张"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("南明区"), std::string::npos) << r.out;

    r = cli(t, {"history", "--clear"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cli(t, {"history"});
    EXPECT_EQ(r.out, "");
}

// A damaged register never stops a rename: each line says why its filing was not kept, and
// the rebuild brings back what the journal holds.
TEST(CliRegister, DamagedRegisterNeverStopsARun) {
    TempTree t;
    put(t, "pdf/old-normal-chengdu-jd.pdf", "in/a.pdf");
    put(t, "ofd/zhejiang-old-style-restaurant.ofd", "in/c.ofd");
    fs::create_directories(fs::path(register_path(t)).parent_path());
    std::ofstream(register_path(t), std::ios::binary) << std::string(8192, '\x5a');

    ProgramResult r = cli(t, {"rename", "--rule", "INVOICE_NUMBER", t.path("in")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto done = lines_with(r.out, "success");
    ASSERT_EQ(done.size(), 2u) << r.out;
    for (const std::string &line : done)
        EXPECT_NE(line.find("归档记录不可用：归档记录文件已损坏"), std::string::npos) << line;
    EXPECT_TRUE(fs::exists(t.path("in/11221570.pdf")));

    r = cli(t, {"history"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("已损坏"), std::string::npos) << r.err;
    r = cli(t, {"history", "--rebuild"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("重建归档记录：2 条"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(t.path("in/11221570.pdf")), std::string::npos) << r.out;
}

} // namespace

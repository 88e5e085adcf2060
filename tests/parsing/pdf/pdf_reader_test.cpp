/*
 * Checks the page reader against PDFs drawn on the spot and against the sample invoices. The
 * fixture's tests write a file into a directory of their own, open it as a PdfDocument and compare
 * text, tables, glyph boxes or the exception with values that follow from the drawing coordinates.
 * The sample tests use read_all and same, which turn a whole file into page extracts that can be
 * compared. Damaged, locked or unloadable input has to surface as std::runtime_error, from the
 * constructor or from the page read.
 */
#include "pdf/pdf_document.h"

#include "pdf_fixture.h"
#include "text_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using invoice_parser::PageExtract;
using invoice_parser::PdfDocument;
using namespace pdf_fixture;
using Row = std::vector<std::optional<std::string>>;

const fs::path SAMPLES = fs::path(INVOICE_TEST_DATA) / "samples" / "pdf";

class PdfReader : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests apart when several run at once in separate
        // processes.
        dir_ = fs::temp_directory_path() /
               ("pdfreader_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string &name, const std::vector<Page> &pages,
                      const WriteOptions &options = {}) {
        std::string path = (dir_ / name).string();
        write_pdf(path, pages, options);
        return path;
    }
    std::string write_bytes(const std::string &name, const std::string &bytes) {
        std::string path = (dir_ / name).string();
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path dir_;
};

// A file that cannot be opened gives an empty string and no error, so callers have to check for
// that.
std::string read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A two-by-two invoice box: CJK labels in the non-embedded Song font, an amount in Helvetica.
Page invoice_grid() {
    // The rules fall at x 50, 150, 350 and y 100, 130, 160. Baselines 120 and 150 lie ten points
    // above their row's bottom rule, which puts the text inside the cells; the line at y 300 is
    // below the grid and must appear in the page text but in no table.
    Page page;
    page.grid(50, 100, {100, 200}, {30, 30});
    page.text(55, 120, "购买方");
    page.text(155, 120, "名称:甲乙科技有限公司");
    page.text(55, 150, "合计");
    page.text(155, 150, "113.00", Font::Helvetica, 9);
    page.text(50, 300, "开票人: 张三");
    return page;
}

TEST_F(PdfReader, GridWithCjkTextGivesCellsAndPageText) {
    PdfDocument doc(write("grid.pdf", {invoice_grid()}));
    ASSERT_EQ(doc.page_count(), 1);
    PageExtract page = doc.extract_page(0);
    EXPECT_EQ(page.text, "购买方 名称:甲乙科技有限公司\n合计 113.00\n开票人: 张三");
    ASSERT_EQ(page.tables.size(), 1u);
    EXPECT_EQ(page.tables[0],
              (std::vector<Row>{{"购买方", "名称:甲乙科技有限公司"}, {"合计", "113.00"}}));
}

TEST_F(PdfReader, GlyphBoxesFollowAdvanceEmAndDescent) {
    PdfDocument doc(write("boxes.pdf", {invoice_grid()}));
    auto content = doc.page_content(0);
    // Gives a copy of the first glyph with that code point. Throwing when there is none ends the
    // test instead of comparing made-up numbers.
    auto find = [&](char32_t cp) {
        for (const auto &g : content.glyphs)
            if (g.cp == cp)
                return g;
        throw std::runtime_error("glyph not found");
    };
    // Song: one em of 10 across, descent -120/1000, ideographs 1000 wide.
    auto gou = find(U'购');
    EXPECT_NEAR(gou.x0, 55, 1e-3);
    EXPECT_NEAR(gou.x1, 65, 1e-3);
    // The baseline is at 120 and the descent of 0.12 em adds 1.2, so the bottom is 121.2; the top
    // is one em of 10 higher.
    EXPECT_NEAR(gou.top, 111.2, 1e-3);
    EXPECT_NEAR(gou.bottom, 121.2, 1e-3);
    EXPECT_TRUE(gou.upright);
    // The pen moves by the PDF's width (500 for ASCII); the box of a glyph of a substituted
    // font spans the substitute's own advance, as fz_advance_glyph gives it.
    EXPECT_NEAR(find(U'甲').x0 - find(U':').x0, 5, 1e-3);
    // Helvetica carries no descriptor: the AFM descender -0.207 and its own widths.
    auto one = find(U'1');
    EXPECT_NEAR(one.x0, 155, 1e-3);
    EXPECT_NEAR(one.x1 - one.x0, 0.556 * 9, 1e-3);
    // The first "1" opens "113.00", whose baseline is 150 at size 9: the bottom is 150 + 1.863 =
    // 151.863 and the top 142.863.
    EXPECT_NEAR(one.bottom, 150 + 0.207 * 9, 1e-3);
    EXPECT_NEAR(one.bottom - one.top, 9, 1e-3);
    // The grid's six rules, each drawn once.
    EXPECT_EQ(content.segments.size(), 6u);
}

TEST_F(PdfReader, PagesWithoutTablesOrWithoutText) {
    Page text_only;
    text_only.text(50, 100, "第一行").text(50, 130, "第二行");
    Page rules_only;
    rules_only.grid(50, 100, {100, 100}, {30});
    Page blank;
    PdfDocument doc(write("mixed.pdf", {text_only, rules_only, blank}));
    ASSERT_EQ(doc.page_count(), 3);
    PageExtract first = doc.extract_page(0);
    EXPECT_EQ(first.text, "第一行\n第二行");
    EXPECT_TRUE(first.tables.empty());
    PageExtract second = doc.extract_page(1);
    EXPECT_EQ(second.text, "");
    ASSERT_EQ(second.tables.size(), 1u);
    // A ruled cell with nothing in it is an empty string, not a missing value, and a grid without
    // text still counts as a table.
    EXPECT_EQ(second.tables[0], (std::vector<Row>{{"", ""}}));
    PageExtract third = doc.extract_page(2);
    EXPECT_EQ(third.text, "");
    EXPECT_TRUE(third.tables.empty());
}

TEST_F(PdfReader, InvisibleTextIsRead) {
    Page page;
    page.text(50, 100, "隐形文字");
    // Page::text has no parameter for invisibility, so the flag is set on the run just added.
    page.texts.back().invisible = true;
    PdfDocument doc(write("invisible.pdf", {page}));
    EXPECT_EQ(doc.extract_page(0).text, "隐形文字");
}

TEST_F(PdfReader, FailingLastPageThrowsOnlyThere) {
    PdfDocument doc(write("fails.pdf", {invoice_grid(), invoice_grid(), Page::failing()}));
    // The broken slot still counts as a page and does not stop the file from opening; only reading
    // it throws. Indexes just outside the range, 3 and -1, must throw the same type.
    ASSERT_EQ(doc.page_count(), 3);
    EXPECT_FALSE(doc.extract_page(0).text.empty());
    EXPECT_FALSE(doc.extract_page(1).text.empty());
    EXPECT_THROW(doc.extract_page(2), std::runtime_error);
    EXPECT_THROW(doc.extract_page(3), std::runtime_error);
    EXPECT_THROW(doc.extract_page(-1), std::runtime_error);
}

TEST_F(PdfReader, GlyphsWithoutUnicodeRecoveredFromNameOrCmap) {
    if (unmapped_font_path().empty())
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // DejaVu Sans names Б "uni0411" and A plain "A" (found through its cmap instead); MuPDF
    // alone reports both as U+FFFD, having no ToUnicode map.
    Page page;
    page.text(50, 100, "БA", Font::Unmapped, 12);
    PdfDocument doc(write("unmapped.pdf", {page}));
    EXPECT_EQ(doc.extract_page(0).text, "БA");
}

TEST_F(PdfReader, DamagedFilesThrowWithoutCrashing) {
    // The fixed seed makes the noise the same in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char &c : noise)
        c = static_cast<char>(random());
    std::string invoice = read_bytes(SAMPLES / "old-normal-chengdu-jd.pdf");
    ASSERT_FALSE(invoice.empty());
    EXPECT_THROW(PdfDocument(write_bytes("empty.pdf", "")), std::runtime_error);
    EXPECT_THROW(PdfDocument(write_bytes("noise.pdf", noise)), std::runtime_error);
    EXPECT_THROW(PdfDocument(write_bytes("header-only.pdf", "%PDF-1.7\n")), std::runtime_error);
    EXPECT_THROW(PdfDocument((dir_ / "missing.pdf").string()), std::runtime_error);

    // A truncated file may be repaired or refused; either way, no crash and no leak.
    for (std::size_t cut : {invoice.size() / 10, invoice.size() / 2, invoice.size() - 100}) {
        // The three cuts keep a tenth, half, and all but the last 100 bytes. Only
        // std::runtime_error is swallowed; an exception of another type fails the test.
        try {
            PdfDocument doc(write_bytes("cut.pdf", invoice.substr(0, cut)));
            for (int i = 0; i < doc.page_count(); ++i) {
                // Caught per page, so the pages after a failing one are still tried.
                try {
                    doc.extract_page(i);
                } catch (const std::runtime_error &) {
                }
            }
        } catch (const std::runtime_error &) {
        }
    }
}

TEST_F(PdfReader, EncryptedFiles) {
    std::string locked = write("locked.pdf", {invoice_grid()}, {"secret", "owner"});
    try {
        PdfDocument doc(locked);
        FAIL() << "opened a file that needs a password";
    } catch (const std::runtime_error &e) {
        // The message has to mention the password, or a file refused for some other reason would
        // pass too.
        EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
    }
    // Encrypted with an owner password only: opens as viewers open it.
    PdfDocument open(write("owner.pdf", {invoice_grid()}, {"", "owner"}));
    EXPECT_EQ(open.extract_page(0).tables.size(), 1u);
}

TEST_F(PdfReader, ManyBlankPages) {
    PdfDocument doc(write("blank.pdf", std::vector<Page>(2000)));
    ASSERT_EQ(doc.page_count(), 2000);
    for (int i = 0; i < doc.page_count(); ++i) {
        PageExtract page = doc.extract_page(i);
        // ASSERT and not EXPECT: the first page that is not blank ends the loop with its index
        // instead of up to 2000 failures.
        ASSERT_TRUE(page.text.empty() && page.tables.empty()) << i;
    }
}

// Each call opens its own PdfDocument, so threads calling this at once share no document object.
// The extracts outlive the document.
std::vector<PageExtract> read_all(const fs::path &path) {
    PdfDocument doc(path.string());
    std::vector<PageExtract> pages;
    for (int i = 0; i < doc.page_count(); ++i)
        pages.push_back(doc.extract_page(i));
    return pages;
}

// The sizes are compared first because the loop indexes b by a's length.
bool same(const std::vector<PageExtract> &a, const std::vector<PageExtract> &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].text != b[i].text || a[i].tables != b[i].tables)
            return false;
    return true;
}

TEST(PdfReaderSamples, KangxiLookAlikesBecomeIdeographs) {
    auto pages = read_all(SAMPLES / "digital-special-wuxi-hotel-kangxi-a.pdf");
    ASSERT_FALSE(pages.empty());
    EXPECT_TRUE(pages[0].text.starts_with("电子发票（")) << pages[0].text.substr(0, 40);
    // The range is the whole Kangxi Radicals block, 214 code points; none may remain in the page's
    // text, as each has an ordinary ideograph that should stand in its place.
    for (char32_t radical = 0x2F00; radical <= 0x2FD5; ++radical) {
        std::string utf8;
        invoice_parser::append_utf8(utf8, radical);
        EXPECT_EQ(pages[0].text.find(utf8), std::string::npos);
    }
}

TEST(PdfReaderSamples, TwoThreadsReadAtOnce) {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(SAMPLES))
        if (entry.path().extension() == ".pdf")
            files.push_back(entry.path());
    // Directory order is unspecified; sorting makes a file's index the same from run to run.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 23u);
    // Read on one thread before the others start, so it serves as the reference and is only read
    // from then on.
    std::vector<std::vector<PageExtract>> expected;
    for (const auto &f : files)
        expected.push_back(read_all(f));
    // One counter per thread: each writes its own element only, so no lock is needed, and the
    // counts are read after both joins.
    std::vector<int> mismatches(2, 0);
    auto work = [&](int t) {
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!same(read_all(files[i]), expected[i]))
                ++mismatches[static_cast<std::size_t>(t)];
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0}));
}

} // namespace

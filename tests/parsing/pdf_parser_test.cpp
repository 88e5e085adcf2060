/*
 * Runs PDFParser on small PDFs built on the spot and checks both the text from _extract_text and
 * the fields from parse. A test lays out Page objects, using add_row for ruled rows or place_apart
 * for separated glyphs where it needs them, writes them into its own temporary directory and hands
 * the parser the path. Tests of table rows compare the lines that tagged_lines picks out of the
 * text. Tests of failures hold a CapturedDiagnostics while the parser runs and count the lines
 * reported; it has to exist before the parser call, because it works by redirecting the diagnostic
 * streams.
 */
#include "pdf_parser.h"

#include "diagnostics.h"
#include "pdf_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace invoice_parser {
namespace {

namespace fs = std::filesystem;
using pdf_fixture::Page;

// Collects the diagnostic lines of one test and restores the default streams afterwards.
class CapturedDiagnostics {
public:
    // The streams get the addresses of this object's members, which is why copying is deleted and
    // the destructor resets them before the buffers go away.
    CapturedDiagnostics() { set_diagnostic_streams(&lines_, &traces_); }
    ~CapturedDiagnostics() { set_diagnostic_streams(nullptr, nullptr); }
    CapturedDiagnostics(const CapturedDiagnostics &) = delete;
    CapturedDiagnostics &operator=(const CapturedDiagnostics &) = delete;

    // Splits a snapshot of what has been written so far, so later output does not change a result
    // already taken. Traces go to their own buffer and are not counted here.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(lines_.str());
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

private:
    std::ostringstream lines_, traces_;
};

class PdfParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name together with the fixture's address keeps directories of different tests
        // apart.
        dir_ = fs::temp_directory_path() / (std::string("pdf_parser_test_") + info->name() + "_" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the full path, ready to pass to the parser; writing the same name twice in one test
    // replaces the earlier file.
    std::string write(const std::string &name, const std::vector<Page> &pages) {
        const std::string path = (dir_ / name).string();
        pdf_fixture::write_pdf(path, pages);
        return path;
    }
    std::string write_bytes(const std::string &name, const std::string &bytes) {
        const std::string path = (dir_ / name).string();
        // Binary mode keeps the bytes exact, including an embedded NUL, and the temporary stream
        // is closed at the end of this statement, before the parser can open the file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path dir_;
};

// One ruled table row; each cell is a list of printed lines, the cell as wide as given.
struct PrintedCell {
    double width;
    std::vector<std::string> lines;
};

constexpr double FONT = 9;
constexpr double LEADING = 12;

// Draws one row as a grid of its own, starting at x = 30. The tallest cell sets the height: five
// lines give 12 * 5 + 8 = 68 points, with the last line placed at 60. Callers leave space between
// the tops of successive rows so that the grids do not touch.
void add_row(Page &page, double top, const std::vector<PrintedCell> &cells) {
    // Starting at 1 gives a row whose cells are all empty the height of one line, 20 points.
    std::size_t most = 1;
    std::vector<double> widths;
    for (const PrintedCell &c : cells) {
        most = std::max(most, c.lines.size());
        widths.push_back(c.width);
    }
    const double left = 30;
    page.grid(left, top, widths, {LEADING * static_cast<double>(most) + 8});
    double x = left;
    for (const PrintedCell &c : cells) {
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            page.text(x + 2, top + LEADING * static_cast<double>(i + 1), c.lines[i],
                      pdf_fixture::Font::Song, FONT);
        x += c.width;
    }
}

// The tagged lines of a text, in order.
std::vector<std::string> tagged_lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // rfind with position 0 can only match at the start, so a tag in the middle of a line does not
    // count.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("【", 0) == 0)
            out.push_back(line);
    return out;
}

// The tagged lines are compared as a whole list, so an extra, missing or reordered tag fails a
// case. The rows also pin how values are cleaned: a name broken over two printed lines is joined
// without a space, and 2023 12 1 becomes 2023-12-01.
TEST_F(PdfParserTest, RowsOfPrintedGridsBecomeTaggedLines) {
    struct Case {
        const char *name;
        std::vector<PrintedCell> row;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"digital grid, buyer and seller sections (rule A)",
         {{16, {"购", "买", "方", "信", "息"}},
          {250, {"名称：苏州信泰宜合信息技术有限公司", "统一社会信用代码/纳税人识别号："}},
          {16, {"销", "售", "方", "信", "息"}},
          {250, {"名称：中国石化销售股份有限公司湖北", "武汉石油分公司"}}},
         {"【购买方】苏州信泰宜合信息技术有限公司",
          "【销售方】中国石化销售股份有限公司湖北武汉石油分公司",
          "【购方名称】苏州信泰宜合信息技术有限公司",
          "【销方名称】中国石化销售股份有限公司湖北武汉石油分公司"}},
        {"digital grid, individual buyer",
         {{16, {"购", "买", "方", "信", "息"}},
          {200, {"名称：个人"}},
          {16, {"销", "售", "方", "信", "息"}},
          {200, {"名称：甲乙科技有限公司"}}},
         {"【购买方】个人", "【销售方】甲乙科技有限公司", "【购方名称】个人",
          "【销方名称】甲乙科技有限公司"}},
        {"old-style buyer box (rule B)",
         {{16, {"购", "买", "方"}},
          {300, {"名    称: 上海某某有限公司", "纳税人识别号: 91310000MA1K00000X"}},
          {120, {"密码区"}}},
         {"【购买方】上海某某有限公司", "【购方名称】上海某某有限公司"}},
        {"seller box naming a restaurant (rule C)",
         {{16, {"销", "售", "方"}},
          {300, {"名    称: 丙丁餐饮店", "纳税人识别号: 91440300MA5F00000X"}},
          {120, {"备注"}}},
         // A 备注 heading with no box beside it is no remark box.
         {"【销售方】丙丁餐饮店", "【纳税人识别号】91440300MA5F00000X", "【销方名称】丙丁餐饮店"}},
        {"total row",
         {{110, {"价税合计（大写）"}}, {200, {"壹佰壹拾叁圆整"}}, {160, {"（小写）￥113.00"}}},
         {"【价税合计金额】113.00"}},
        {"both date forms",
         {{200, {"开票日期：2024年3月5日"}}, {150, {"日期 2023 12 1"}}},
         {"【开票日期】2024-03-05", "【开票日期】2023-12-01"}},
        {"issuer after a line break",
         {{120, {"开票人：", "张三"}}, {120, {"复核：李四"}}},
         {"【开票人】张三"}},
        {"goods lines",
         {{200, {"*通信设备*手机 A1 型"}}, {200, {"*信息技术服务*技术", "服务费"}}},
         {"【商品】*通信设备*手机A1型", "【商品】*信息技术服务*技术服务费"}},
    };
    for (const Case &c : cases) {
        Page page;
        page.text(30, 40, "电子发票");
        add_row(page, 100, c.row);
        const std::string text = PDFParser()._extract_text(write("grid.pdf", {page}));
        // The page's plain text has to come first, ahead of the tagged lines.
        EXPECT_EQ(text.rfind("电子发票", 0), 0U) << c.name << "\n" << text;
        EXPECT_EQ(tagged_lines(text), c.lines) << c.name << "\n" << text;
    }
}

// The middle page has a grid but no text. It adds an empty string and still keeps its separator,
// hence two line feeds between the first and third page, and it is not reported as an error.
TEST_F(PdfParserTest, PagesWithoutTablesOrWithoutTextJoinByLineFeeds) {
    Page first;
    first.text(40, 60, "第一页");
    Page bare_grid;
    bare_grid.grid(40, 100, {100, 100}, {30, 30});
    Page third;
    third.text(40, 60, "第三页");
    CapturedDiagnostics diagnostics;
    EXPECT_EQ(PDFParser()._extract_text(write("pages.pdf", {first, bare_grid, third})),
              "第一页\n\n第三页");
    EXPECT_TRUE(diagnostics.lines().empty());
}

// Two readable pages come before the failing one, so an empty result shows that text already
// gathered is discarded rather than returned in part.
TEST_F(PdfParserTest, AFailingLastPageDropsEveryPage) {
    Page page;
    page.text(40, 60, "开票日期：2024年3月5日");
    add_row(page, 100, {{200, {"开票人：张三"}}, {100, {"x"}}});
    const std::string path = write("three.pdf", {page, page, Page::failing()});

    CapturedDiagnostics diagnostics;
    EXPECT_EQ(PDFParser()._extract_text(path), "");
    // Taken before the parse call below, so the count of one covers _extract_text alone.
    const auto lines = diagnostics.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("[PDF] MuPDF 错误: ", 0), 0U) << lines[0];

    InvoiceData only_name;
    only_name.original_filename = "three.pdf";
    EXPECT_EQ(PDFParser().parse(path), only_name);
}

TEST_F(PdfParserTest, UnreadableFilesGiveTheFileNameAndOneLine) {
    const std::vector<std::string> paths = {
        (dir_ / "missing.pdf").string(),
        write_bytes("empty.pdf", ""),
        write_bytes("noise.pdf", std::string("\x01\xff%PDF garbage\x00\x7f", 16)),
        write_bytes("cut.pdf", "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R"),
        (dir_ / "folder.pdf").string(),
#ifndef _WIN32
        (dir_ / "fifo.pdf").string(), // would block the open for ever (no FIFOs on Windows)
#endif
        (dir_ / "locked.pdf").string(),
    };
    // Indexes 4 and 5 follow the order of the list above, so a new entry belongs before neither of
    // them without changing these numbers. The locked file stays last and is reached with back(),
    // as its index differs on Windows, where the FIFO is left out.
    fs::create_directory(paths[4]);
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(paths[5].c_str(), 0600), 0);
#endif
    Page page;
    page.text(40, 60, "开票人：张三");
    pdf_fixture::write_pdf(paths.back(), {page}, {.user_password = "secret"});
    for (const std::string &path : paths) {
        // A fresh capture for each path starts the count at zero, so one file's message cannot
        // hide another's silence.
        CapturedDiagnostics diagnostics;
        InvoiceData only_name;
        only_name.original_filename = fs::path(path).filename().string();
        EXPECT_EQ(PDFParser().parse(path), only_name) << path;
        const auto lines = diagnostics.lines();
        ASSERT_EQ(lines.size(), 1U) << path;
        EXPECT_EQ(lines[0].rfind("[PDF] ", 0), 0U) << lines[0];
    }
}

// The invoice number stands in plain text outside any grid, while the other fields come from ruled
// cells. The expected values are not all verbatim: the amount loses its thousands comma, and the
// buyer's name is shortened from 有限公司 to 公司 while the seller's is kept whole.
TEST_F(PdfParserTest, ParseReadsFieldsFromTaggedLines) {
    Page page;
    page.text(30, 40, "电子发票（普通发票）  发票号码：24442000000012345678");
    add_row(page, 100,
            {{16, {"购", "买", "方", "信", "息"}},
             {230, {"名称：深圳市某某科技有限公司"}},
             {16, {"销", "售", "方", "信", "息"}},
             {230, {"名称：某某酒店管理有限公司"}}});
    add_row(page, 200, {{110, {"价税合计（大写）"}}, {160, {"（小写）￥1,060.00"}}});
    add_row(page, 260, {{200, {"开票人：张三"}}, {200, {"开票日期：2024年3月5日"}}});
    const InvoiceData data = PDFParser().parse(write("fields.pdf", {page}));
    EXPECT_EQ(data.original_filename, "fields.pdf");
    EXPECT_EQ(data.buyer_name, "深圳市某某科技公司");
    EXPECT_EQ(data.seller_name, "某某酒店管理有限公司");
    EXPECT_EQ(data.total_amount, "1060.00");
    EXPECT_EQ(data.invoice_date, "2024-03-05");
    EXPECT_EQ(data.issuer, "张三");
    EXPECT_EQ(data.invoice_number, "24442000000012345678");
}

// Text as tools that convert OFD to PDF place it: every CJK glyph on its own, its box (one em)
// ending 4 points before the next glyph, so that each CJK character is a word of its own;
// runs of ASCII characters stay runs. Returns the x after the text.
double place_apart(Page &page, double x, double y, const std::string &utf8) {
    // One em plus the 4 point gap, 13 points from glyph to glyph.
    constexpr double STEP = FONT + 4;
    std::size_t i = 0;
    while (i < utf8.size()) {
        // The lead byte gives the length of the UTF-8 sequence, so the text must be valid and i
        // must stay on a character boundary.
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            std::size_t end = i;
            while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80)
                ++end;
            page.text(x, y, utf8.substr(i, end - i), pdf_fixture::Font::Song, FONT);
            // ASCII is taken as half an em wide, 4.5 points. A label of five CJK glyphs at x = 300
            // therefore puts its number at 365, and twenty digits move x on to 455.
            x += FONT / 2 * static_cast<double>(end - i);
            i = end;
        } else {
            const std::size_t len = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            page.text(x, y, utf8.substr(i, len), pdf_fixture::Font::Song, FONT);
            x += STEP;
            i += len;
        }
    }
    return x;
}

TEST_F(PdfParserTest, GlyphsPlacedApartReadAsWords) {
    Page page;
    place_apart(page, 30, 40, "电子发票（普通发票）");
    place_apart(page, 300, 40, "发票号码：24442000000012345678");
    place_apart(page, 300, 60, "开票日期：2024年03月05日");
    // Same geometry as add_row, drawn by hand because add_row would print each line as one run: 68
    // is the height for five lines, and the 20 used further down is the height for one.
    page.grid(30, 100, {16, 230, 16, 230}, {68});
    double x = 30;
    for (const auto &[width, lines] :
         {std::pair<double, std::vector<std::string>>{16, {"购", "买", "方", "信", "息"}},
          {230, {"名称：深圳市某某科技有限公司"}},
          {16, {"销", "售", "方", "信", "息"}},
          {230, {"名称：某某酒店管理有限公司"}}}) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            place_apart(page, x + 2, 100 + LEADING * static_cast<double>(i + 1), lines[i]);
        x += width;
    }
    page.grid(30, 200, {140, 200}, {20});
    place_apart(page, 32, 212, "价税合计（大写）");
    place_apart(page, 172, 212, "（小写）￥1,060.00");
    place_apart(page, 30, 260, "开票人：张三");
    // An ordinary letter-spaced label stays as it is printed.
    page.text(30, 300, "合    计", pdf_fixture::Font::Song, FONT);

    const std::string path = write("converted.pdf", {page});
    const std::string text = PDFParser()._extract_text(path);
    // Page text reads across cell borders, so the first glyph of each vertical heading lands on
    // the line of the name beside it. 购 ends at 32 + 9 = 41 and 名 starts at 48, a gap of 7 that is
    // under one em, so they join; the buyer's name ends at 226 and 销 starts at 278, so a space
    // remains there.
    for (const char *line :
         {"电子发票（普通发票） 发票号码：24442000000012345678", "开票日期：2024年03月05日",
          "购名称：深圳市某某科技有限公司 销名称：某某酒店管理有限公司",
          "价税合计（大写） （小写）￥1,060.00", "开票人：张三", "合 计"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    // The same file must also give the fields that normally set text gives, so the joining has to
    // work inside cells as well as on the page.
    const InvoiceData data = PDFParser().parse(path);
    EXPECT_EQ(data.invoice_number, "24442000000012345678");
    EXPECT_EQ(data.invoice_date, "2024-03-05");
    EXPECT_EQ(data.total_amount, "1060.00");
    EXPECT_EQ(data.buyer_name, "深圳市某某科技公司");
    EXPECT_EQ(data.seller_name, "某某酒店管理有限公司");
    EXPECT_EQ(data.issuer, "张三");
}

} // namespace
} // namespace invoice_parser

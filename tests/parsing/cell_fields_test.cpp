// Invoices of the layouts whose fields the first matching pattern got wrong, written as PDFs in
// code: each field must come from the box the invoice prints it in.
#include "pdf_cell_rules.h"
#include "pdf_parser.h"

#include "diagnostics.h"
#include "pdf_fixture.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace invoice_parser {
namespace {

using pdf_fixture::Page;

// One ruled row of boxes, each a list of printed lines, stacked under the previous row.
struct Box {
    // In points. add_row neither measures nor wraps text, so whoever adds a case must keep each
    // line short enough for its box.
    double width;
    std::vector<std::string> lines;
};
using Row = std::vector<Box>;

// Distance in points between two printed lines. add_row uses it for both the row height and the
// text positions, so the two stay in step when it changes.
constexpr double LEADING = 12;

// Rules one row of boxes at `top`, prints their lines and returns the top of the next row, so
// calls chain into one table without gaps. The tallest box sets the height for the whole row: with
// three lines it is 12 * 3 + 8 = 44 points, so a row at 80 returns 124.
double add_row(Page &page, double top, const Row &row) {
    // Starts at one so that a row whose boxes are all empty still has the height of a line, 20
    // points, instead of collapsing to the 8 points of padding.
    std::size_t most = 1;
    std::vector<double> widths;
    for (const Box &b : row) {
        most = std::max(most, b.lines.size());
        widths.push_back(b.width);
    }
    const double height = LEADING * static_cast<double>(most) + 8;
    page.grid(40, top, widths, {height});
    double x = 40;
    for (const Box &b : row) {
        for (std::size_t i = 0; i < b.lines.size(); ++i)
            page.text(x + 2, top + LEADING * static_cast<double>(i + 1), b.lines[i],
                      pdf_fixture::Font::Song, 8);
        // Advances by the same width the grid was ruled with, also for a box without lines;
        // otherwise the text of later boxes would land left of their rules.
        x += b.width;
    }
    return top + height;
}

// An older-style invoice (the boxes sum to 482 points a row); each case changes some boxes.
struct Invoice {
    // The party strings hold the label as well as the name, because a case replaces the whole
    // printed line.
    std::string buyer = "名 称: 丙丁科技有限公司";
    std::string seller = "名 称: 甲乙贸易有限公司";
    // Heading first, then the goods lines, then the ¥ total. add_row places them by index, so the
    // default total stands level with 合 计, the third line of the goods box.
    std::vector<std::string> amounts = {"金 额", "100.00", "¥100.00"};
    std::string rate = "6%";
    std::vector<std::string> taxes = {"税 额", "6.00", "¥6.00"};
    // Printed after the amount in words, in the same box. An empty string leaves the words alone
    // there.
    std::string total = "(小写)¥106.00";
    std::vector<std::string> remark = {};
    std::string issuer_box; // a box right of the remark on the same row, when not empty
    std::string footer = "收款人: 赵一 复核: 钱二 开票人: 孙三 销售方:(章)";
};

// Lays the invoice out from the top down: number and date, four stacked rows, then the footer. The
// amount in words stays 106 yuan whatever a case sets, so only the figures follow the case.
Page page_of(const Invoice &inv) {
    Page page;
    page.text(300, 40, "发票号码: 12345678");
    page.text(300, 55, "开票日期: 2024年03月05日");
    double y = 80;
    y = add_row(page, y,
                {{16, {"购", "买", "方"}},
                 {300, {inv.buyer, "纳税人识别号: 91330200MA2AAAAA1X", "地 址、电 话:"}},
                 {16, {"密", "码", "区"}},
                 {150, {"03>4>1+*3<5/959207><2>*78"}}});
    // The goods box always has three lines, while the amount and tax columns may have more. With
    // four amounts the ¥ total sits one line below 合 计, so a parser cannot rely on the two being
    // level.
    y = add_row(page, y,
                {{202, {"货物或应税劳务、服务名称", "*餐饮服务*餐饮费", "合 计"}},
                 {100, inv.amounts},
                 {50, {"税率", inv.rate}},
                 {130, inv.taxes}});
    y = add_row(page, y, {{150, {"价税合计(大写)"}}, {332, {"壹佰零陆圆整 " + inv.total}}});
    const Box seller{300,
                     {inv.seller, "纳税人识别号: 91330200MA2BBBBB2Y",
                      "开户行及账号: 中国银行股份有限公司宁波分行 3581"}};
    // The issuer's box takes its 60 points from the remark's 150, leaving 90, so the row still
    // ends at the same right edge as the others.
    if (inv.issuer_box.empty())
        add_row(page, y, {{16, {"销", "售", "方"}}, seller, {16, {"备", "注"}}, {150, inv.remark}});
    else
        add_row(page, y,
                {{16, {"销", "售", "方"}},
                 seller,
                 {16, {"备", "注"}},
                 {90, inv.remark},
                 {60, {inv.issuer_box}}});
    // Outside the boxes at a fixed height. The default rows end at 232 points and those with four
    // amount lines at 244; a much taller case would run into this line.
    page.text(40, 330, inv.footer);
    return page;
}

// Gives each test its own temporary folder and the way from an Invoice to parsed fields: page_of
// draws it, write_pdf stores it and PDFParser reads the file back, so the cases cover the whole
// path and not just the cell rules.
class CellFields : public ::testing::Test {
protected:
    InvoiceData parse(const Invoice &inv) {
        const std::string path = dir_.path("invoice.pdf");
        // The cases of one test share this path, each replacing the PDF before it, so a file must
        // be parsed before the next is written. parse does both in one call and uses a new parser
        // each time.
        pdf_fixture::write_pdf(path, {page_of(inv)});
        return PDFParser().parse(path);
    }
    test_support::TempTree dir_;
};

TEST_F(CellFields, PartiesAreTheirNameBoxesWhateverTheLastWord) {
    struct Case {
        const char *name;
        std::string buyer_box, seller_box;
        // The two names are expected in different forms: the seller exactly as printed, the buyer
        // after the naming rule. 有限公司 therefore stays in 甲乙贸易有限公司 but becomes 公司 in 丙丁科技公司.
        std::string buyer, seller;
    };
    const std::vector<Case> cases = {
        {"companies", "名 称: 丙丁科技有限公司", "名 称: 甲乙贸易有限公司", "丙丁科技公司",
         "甲乙贸易有限公司"},
        {"an individual business as seller", "名 称: 丙丁科技有限公司",
         "名 称: 南明区老李家常餐饮店", "丙丁科技公司", "南明区老李家常餐饮店"},
        {"a snack shop as seller", "名 称: 丙丁科技有限公司", "名 称: 城关镇阿英小吃",
         "丙丁科技公司", "城关镇阿英小吃"},
        // Issued by the tax office for a person: the seller is the person.
        {"a person as seller (代开)", "名 称: 丙丁科技有限公司", "名 称: 王小明", "丙丁科技公司",
         "王小明"},
        {"a branch that runs on after its company", "名 称: 丙丁科技有限公司",
         "名 称: 浙江甲乙石油有限公司宁波市通途加油站", "丙丁科技公司",
         "浙江甲乙石油有限公司宁波市通途加油站"},
        // The naming rule's form: company words folded into one 公司, a person kept.
        {"a trade union of a company as buyer", "名 称: 宁波丙丁有限公司工会委员会",
         "名 称: 甲乙贸易有限公司", "宁波丙丁工会委员会公司", "甲乙贸易有限公司"},
        {"a private person as buyer", "名 称: 李四", "名 称: 甲乙贸易有限公司", "李四公司",
         "甲乙贸易有限公司"},
        {"个人 as buyer", "名 称: 个人", "名 称: 甲乙贸易有限公司", "个人", "甲乙贸易有限公司"},
    };
    for (const Case &c : cases) {
        Invoice inv;
        inv.buyer = c.buyer_box;
        inv.seller = c.seller_box;
        const InvoiceData d = parse(inv);
        EXPECT_EQ(d.buyer_name, c.buyer) << c.name;
        EXPECT_EQ(d.seller_name, c.seller) << c.name;
    }
}

// Covers where each amount is taken from: the ¥ total of its column if there is one, otherwise the
// sum of the column's lines. In the case without a total, 40.00 stands level with 合 计 but is still
// a goods line, so the amount is 60.00 + 40.00 = 100.00.
TEST_F(CellFields, AmountAndTaxAreTheTotalRowsAndNoTaxIsEmpty) {
    struct Case {
        const char *name;
        std::vector<std::string> amounts, taxes;
        std::string rate, total;
        // Expected values, with two decimals and no yen sign. An empty tax means that none was
        // charged, which is kept apart from a tax of 0.00.
        std::string amount, tax, total_amount;
    };
    const std::vector<Case> cases = {
        {"¥ totals of both columns",
         {"金 额", "100.00", "¥100.00"},
         {"税 额", "6.00", "¥6.00"},
         "6%",
         "(小写)¥106.00",
         "100.00",
         "6.00",
         "106.00"},
        {"full-width yen",
         {"金 额", "100.00", "￥100.00"},
         {"税 额", "6.00", "￥6.00"},
         "6%",
         "(小写)￥106.00",
         "100.00",
         "6.00",
         "106.00"},
        // Tax-exempt: *** where the tax would stand; no tax, not 0.00.
        {"tax column of ***",
         {"金 额", "19.05", "¥19.05"},
         {"税 额", "***", "***"},
         "免税",
         "(小写)¥19.05",
         "19.05",
         "",
         "19.05"},
        {"a discount printed as a negative line",
         {"金 额", "110.00", "-10.00", "¥100.00"},
         {"税 额", "6.60", "-0.60", "¥6.00"},
         "6%",
         "(小写)¥106.00",
         "100.00",
         "6.00",
         "106.00"},
        // No ¥ total in the columns: the column's lines are summed.
        {"columns without a total",
         {"金 额", "60.00", "40.00"},
         {"税 额", "3.60", "2.40"},
         "6%",
         "(小写)¥106.00",
         "100.00",
         "6.00",
         "106.00"},
        // A red-letter invoice: every amount keeps its sign.
        {"negative amounts",
         {"金 额", "-100.00", "¥-100.00"},
         {"税 额", "-6.00", "¥-6.00"},
         "6%",
         "(小写)¥-106.00",
         "-100.00",
         "-6.00",
         "-106.00"},
        // No total printed: the sum of amount and tax.
        {"no total printed",
         {"金 额", "100.00", "¥100.00"},
         {"税 额", "6.00", "¥6.00"},
         "6%",
         "",
         "100.00",
         "6.00",
         "106.00"},
    };
    for (const Case &c : cases) {
        Invoice inv;
        inv.amounts = c.amounts;
        inv.taxes = c.taxes;
        inv.rate = c.rate;
        inv.total = c.total;
        const InvoiceData d = parse(inv);
        EXPECT_EQ(d.amount, c.amount) << c.name;
        EXPECT_EQ(d.tax_amount, c.tax) << c.name;
        EXPECT_EQ(d.total_amount, c.total_amount) << c.name;
        // No complaint may be raised, even with an empty tax: 19.05 alone has to match the total
        // of 19.05.
        EXPECT_EQ(d.checks, std::vector<std::string>{}) << c.name;
    }
}

// Values that disagree are kept as printed and named, never made to agree.
TEST_F(CellFields, AmountsThatDisagreeAreKeptAndMarked) {
    Invoice inv;
    // One yuan more than 100.00 + 6.00, so exactly one check should fail while all three values
    // come through unchanged.
    inv.total = "(小写)¥107.00";
    std::ostringstream diagnostics;
    set_diagnostic_streams(&diagnostics, &diagnostics);
    const InvoiceData d = parse(inv);
    // The streams were set to a local object, so they have to be taken off it before the test
    // returns; later diagnostics would otherwise write to a destroyed stream.
    set_diagnostic_streams(nullptr, nullptr);
    EXPECT_EQ(d.amount, "100.00");
    EXPECT_EQ(d.tax_amount, "6.00");
    EXPECT_EQ(d.total_amount, "107.00");
    EXPECT_EQ(d.checks, std::vector<std::string>{"金额 100.00 + 税额 6.00 ≠ 价税合计 107.00"});
}

// Checks that the remark ends at its own rules and that nothing printed in it leaks into other
// fields. Three cases put another date there, and the last even contains the header's label 开票日期,
// yet the date must stay 2024-03-05.
TEST_F(CellFields, RemarkIsItsBoxAlone) {
    struct Case {
        const char *name;
        std::vector<std::string> remark;
        std::string issuer_box, footer;
        std::string want_remark, want_issuer, want_date;
    };
    // The default footer names 孙三 as issuer. The case with an issuer box replaces it with one
    // lacking 开票人, so 李双 can come only from the box.
    const std::string footer = Invoice{}.footer;
    const std::vector<Case> cases = {
        {"an empty box is an empty remark, not the next label's line",
         {},
         "",
         footer,
         "",
         "孙三",
         "2024-03-05"},
        {"lines of a box joined, as printed",
         {"订单号：2564443", "运单号:SF10086"},
         "",
         footer,
         "订单号：2564443运单号:SF10086",
         "孙三",
         "2024-03-05"},
        {"开票人 in the next box of the same row",
         {"订单号:88"},
         "开票人:李双",
         "收款人: 赵一 复核: 钱二",
         "订单号:88",
         "李双",
         "2024-03-05"},
        // A fuel invoice prints the day of fuelling in its remark; the date is still the
        // invoice's.
        {"a fuel date in the remark",
         {"加油日期:2024年01月02日", "92号汽油 30.00升 7.50元/升"},
         "",
         footer,
         "加油日期:2024年01月02日92号汽油 30.00升 7.50元/升",
         "孙三",
         "2024-03-05"},
        {"a remark that starts with a date",
         {"2024年01月02日 加油 30.00升"},
         "",
         footer,
         "2024年01月02日 加油 30.00升",
         "孙三",
         "2024-03-05"},
        // A red-letter invoice names the invoice it reverses, with that invoice's date.
        {"the reversed invoice's date in the remark",
         {"原发票开票日期:2023年12月01日"},
         "",
         footer,
         "原发票开票日期:2023年12月01日",
         "孙三",
         "2024-03-05"},
    };
    for (const Case &c : cases) {
        Invoice inv;
        inv.remark = c.remark;
        inv.issuer_box = c.issuer_box;
        inv.footer = c.footer;
        const InvoiceData d = parse(inv);
        EXPECT_EQ(d.remark, c.want_remark) << c.name;
        EXPECT_EQ(d.issuer, c.want_issuer) << c.name;
        EXPECT_EQ(d.invoice_date, c.want_date) << c.name;
    }
}

// Builds a table row from literals; a null pointer gives a cell with no value, which differs from
// a cell holding empty text.
TableRow row_of(std::initializer_list<const char *> texts) {
    TableRow row;
    for (const char *t : texts)
        row.push_back(t ? TableCell(t) : std::nullopt);
    return row;
}

// The boxes of the other layouts, as the table finder gives them.
TEST(CellFieldLines, TotalRowsColumnsAndPartyBoxesOfOtherLayouts) {
    struct Case {
        const char *name;
        // `above` is the row over the tested one, needed where the party headings stand there;
        // left empty, it means there is no such row.
        TableRow above, row;
        std::vector<std::string> lines;
    };
    // An unmarked last figure is judged by the lines over it. 60.00 + 40.00 gives 100.00, so that
    // is the total and stands alone. 10.00 + 10.00 does not, so the figure is reported together
    // with the sum of the whole column, 120.00, and the choice stays open. An empty list means the
    // row must yield no field.
    const std::vector<Case> cases = {
        {"合计 row without yen",
         {},
         row_of({"项目名称 金 额 税 额\n合 计 100.00 6.00"}),
         {"【合计金额】100.00", "【合计税额】6.00"}},
        {"合计 values on the line below",
         {},
         row_of({"项目名称\n合 计\n¥100.00 ¥6.00"}),
         {"【合计金额】100.00", "【合计税额】6.00"}},
        {"合计 values on the line above",
         {},
         row_of({"*餐饮服务*餐饮费 1 6%\n¥100.00 ¥6.00\n合 计"}),
         {"【合计金额】100.00", "【合计税额】6.00"}},
        {"the tax a line off the amount: the smaller is the tax",
         {},
         row_of({"项目名称\n¥6.00\n合 计 ¥100.00"}),
         {"【合计金额】100.00", "【合计税额】6.00"}},
        {"*** beside the amount",
         {},
         row_of({"项目名称\n合 计\n¥19.05 ***"}),
         {"【合计金额】19.05", "【合计税额】***"}},
        {"a goods line is not the 合计's", {}, row_of({"*餐饮服务*餐饮费 次 1 100.00\n合 计"}), {}},
        {"a column's unmarked total under its lines",
         {},
         row_of({"货物或应税劳务、服务名称\n*甲*\n*乙*\n合 计", "金 额\n60.00\n40.00\n100.00"}),
         {"【合计金额】100.00"}},
        {"an unmarked total of lines on an earlier page too",
         {},
         row_of({"货物或应税劳务、服务名称\n*甲*\n合 计", "金 额\n10.00\n10.00\n100.00"}),
         {"【合计金额】100.00", "【金额列合计】120.00"}},
        {"a page's 小计 is no total",
         {},
         row_of({"货物或应税劳务、服务名称\n*甲*\n小 计", "金 额\n60.00\n¥60.00"}),
         {}},
        {"a column without its 合计: the lines summed",
         {},
         row_of({"货物或应税劳务、服务名称\n*甲*\n*乙*", "金 额\n60.00\n40.00"}),
         {"【金额列合计】100.00"}},
        {"labels in a box of their own",
         {},
         row_of({"购买方", "名 称:\n纳税人识别号:", "丙丁科技有限公司\n91330200MA2AAAAA1X"}),
         {"【购方名称】丙丁科技有限公司"}},
        {"party headings in the row above",
         row_of({"购买方信息", "销售方信息"}),
         row_of({"名称：丙丁科技有限公司\n统一社会信用代码/纳税人识别号：1", "名称：甲乙小吃店"}),
         {"【购方名称】丙丁科技有限公司", "【销方名称】甲乙小吃店"}},
        {"party word down the left of its box, no rule between",
         {},
         row_of({"购 名 称:丙丁科技有限公司\n买\n纳税人识别号: 1\n方\n地 址、电 话:"}),
         {"【购方名称】丙丁科技有限公司"}},
        {"a turned party word after the name's line",
         {},
         row_of({"名 称:甲乙小吃店 销售方\n纳税人识别号: 1"}),
         {"【销方名称】甲乙小吃店"}},
        {"a party word across the box's first line",
         {},
         row_of({"销售方 名称：甲乙小吃店\n纳税人识别号：1"}),
         {"【销方名称】甲乙小吃店"}},
        {"a remark that begins with a party's word marks nothing",
         {},
         row_of({"备\n注", "购买方地址:某路1号"}),
         {"【备注】购买方地址:某路1号"}},
        {"a name printed above its label",
         {},
         row_of({"销售方", "王小明\n名 称:\n纳税人识别号: 1"}),
         {"【销方名称】王小明"}},
        {"a heading above an empty 名称 is no name",
         {},
         row_of({"购买方信息\n名称：\n统一社会信用代码/纳税人识别号："}),
         {}},
        {"a name printed below its label",
         {},
         row_of({"销售方", "名 称:\n王小明\n纳税人识别号: 1"}),
         {"【销方名称】王小明"}},
    };
    // Compares the whole list, so an extra line or a changed order fails too.
    for (const Case &c : cases)
        EXPECT_EQ(cell_field_lines(c.row, c.above.empty() ? nullptr : &c.above), c.lines) << c.name;
}

TEST(MoneyValue, SignYenAndSeparators) {
    // An empty result means the text is no amount: a bare yen sign, trailing letters or a doubled
    // minus. Anything else is brought to two decimals with a plain minus in front, wherever the
    // sign stood, and 0.125 gives 0.12, not 0.13.
    const std::pair<const char *, const char *> cases[] = {
        {"¥-742.93", "-742.93"},
        {"-¥742.93", "-742.93"},
        {"￥ 1,060", "1060.00"},
        {"－5.5", "-5.50"},
        {"¥", ""},
        {"12a", ""},
        {"--1", ""},
        {"¥ 0.125", "0.12"},
    };
    for (const auto &[text, want] : cases)
        EXPECT_EQ(money_value(text), want) << text;
}

} // namespace
} // namespace invoice_parser

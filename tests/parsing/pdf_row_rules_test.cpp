/*
 * Feeds hand-built table rows and pages to the row and page functions and compares their exact
 * output. Row cases go through row_lines, which turns one row into tagged lines such as 【购买方】; the
 * page cases go through page_block, which puts such lines after the page's text. Cells are built
 * by one helper, and the row tables run through one comparing loop, so a new row case is just a
 * name, a row and its expected lines. The cases share no state and may stand in any order, but the
 * lines expected of one row may not.
 */
#include "pdf_row_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace invoice_parser {
namespace {

using Lines = std::vector<std::string>;

// A null pointer becomes an absent cell, while "" becomes a cell that is present and empty; both
// occur in extracted tables, so the tests need to tell them apart.
TableRow cells(std::initializer_list<const char *> texts) {
    TableRow row;
    for (const char *t : texts)
        row.push_back(t ? TableCell(t) : std::nullopt);
    return row;
}

// The name is printed on failure. Empty lines mean the row must yield nothing, which is how the
// refusals are tested.
struct RowCase {
    const char *name;
    TableRow row;
    Lines lines;
};

// Compares whole vectors, so a line too many, a repeated line or a changed order fails as well as
// a wrong value. EXPECT lets the remaining cases run after a failure.
void expect_rows(const std::vector<RowCase> &cases) {
    for (const RowCase &c : cases)
        EXPECT_EQ(row_lines(c.row), c.lines) << c.name;
}

TEST(PdfRowText, JoinsCellsDropsLineFeedsAndAbsentCells) {
    const TableRow row = cells({"名称:\n甲 乙", nullptr, "", "丙\u3000丁\r"});
    // Two stages: row_text joins the cells and removes line feeds but keeps the ASCII space in 甲
    // 乙; merged_row then takes that result and removes the space.
    EXPECT_EQ(row_text(row), "名称:甲 乙丙\u3000丁\r");
    // Only the ASCII space goes; the ideographic space and the carriage return stay.
    EXPECT_EQ(merged_row(row_text(row)), "名称:甲乙丙\u3000丁\r");
}

TEST(PdfRowRules, PartyRuleAGridSections) {
    // Both labels with 信息 are needed here, and each section is searched for its own name, so a
    // side without one does not suppress the other. The buyer's line comes first whichever section
    // is printed first. The spaced label 购 买 方 信 息 matches like the closed one.
    expect_rows({
        {"individual buyer, company seller",
         cells({"购买方信息", "名称:个人", "销售方信息", "名称:甲乙科技有限公司"}),
         {"【购买方】个人", "【销售方】甲乙科技有限公司"}},
        {"both companies, spaces and full-width colon",
         cells({"购 买 方 信 息", "名称： 甲乙有限公司 统一社会信用代码/纳税人识别号：91440300X",
                "销售方信息", "名称：丙丁股份有限公司"}),
         {"【购买方】甲乙有限公司", "【销售方】丙丁股份有限公司"}},
        // The buyer section stops where the seller section starts, so the seller's 个人 or
        // company never becomes the buyer.
        {"buyer without a name stays without a line",
         cells({"购买方信息", "名称:", "销售方信息", "名称:个人丙丁有限公司"}),
         {"【销售方】个人丙丁有限公司"}},
        // Seller section first: the buyer section runs to the end of the row.
        {"seller section before buyer section",
         cells({"销售方信息", "名称:丙公司", "购买方信息", "名称:丁公司"}),
         {"【购买方】丁公司", "【销售方】丙公司"}},
        {"neither section label: no party line",
         cells({"购买方", "名称:甲乙有限公司", "销售方", "名称:丙丁有限公司"}),
         {}},
        {"a digit before 公司 ends the attempt at that 名称",
         cells({"购买方信息", "名称:甲乙58科技有限公司", "销售方信息", "名称:丙丁有限公司"}),
         {"【销售方】丙丁有限公司"}},
    });
}

// Branch names: the name runs to the last 公司 of the run of name characters.
TEST(PdfRowRules, CompanyNameRunsToTheLastCompanyOfTheRun) {
    // The run of name characters is taken first and then cut back to its last 公司. In 甲乙有限公司北京办事处
    // that drops 北京办事处, while in 有限公司第一分公司 the last 公司 is the branch's, so the whole name stays. A
    // hyphen or comma ends the run: 甲-乙公司 has no 公司 before the hyphen, so the next 名称 is tried.
    expect_rows({
        {"rule A seller branch",
         cells({"购买方信息", "名称:安徽燕之坊食品有限公司", "销售方信息",
                "名称：中国石化销售股份有限公司湖北武汉石油分公司 统一社会信用代码/纳税人识别号："
                "914201006791228986"}),
         {"【购买方】安徽燕之坊食品有限公司",
          "【销售方】中国石化销售股份有限公司湖北武汉石油分公司"}},
        {"rule B buyer branch",
         cells({"购买方", "名称：北京甲乙科技有限公司第一分公司"}),
         {"【购买方】北京甲乙科技有限公司第一分公司"}},
        {"text after the last 公司 is left out",
         cells({"购买方", "名称:甲乙有限公司北京办事处 纳税人识别号:1"}),
         {"【购买方】甲乙有限公司"}},
        {"parentheses of both widths and Latin letters are name characters",
         cells({"购买方", "名称:神州优车（福建）ABC(中国)有限公司,地址"}),
         {"【购买方】神州优车（福建）ABC(中国)有限公司"}},
        {"a later 名称 is tried when the first gives no name",
         cells({"购买方", "名称:甲-乙公司", "名称:丙丁公司"}),
         {"【购买方】丙丁公司"}},
    });
}

TEST(PdfRowRules, PartyRuleBOldStyleBuyerBox) {
    // A row with the buyer's mark alone needs no 信息 label, but it does need 名称, even for 个人. A
    // personal name such as 张三 gives no line, since neither 个人 nor 公司 is found.
    expect_rows({
        {"company",
         cells({"购买方", "名 称: 上海某某有限公司\n纳税人识别号: 91310000X"}),
         {"【购买方】上海某某有限公司"}},
        {"individual", cells({"购买方", "名称:个人"}), {"【购买方】个人"}},
        {"no name and no 个人", cells({"购买方", "名称:张三"}), {}},
        {"no 名称", cells({"购买方", "个人"}), {}},
    });
}

TEST(PdfRowRules, PartyRuleCSellerBox) {
    expect_rows({
        {"restaurant",
         cells({"销售方", "名称：丙丁餐饮店", "纳税人识别号:91440300MA5F00000X"}),
         {"【销售方】丙丁餐饮店", "【纳税人识别号】91440300MA5F00000X"}},
        {"ending not accepted", cells({"销售方", "名称：丙丁工作室", "纳税人识别号:123"}), {}},
        {"magazine", cells({"销售方", "名称:甲乙杂志社"}), {"【销售方】甲乙杂志社"}},
        {"travel agency", cells({"销售方", "名称:甲乙旅行社 地址:某路"}), {"【销售方】甲乙旅行社"}},
        {"trading department", cells({"销售方", "名称:甲乙经营部"}), {"【销售方】甲乙经营部"}},
        {"law firm", cells({"销售方", "名称:甲乙律师事务所"}), {"【销售方】甲乙律师事务所"}},
        {"hospital", cells({"销售方", "名称:甲乙医院"}), {"【销售方】甲乙医院"}},
        {"filling station", cells({"销售方", "名称:甲乙加油站"}), {"【销售方】甲乙加油站"}},
        {"factory", cells({"销售方", "名称:甲乙食品厂"}), {"【销售方】甲乙食品厂"}},
        {"cut at the first keyword, colons and whitespace trimmed",
         cells({"销售方", "名称：：丙丁酒店\u3000：地址:某路1号 电话:0755"}),
         {"【销售方】丙丁酒店"}},
        {"cut to nothing", cells({"销售方", "名称:电话0755丙丁饭店"}), {}},
        {"name after the first 名称 that has text behind it",
         cells({"销售方", "名称:南明区大度口个体餐馆太升店"}),
         {"【销售方】南明区大度口个体餐馆太升店"}},
        // Rule C keeps digits and punctuation that rules A and B refuse.
        {"any characters before the ending",
         cells({"销售方 名称:甲乙58科技有限公司"}),
         {"【销售方】甲乙58科技有限公司"}},
    });
}

// 购 and 销 mark a party only as a section word (购买方, 购方, 购货; 销售方, 销方, 销货) or
// as a cell of that one character; inside a name or an address they mark nothing.
TEST(PdfRowRules, PartyMarksAreSectionWordsOrLoneCells) {
    // The marks decide which rule applies. A row with both marks but no 信息 labels yields no party,
    // as the 购货 and 销货 case shows; if the 购 of 购物中心 counted as a mark, the first case would lose
    // its seller in the same way.
    expect_rows({
        {"购 of a shopping centre in the seller box's address",
         cells({"销售方", "名称:深圳市甲乙餐饮有限公司 地址、电话:深圳市欢乐颂购物中心"}),
         {"【销售方】深圳市甲乙餐饮有限公司"}},
        {"销 inside the buyer's name",
         cells({"购买方", "名称:甲乙营销策划有限公司"}),
         {"【购买方】甲乙营销策划有限公司"}},
        {"lone 购 cell, letters spaced and broken over lines",
         cells({" 购\n", "名称:甲乙有限公司"}),
         {"【购买方】甲乙有限公司"}},
        {"lone 销 cell", cells({"销", "名称:丙丁旅行社"}), {"【销售方】丙丁旅行社"}},
        {"购方 and 销方", cells({"购方", "名称:个人"}), {"【购买方】个人"}},
        {"销货", cells({"销货单位", "名称:丙丁商店"}), {"【销售方】丙丁商店"}},
        {"购货 and 销货 in one row: sections still needed",
         cells({"购货单位 名称:甲公司", "销货单位 名称:乙公司"}),
         {}},
        {"seller named after a shopping centre",
         cells({"销售方", "名称:甲乙购物中心"}),
         {"【销售方】甲乙购物中心"}},
        {"neither mark: 购 and 销 only inside names",
         cells({"名称:甲乙购物中心有限公司", "名称:丙丁营销有限公司"}),
         {}},
        // The vertical label of old invoices, 购买方 over three lines, is a section word.
        {"vertical section word",
         cells({"购\n买\n方", "名称:甲乙有限公司"}),
         {"【购买方】甲乙有限公司"}},
    });
}

TEST(PdfRowRules, TotalRule) {
    // The amount is read from the joined row but the date from its own cell. So ¥10.00 followed by
    // 2024年1月2日 reads on to 10.002024, stopping at 年, while the date still comes out whole. In the
    // 型号(X) 80 case the parenthesis after X is passed over, or the total would be 80 instead of
    // 250.00.
    expect_rows({
        {"in words and figures",
         cells({"价税合计（大写）", "壹佰壹拾叁圆整", "（小写）¥113.00"}),
         {"【价税合计金额】113.00"}},
        {"commas and full-width yen once started",
         cells({"价税合计", "(小写)￥1,130.00"}),
         {"【价税合计金额】1,130.00"}},
        {"spaces kept in the row text",
         cells({"价税合计 (小写 ) ¥ 12.5"}),
         {"【价税合计金额】12.5"}},
        {"full-width yen alone does not start the rule", cells({"合计", "￥113.00"}), {}},
        {"no starting character", cells({"合计", "¥113.00"}), {}},
        // Cells are joined without a separator, so digits of the next cell run on.
        {"next cell's digits run on",
         cells({"价税合计(小写)¥10.00", "2024年1月2日"}),
         {"【价税合计金额】10.002024", "【开票日期】2024-01-02"}},
        {"写 followed by the amount", cells({"价税合计小写 ¥7.00"}), {"【价税合计金额】7.00"}},
        // Totals from product names: a parenthesis that closes no 小写 mark starts nothing.
        {"product name parenthesis skipped",
         cells({"*计算机外部设备*芯烨(XINYE) 80mm小票打印机", "合 计", "¥221.24", "¥28.76"}),
         {}},
        {"product name parenthesis skipped, the 小写 one taken",
         cells({"价税合计（大写）贰佰伍拾圆整 型号(X) 80", "（小写）¥250.00"}),
         {"【价税合计金额】250.00"}},
        {"full-width product parenthesis skipped", cells({"合计（含税）80 ¥90.00"}), {}},
    });
}

TEST(PdfRowRules, DateCellRule) {
    // Month and day are padded to two characters, not two bytes, so a full-width ５ becomes 0５. The
    // space-separated form is tried only where the cell lacks 年 and 月: 2024年13月 共 2024 3 5 ends in
    // a usable date and still gives none. The year has a lower bound, but month 13 and day 45
    // pass.
    expect_rows({
        {"written form", cells({"开票日期：2024年3月5日"}), {"【开票日期】2024-03-05"}},
        {"spaced written form", cells({"2024 年 12 月 31"}), {"【开票日期】2024-12-31"}},
        {"space-separated at the end", cells({"开票日期 2024 3 5"}), {"【开票日期】2024-03-05"}},
        {"space-separated not at the end", cells({"2024 3 5 号"}), {}},
        {"year out of range", cells({"2009年3月5日"}), {}},
        {"年 and 月 without a full date: no second form", cells({"2024年13月 共 2024 3 5"}), {}},
        {"no calendar test", cells({"2024年13月45日"}), {"【开票日期】2024-13-45"}},
        {"full-width digits kept", cells({"202４年３月５日"}), {"【开票日期】202４-0３-0５"}},
        {"line feed inside the cell removed",
         cells({"2024年\n3月5日"}),
         {"【开票日期】2024-03-05"}},
        // A fuel or stay date alone in the 备注 box is not the invoice's.
        {"a date alone in the remark box", cells({"备\n注", "2024年01月02日"}), {}},
        {"a date alone in a box after another",
         cells({"日期", "2024年01月02日"}),
         {"【开票日期】2024-01-02"}},
    });
}

TEST(PdfRowRules, FiguresAndMarksPrintedWide) {
    // Spaces inside the mark and between the figures are ignored, so 1 0 6 . 0 0 reads as 106.00.
    expect_rows({
        {"小 写 printed wide",
         cells({"价税合计(大写)", "壹佰零陆圆整 (小 写)¥106.00"}),
         {"【价税合计金额】106.00"}},
        {"a total printed glyph by glyph",
         cells({"价税合计(大写)", "(小写)¥ 1 0 6 . 0 0"}),
         {"【价税合计金额】106.00"}},
    });
}

TEST(PdfRowRules, TaxpayerIssuerAndGoodsCellRules) {
    // The taxpayer number is the first long enough run of capitals and digits, whatever it means:
    // the 17 letters A to Q win over the real-looking number behind them. A run of 25 digits keeps
    // its first 20. The two goods rules work independently, so a cell that satisfies both gives
    // the same line twice.
    expect_rows({
        {"taxpayer number",
         cells({"纳税人识别号：91440300MA5F00000X"}),
         {"【纳税人识别号】91440300MA5F00000X"}},
        {"first long run, not the one holding 9144",
         cells({"ABCDEFGHIJKLMNOPQ 91440300MA5F00000X"}),
         {"【纳税人识别号】ABCDEFGHIJKLMNOPQ"}},
        {"run cut to 20",
         cells({"9144030012345678901234567"}),
         {"【纳税人识别号】91440300123456789012"}},
        {"issuer after a line break", cells({"开票人：\n张三"}), {"【开票人】张三"}},
        {"issuer stops at the space", cells({"开票人：张三 复核：李四"}), {"【开票人】张三"}},
        {"issuer without CJK name", cells({"开票人: Tom"}), {}},
        {"phone goods", cells({"*通信设备*手机 A1 型"}), {"【商品】*通信设备*手机A1型"}},
        {"iPhone alone is no phone", cells({"*通信设备*iPhone 15"}), {}},
        {"information service goods",
         cells({"*信息技术服务*技术服务费"}),
         {"【商品】*信息技术服务*技术服务费"}},
        {"both goods rules give two lines",
         cells({"*手机*信息系统服务"}),
         {"【商品】*手机*信息系统服务", "【商品】*手机*信息系统服务"}},
    });
}

TEST(PdfRowRules, LinesFollowTheBindingOrder) {
    // The cells stand in a different order from the expected lines, so output that merely followed
    // the cells would fail.
    const TableRow row =
        cells({"开票人:王五", "2024年1月2日", "购买方信息 名称:甲有限公司", "销售方信息",
               "名称:乙有限公司 91440300MA5F00000X", "价税合计(小写)¥10.00"});
    EXPECT_EQ(
        row_lines(row),
        (Lines{"【购买方】甲有限公司", "【销售方】乙有限公司", "【价税合计金额】10.00",
               "【开票人】王五", "【开票日期】2024-01-02", "【纳税人识别号】91440300MA5F00000X"}));
}

TEST(PdfRowRules, BytesThatAreNoCharacterReadAsReplacement) {
    // A lone surrogate, as a broken ToUnicode map can produce, in UTF-8 form.
    const TableRow row = cells({"开票人：张三\xED\xA0\x80", "2024年3月5日", "*手机\xFF"});
    // The replacement character is not part of a CJK name, so the issuer ends at 张三, whereas the
    // goods line copies its whole cell and keeps it. The bad bytes do not disturb the date cell
    // between them.
    EXPECT_EQ(row_lines(row),
              (Lines{"【开票人】张三", "【开票日期】2024-03-05", "【商品】*手机\uFFFD"}));
}

TEST(PdfPageBlock, TextThenTaggedLinesOfEveryTable) {
    PageExtract page;
    page.text = "电子发票\n发票号码：1";
    // The first table has an empty row in the middle and the second starts with an unrelated one;
    // neither may leave a blank line in the block.
    page.tables = {
        {cells({"购买方", "名称:个人"}), {}, cells({nullptr, "开票人:甲"})},
        {cells({"无关"}), cells({"2024年1月2日"})},
    };
    // Lines follow table order, then row order. A buyer found in a box gives a second line,
    // 【购方名称】, right after 【购买方】, and the block ends without a line feed.
    EXPECT_EQ(page_block(page),
              "电子发票\n发票号码：1\n【购买方】个人\n【购方名称】个人\n【开票人】甲\n"
              "【开票日期】2024-01-02");

    PageExtract no_tables{"第一行\n第二行", {}};
    EXPECT_EQ(page_block(no_tables), "第一行\n第二行");

    // The line feed goes before each tagged line, so a page without text starts with one.
    PageExtract no_text{"", {{cells({"开票人:乙"})}}};
    EXPECT_EQ(page_block(no_text), "\n【开票人】乙");

    EXPECT_EQ(page_block(PageExtract{}), "");
}

// A page whose tables do not name a party: the 名称 lines of its text, told apart by the party
// word before them or by their order.
TEST(PdfPageBlock, PartiesFromTextLinesWhereNoBoxNamesThem) {
    struct Case {
        const char *name;
        PageExtract page;
        std::string lines;
    };
    // Unlike the box rules, these accept a personal name such as 王小明. A name ends at a space or at
    // the next label, so 密 and 纳税人识别号 stay out of it. The tags end in 名称行, which keeps names found
    // in text apart from those found in a box, and a party already named by a box gets no such
    // line.
    const Case cases[] = {
        {"marks before the labels",
         {"购 名称：丙丁科技有限公司 销 名称：甲乙小吃店\n买 售", {}},
         "\n【购方名称行】丙丁科技有限公司\n【销方名称行】甲乙小吃店"},
        {"headings before the labels",
         {"购买方信息 名称：王小明 销售方信息 名称：甲乙餐饮店", {}},
         "\n【购方名称行】王小明\n【销方名称行】甲乙餐饮店"},
        {"no marks: the buyer first",
         {"名 称:丙丁科技有限公司 密\n纳税人识别号:1\n名 称:甲乙贸易有限公司", {}},
         "\n【购方名称行】丙丁科技有限公司\n【销方名称行】甲乙贸易有限公司"},
        {"the seller first, marked",
         {"销 名称：甲乙商店 购 名称：丙丁科技有限公司", {}},
         "\n【购方名称行】丙丁科技有限公司\n【销方名称行】甲乙商店"},
        {"a name cut at the next label",
         {"购 名称：丙丁科技有限公司纳税人识别号:1", {}},
         "\n【购方名称行】丙丁科技有限公司"},
        {"a box names the buyer: only the seller from the text",
         {"购 名称：丙丁科技有限公司 销 名称：甲乙商店",
          {{cells({"购买方", "名称:丁戊有限公司"})}}},
         "\n【购买方】丁戊有限公司\n【购方名称】丁戊有限公司\n【销方名称行】甲乙商店"},
        {"项目名称 is no party label", {"项目名称 规格型号 单位", {}}, ""},
    };
    // The expected value starts with the page's own text, so the search for names must leave that
    // text unchanged.
    for (const Case &c : cases)
        EXPECT_EQ(page_block(c.page), c.page.text + c.lines) << c.name;
}

} // namespace
} // namespace invoice_parser

#include "field_extractor.h"
#include "invoice_texts.h"
#include "text_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using invoice_parser::InvoiceData;
using invoice_parser::InvoiceFieldExtractor;
using invoice_texts::DIGITAL_INVOICE;

namespace {

// One row of a table: the input, either a whole invoice text or the argument of a single step, and
// the exact string that must come out.
struct Case {
    std::string text;
    std::string expected;
};

using Field = std::string InvoiceData::*;

// Runs each text through the whole extractor and compares one field of the record.
void expect_field(Field field, const std::vector<Case> &cases) {
    // One extractor serves the whole table, so a value carried over from one text to the next
    // would show as a wrong field.
    const InvoiceFieldExtractor ex;
    for (const Case &c : cases)
        EXPECT_EQ(ex.extract(c.text).*field, c.expected) << "text: " << c.text;
}

// Counts copies of the unit, not characters: "12345" taken 5 times is 25 digits. Zero or a
// negative n gives an empty string.
std::string repeat(std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += unit;
    return out;
}

} // namespace

TEST(Extractor, FullInvoiceText) {
    const InvoiceData d = InvoiceFieldExtractor().extract(DIGITAL_INVOICE);
    EXPECT_EQ(d.seller_name, "上海行其智科技有限公司");
    EXPECT_EQ(d.buyer_name, "武汉物图科技公司");
    EXPECT_EQ(d.invoice_number, "25317000002856389003");
    EXPECT_EQ(d.invoice_date, "2025-11-08");
    EXPECT_EQ(d.amount, "16.64");
    EXPECT_EQ(d.tax_amount, "0.50"); // the 合计 line's second amount
    EXPECT_EQ(d.total_amount, "17.14");
    // 备 and 注 stand on lines of their own and the next line is another label's.
    EXPECT_EQ(d.remark, "");
    EXPECT_EQ(d.issuer, "陈乐");
    EXPECT_EQ(d.original_filename, "");
}

// The ideographic space U+3000 and the no-break space U+00A0 count as blank, so the second text
// holds nothing to extract either.
TEST(Extractor, EmptyOrBlankTextGivesEmptyRecord) {
    const InvoiceFieldExtractor ex;
    EXPECT_EQ(ex.extract(""), InvoiceData{});
    EXPECT_EQ(ex.extract(" \r\n\u3000\n\u00a0\t\n"), InvoiceData{});
}

TEST(Extractor, NormalisesWhitespaceAndFullWidthPunctuation) {
    const InvoiceFieldExtractor ex;
    // Runs of whitespace shrink to one space, lines are trimmed and blank lines vanish. Full-width
    // punctuation becomes ASCII, but full-width digits stay, so the later patterns must decide for
    // themselves whether to accept them. The literal with the stray byte is split in two because b
    // is a hexadecimal digit and would otherwise be read as part of the \xff escape.
    const std::vector<Case> cases = {
        {"a\r\nb\r\n", "a\nb"},
        {"\u3000 开票人：\u00a0\u00a0李四\u3000\n", "开票人: 李四"},
        {"\n\n  \nx\t \u2028y\n \r \nz", "x y\nz"}, // the line separator is whitespace, not a break
        {"（１２３），。", "(１２３),."},
        {"a\u0085b", "a b"}, // NEL is Unicode whitespace too
        {"a\xff"
         "b",
         "a\uFFFDb"}, // a stray byte cannot stop the search
    };
    for (const Case &c : cases)
        EXPECT_EQ(ex._normalize_text(c.text), c.expected) << c.text;

    // Carriage returns, ideographic and no-break spaces never hide a value.
    const InvoiceData d = ex.extract("开票日期:\u30002023年\u00a01月5日\r\n开票人:\u3000李四\r\n");
    EXPECT_EQ(d.invoice_date, "2023-01-05");
    EXPECT_EQ(d.issuer, "李四");
}

TEST(Extractor, InvoiceNumberPatternOrder) {
    // The order of the patterns decides, not the position in the text: the tagged 87654321 on the
    // second line beats the labelled number above it, while a labelled number beats a standalone
    // run of 20 digits. A labelled run that is too long is cut to a length the pattern accepts, so
    // 25 digits give 22, and seven digits are too few for a match.
    expect_field(&InvoiceData::invoice_number,
                 {
                     {"发票号码:24442000000012345678", "24442000000012345678"},
                     {"发票号码:" + repeat("12345", 5), "1234512345123451234512"}, // first 22
                     {"发票号码:123456789012345", "123456789012"},                 // first 12
                     {"发票号码:12345678901", "1234567890"},                       // first 10
                     {"发票号码:1234567", ""},
                     {"发票号码:２４４４２０００００００１２３", ""},      // labelled: ASCII only
                     {"发票号码:２４４４２０００００００１２３４５６７８", // standalone run
                      "２４４４２０００００００１２３４５６７８"},
                     {"【发票号码】２４４４２０００００００１２３４５",
                      "２４４４２０００００００１２３４５"},
                     {"发票号码:12345678\n【发票号码】87654321", "87654321"}, // tag first
                     {"统一发票监 04567812制\n国", "04567812"},
                     {"发票代码:144031900111", "144031900111"},
                     {"发票代码 144031900111", "144031900111"}, // no colon: pattern 8 instead
                     {"发票代码 14403190", ""},
                     {"24442000000012345678\n下一行", "24442000000012345678"},
                     {"号码24442000000012345678", ""}, // a CJK neighbour is no word boundary
                     {"发票号码:12345678\n24442000000012345678", "12345678"},
                     {"机器编号: 661620006292", "661620006292"},
                 });
}

// The older types' 发票代码 names the invoice with its number; digital invoices print none, and
// a longer run of digits (a tax number) is no code.
TEST(Extractor, InvoiceCodeOfOlderTypes) {
    expect_field(&InvoiceData::invoice_code,
                 {{"发票代码:051002200211 发票号码:12345678", "051002200211"},
                  {"发票代码： 3502204130\n发票号码 01359620", "3502204130"},
                  {"发票代码 0510022002119 发票号码:12345678", ""},
                  {"发票号码:25317000002856389003", ""},
                  {"发票代码:12345", ""}});
}

TEST(Extractor, InvoiceDatePatternsAndFallback) {
    // A tagged date wins over a labelled one that stands earlier. Spaces inside the digits are
    // dropped, so "1 2月0 5日" reads as month 12 and day 05, and the day takes at most two digits,
    // so 315 becomes 31. Month and day turn into ASCII digits on the labelled path, but the year
    // keeps the digits it was written with.
    expect_field(&InvoiceData::invoice_date,
                 {
                     {"开票日期：2023年1月5日", "2023-01-05"},
                     {"开票日期 2023 年 1 月 5 日", "2023-01-05"},
                     {"开票日期:2022年02月03日\n其他\n【开票日期】2023-01-05", "2023-01-05"},
                     {"开票日期:2023年1 2月0 5日", "2023-12-05"},
                     {"开票日期:２０２３年１月５日", "２０２３-01-05"},
                     {"开票日期:2023年\u0661\u0662月\u0660\u0665日", "2023-12-05"}, // Arabic-Indic
                     {"开票日期:2023/01/05", "20230105"},
                     {"开票时间:2023-1-5", "2023-01-05"},
                     {"开票日期:20230105", ""},
                     {"开票日期:2023年12月315日", "2023-12-31"},
                     {"2023 1 5\n下一行", "2023-01-05"},
                     {"上一行\n2023 1 5", ""}, // the fallback wants whitespace after the day
                     {"2009 1 5\n下一行", ""},
                     {"2023 １ ５\n下一行", "2023-0１-0５"}, // the fallback keeps its digits
                 });
}

TEST(Extractor, NormalizeDate) {
    const InvoiceFieldExtractor ex;
    // Three filled parts are composed as year, month and day, the last two padded to two digits.
    // Anything else comes back as its digits and dashes only. A slash is no separator:
    // "2023年01/05" has one dash from 年 and loses the slash, which gives "2023-0105".
    const std::vector<Case> cases = {
        {"", ""},
        {"2023年1月5日", "2023-01-05"},
        {"2023-01-05", "2023-01-05"},
        {"2023/01/05", "20230105"},
        {"2023年01/05", "2023-0105"}, // two parts only: the digits and dashes come back
        {"２０２３-１-０５", "２０２３-01-05"},
        {"20231-1-5", "2023-01-05"}, // the year is cut to four characters
        {"2023--5", "2023--5"},      // an empty month gives no composed date
    };
    for (const Case &c : cases)
        EXPECT_EQ(ex._normalize_date(c.text), c.expected) << c.text;
}

TEST(Extractor, BuyerNameDropsLegalFormAndEndsInCompany) {
    // 有限公司 and 股份有限公司 shorten to 公司, while 有限责任公司 stays whole. A name without 公司 gets it appended,
    // except 个人, and text after 公司 is cut off. A name with only one character besides 公司 is
    // refused, and the search then moves on to the next pattern, as the row with 某公司 and a second
    // line shows.
    expect_field(&InvoiceData::buyer_name,
                 {
                     {"【购买方】深圳市某某科技有限公司", "深圳市某某科技公司"},
                     {"【购买方】某某股份有限公司", "某某公司"},
                     {"【购买方】某某有限责任公司", "某某有限责任公司"},
                     {"【购买方】北京大学", "北京大学公司"},
                     {"【购买方】 个人 ", "个人"},
                     {"【购买方】某公司", ""}, // one character left after 公司 goes
                     {"【购买方】某公司\n购 名称:上海某某有限公司", "上海某某公司"},
                     {"购 名称:上海某某有限公司 纳税人识别号:123", "上海某某公司"},
                     {"购货 名称:某某（上海）有限公司", "某某(上海)公司"},
                     // 买 blocks pattern 2; pattern 3 skips the 名称 label.
                     {"购买方名称:上海某某有限公司", "上海某某公司"},
                     {"购买方名称 上海某某有限公司", "上海某某公司"},
                     {"购买方名称:个人", "个人"},
                     {"买方:某某有限公司1号", "某某公司"},
                     {"买方名称名称:某某有限公司", "名称公司"}, // one label only
                 });
}

// Beside the naming rule's form, the buyer as printed: what the details and the export show.
TEST(Extractor, BuyerAsPrintedBesideTheFoldedForm) {
    expect_field(&InvoiceData::buyer_name_printed,
                 {
                     {"【购买方】深圳市某某科技有限公司", "深圳市某某科技有限公司"},
                     {"【购买方】北京大学", "北京大学"},
                     {"【购买方】丁俊卿", "丁俊卿"},
                     {"【购买方】 个人 ", "个人"},
                     {"【购买方】某公司", ""},
                     {"购货 名称:某某（上海）有限公司", "某某（上海）有限公司"},
                     {"购买方名称 上海某某有限公司", "上海某某有限公司"},
                 });
    // The seller keeps its full-width parentheses too.
    expect_field(
        &InvoiceData::seller_name,
        {{"【销售方】神州优车（福建）信息技术有限公司", "神州优车（福建）信息技术有限公司"},
         {"【销售方】神州优车(福建)信息技术有限公司", "神州优车(福建)信息技术有限公司"}});
}

TEST(Extractor, SellerNameStages) {
    // Unlike the buyer's name, the seller's keeps its full legal form. A tagged value counts only
    // if it ends in 公司 or another known ending such as 酒店 or 医院; 工作室 is not one, so that row falls
    // through to the labelled name on the next line. Labels such as 地址 or 纳税人识别号 end the name.
    expect_field(
        &InvoiceData::seller_name,
        {
            {"【销售方】某某有限公司纳税人识别号:9144", "某某有限公司"},
            {"【销售方】:某某酒店 地址:某路", "某某酒店"},
            {"【销售方】某某工作室\n销 名称:某某有限公司 纳税人识别号:123", "某某有限公司"},
            {"销 名称:某某公司总部大楼", "某某公司"},
            {"销 名称:某某公司总部公司大楼", "某某公司总部公司"}, // up to the last 公司
            {"销售方名称:某某有限公司", ""},                      // 售 blocks stage 2
            {"【销售方】电话:0755 某某有限公司", ""},
            {"销方名称: ABC中国有限公司 开户行:某银行", "ABC中国有限公司"},
            {"【销售方】某某餐饮店", "某某餐饮店"},
            {"【销售方】某某杂志社", "某某杂志社"},
            {"【销售方】某某旅行社 地址:某路", "某某旅行社"},
            {"【销售方】某某经营部", "某某经营部"},
            {"【销售方】某某律师事务所", "某某律师事务所"},
            {"【销售方】某某医院", "某某医院"},
            {"【销售方】某某加油站", "某某加油站"},
            {"【销售方】某某食品厂", "某某食品厂"},
            {"【销售方】丙丁工作室", ""},
            {"【销售方】某某社区服务", ""}, // the ending counts, not the character
        });
}

TEST(Extractor, TotalAmountRangeTestPassesTheTurn) {
    // A candidate is cleaned first and then has to lie above zero and below 10000000; if it does
    // not, the next pattern gets its turn. So a tagged 0.00 gives way to ¥106.00, and 9999999.999
    // fails because it rounds up to 10000000.00. The bare label in "价税合计 106.00" yields no total,
    // although the amount field does read that number.
    expect_field(&InvoiceData::total_amount,
                 {
                     {"【价税合计金额】1,060.00", "1060.00"},
                     {"【价税合计金额】0.00\n价税合计(大写)壹佰零陆圆整(小写)¥106.00", "106.00"},
                     {"价税合计(大写)壹佰零陆圆整(小写)¥106.00\n【价税合计金额】0.00", "106.00"},
                     {"【价税合计金额】10000000", ""},
                     {"【价税合计金额】9999999.99", "9999999.99"},
                     {"【价税合计金额】9999999.999", ""}, // cleans to 10000000.00
                     {"【价税合计金额】2.675", "2.67"},
                     {"【价税合计金额】0.125", "0.12"},
                     {"【价税合计金额】０.００４", ""}, // rounds to 0.00
                     {"【价税合计金额】１２３.４５", "123.45"},
                     {"价税合计(大写)壹佰零陆圆整(小写)\uFFE5106.00", "106.00"}, // pattern 4
                     {"价税合计 106.00", ""},
                     {"价税合计(大写)\n壹佰圆整\n(小写)¥100.00", "100.00"}, // across lines
                     {"(小写)¥88.00", "88.00"},
                 });
}

// A railway e-ticket's fare (a refund ticket's refund fee) is its total; the ￥ amount may
// stand before its label in reading order.
TEST(Extractor, RailwayFareIsTheTotal) {
    // This tail marks a text as a railway ticket; the row without it expects no total. Its own
    // numbers, 12306 and 95306, must not be taken for a fare.
    const std::string railway = "\n买票请到12306 发货请到95306\n中国铁路祝您旅途愉快";
    expect_field(
        &InvoiceData::total_amount,
        {
            {"￥14.00\n票价:\n1529211996****0819 张三" + railway, "14.00"},
            {"票价: ￥14.00" + railway, "14.00"},
            {"票价:\n¥ 1,014.5" + railway, "1014.50"},
            {"退票费:\n￥48.00\n一等座\n金 额:\n￥\n45.28\n税额:\n￥2.72" + railway, "48.00"},
            {"￥48.00\n退票费:" + railway, "48.00"},
            {"￥0.00\n票价:" + railway, ""}, // range test as for any total
            {"票价:14.00" + railway, ""},    // no ￥, no fare
            {"￥14.00\n票价:", ""},          // no railway ticket
            {"价税合计(小写)¥20.00\n￥14.00 票价" + railway, "20.00"}, // rules first
            // A long run of digits after a ￥ is passed over at once, not retried at every
            // length until the engine gives up on the whole pattern.
            {"￥" + repeat("1", 20000) + "x\n￥14.00\n票价:" + railway, "14.00"},
        });
}

// Amount + tax against the total: a set that disagrees is read again from the other values the
// text prints; what still disagrees is kept as read and named.
TEST(Extractor, AmountsAreCheckedAgainstEachOther) {
    struct Case {
        const char *name;
        std::string text;
        std::string amount, tax, total;
        std::vector<std::string> checks;
    };
    const std::vector<Case> cases = {
        {"agreeing",
         "【合计金额】100.00\n【合计税额】6.00\n【价税合计金额】106.00",
         "100.00",
         "6.00",
         "106.00",
         {}},
        {"a misread total gives way to the one that agrees",
         "【合计金额】100.00\n【合计税额】6.00\n【价税合计金额】0.50\n【价税合计金额】106.00",
         "100.00",
         "6.00",
         "106.00",
         {}},
        {"no tax: the amount is the total",
         "【合计金额】19.05\n【合计税额】***\n【价税合计金额】19.05",
         "19.05",
         "",
         "19.05",
         {}},
        {"no total printed: their sum", "合 计 ¥94.34 ¥5.66", "94.34", "5.66", "100.00", {}},
        {"disagreeing everywhere",
         "【合计金额】100.00\n【合计税额】6.00\n【价税合计金额】107.00",
         "100.00",
         "6.00",
         "107.00",
         {"金额 100.00 + 税额 6.00 ≠ 价税合计 107.00"}},
        {"no tax against a larger total",
         "【合计金额】19.05\n【合计税额】***\n【价税合计金额】20.00",
         "19.05",
         "",
         "20.00",
         {"金额 19.05（免税） ≠ 价税合计 20.00"}},
        {"negative amounts of a red-letter invoice",
         "合 计 ¥-100.00 ¥-6.00\n价税合计(大写)(小写)¥-106.00",
         "-100.00",
         "-6.00",
         "-106.00",
         {}},
    };
    for (const Case &c : cases) {
        const InvoiceData d = InvoiceFieldExtractor().extract(c.text);
        EXPECT_EQ(d.amount, c.amount) << c.name;
        EXPECT_EQ(d.tax_amount, c.tax) << c.name;
        EXPECT_EQ(d.total_amount, c.total) << c.name;
        EXPECT_EQ(d.checks, c.checks) << c.name;
    }
}

TEST(Extractor, AmountAndTaxFirstMatchSettles) {
    expect_field(&InvoiceData::amount, {
                                           {"价税合计 106.00", "106.00"},
                                           {"合 计 ¥94.34 ¥5.66", "94.34"},
                                           {"合计,\n金额:100", ""},
                                           {"金额:¥ 1,234.5", "1234.50"},
                                           {"合计 2.675", "2.67"},
                                           {"合计 " + repeat("9", 400), ""}, // beyond a double
                                       });
    expect_field(&InvoiceData::tax_amount, {
                                               {"合 计 ¥94.34 ¥5.66", "5.66"},
                                               {"合 计 ¥19.05 ***", ""},
                                               {"合 计 ￥-742.93 ￥-96.58", "-96.58"},
                                               {"税 额 ¥5.66", "5.66"},
                                               {"税额:,", ""},
                                               {"税率 税额\n1.00", "1.00"},
                                               {"税额 0.125", "0.12"},
                                           });
}

// Some issuers space their labels and figures out; a 合计 row may print no yen sign.
TEST(Extractor, LabelsAndFiguresPrintedWide) {
    const InvoiceFieldExtractor ex;
    const InvoiceData wide =
        ex.extract("发 票 号 码: 1 2 3 4 5 6 7 8\n开 票 日 期: 2 0 2 4 年 0 3 月 "
                   "0 5 日\n合 计 ¥ 1 0 0 . 0 0 ¥ 6 . 0 0\n价 税 合 计 (大 写) "
                   "壹佰零陆圆整 (小 写) ¥ 1 0 6 . 0 0");
    EXPECT_EQ(wide.invoice_number, "12345678");
    EXPECT_EQ(wide.invoice_date, "2024-03-05");
    EXPECT_EQ(wide.amount, "100.00");
    EXPECT_EQ(wide.tax_amount, "6.00");
    EXPECT_EQ(wide.total_amount, "106.00");
    EXPECT_EQ(wide.checks, std::vector<std::string>{});
    expect_field(&InvoiceData::tax_amount, {
                                               {"合 计 100.00 6.00", "6.00"},
                                               {"合 计 100.00 ***", ""},
                                               // 价税合计 is no 合计 row
                                               {"价税合计 106.00 6.00", ""},
                                           });
}

// A pattern that reaches into the next block's heading or label gives no value there.
TEST(Extractor, AnotherBlocksWordsAreNoValue) {
    expect_field(&InvoiceData::buyer_name, {
                                               {"购买方信息 名称：丙丁科技有限公司", ""},
                                               {"购买方\n销售方\n名称:甲", ""},
                                               {"买方:甲乙有限公司", "甲乙公司"},
                                           });
    expect_field(&InvoiceData::remark, {
                                           {"备注\n纳税人识别号:91330200MA2BBBBB2Y", ""},
                                           {"备注 03>4>1+*3<5/959207><2>*78", ""},
                                           {"备注 订单号:03>4>1", "订单号:03>4>1"},
                                           {"备注 256444361083", "256444361083"},
                                       });
}

TEST(Extractor, CleanAmount) {
    const InvoiceFieldExtractor ex;
    // Everything but digits and dots is dropped, so "¥1,2a3.4" becomes 123.4 and then 123.40; what
    // is left must be one valid number, or the result is empty. Rounding works on the binary
    // double: 2.675 is stored slightly below its decimal value and gives 2.67, while 0.125 and
    // 0.375 are exact ties and go to the even digit, 0.12 and 0.38. Four hundred zeros after a 1
    // overflow a double and give an empty string.
    const std::vector<Case> cases = {
        {"", ""},
        {"1,060", "1060.00"},
        {"106.", "106.00"},
        {".5", "0.50"},
        {"2.675", "2.67"},
        {"0.125", "0.12"},
        {"1.005", "1.00"},
        {"0.375", "0.38"},
        {"¥1,2a3.4", "123.40"},
        {"１２.５", "12.50"},
        {"𝟏𝟐.𝟓", "12.50"}, // mathematical digits outside the BMP
        {".", ""},
        {"1.2.3", ""},
        {"-", ""},
        {"1" + repeat("0", 400), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ex._clean_amount(c.text), c.expected) << c.text;
}

TEST(Extractor, IssuerAndStandIns) {
    // 开票人 wins even when it stands last in the line; the payee 收款人 or the reviewer 复核人 fills in
    // only if there is no such label. The name is cut to 15 code points, so the emoji counts as
    // one and leaves room for 14 more characters.
    expect_field(&InvoiceData::issuer,
                 {
                     {"收款人:王五 复核:赵六 开票人:李四", "李四"},
                     {"【开票人】张三\n开票人:李四", "张三"},
                     {"开 票 人 : 李四", "李四"},
                     {"开票人:", ""},
                     {"开票人:\n收款人:王五", "收款人:王五"},
                     {"开票人:abcdefghijklmnopqrst", "abcdefghijklmno"},
                     {"开票人:😀" + repeat("票", 20), "😀" + repeat("票", 14)}, // code points
                     {"收款人:王", "王"},
                     {"收款人:王五", "王五"},
                     {"复核人:赵六", "赵六"},
                 });
}

TEST(Extractor, RemarkCutCountsCodePoints) {
    const std::string chars150 = repeat("字", 49) + "😀" + repeat("字", 100);
    expect_field(&InvoiceData::remark,
                 {
                     {"备注:" + chars150, invoice_parser::cp_prefix(chars150, 99)},
                     {"备注" + chars150, invoice_parser::cp_prefix(chars150, 100)},
                     // A remark keeps its words apart, each run of white space one space.
                     {"备 注 某某 项目  说明", "某某 项目 说明"},
                     {"前文 备注\n某某项目", "某某项目"},
                     {"备注", ""},
                     {"备注:\n下一行", ""}, // the capture is the colon alone
                 });
    const std::string remark = InvoiceFieldExtractor().extract("备注:" + chars150).remark;
    EXPECT_EQ(invoice_parser::cp_length(remark), 99u);
    EXPECT_EQ(remark.size(), 98u * 3 + 4);
}

TEST(Extractor, CleanDataTrimsNameFieldsOnly) {
    const InvoiceFieldExtractor ex;
    InvoiceData d;
    d.seller_name = " :某某 公司：";
    d.buyer_name = "：：";
    d.invoice_number = " 1234\u3000 5678 ";
    d.issuer = ":李\u00a0四:";
    d.remark = "：说 明:x:";
    d.invoice_date = " 2023-01-05 ";
    d.amount = " 1.00";
    ex._clean_data(d);
    EXPECT_EQ(d.seller_name, "某某公司");
    EXPECT_EQ(d.buyer_name, "");
    EXPECT_EQ(d.invoice_number, "12345678");
    EXPECT_EQ(d.issuer, "李四");
    EXPECT_EQ(d.remark, "说明:x"); // a lone character's space is wide print
    EXPECT_EQ(d.invoice_date, " 2023-01-05 ");
    EXPECT_EQ(d.amount, " 1.00");
}

// The text with the NUL is built with a byte count, as a plain literal would end at the NUL: three
// characters of three bytes, the colon, 李, the NUL and 四 make 17, and the name alone makes 7.
TEST(Extractor, HostileTextStillGivesARecord) {
    const InvoiceFieldExtractor ex;
    // Malformed UTF-8 around the values.
    const InvoiceData d = ex.extract("\xff\xfe发票号码:12345678\xc3\n开票人:李四\xe4\xb8");
    EXPECT_EQ(d.invoice_number, "12345678");
    // The two bytes left of a cut-off character become one replacement character each and stay
    // part of the name.
    EXPECT_EQ(d.issuer, "李四\uFFFD\uFFFD");
    // Heavy backtracking: ends with a record, the cheap fields still read.
    const InvoiceData h = ex.extract("发票号码:12345678\n" + repeat("价税合计(", 2000) + ")");
    EXPECT_EQ(h.invoice_number, "12345678");
    EXPECT_EQ(h.total_amount, "");
    // A NUL inside the text is an ordinary character.
    EXPECT_EQ(ex.extract(std::string("开票人:李\0四", 17)).issuer, std::string("李\0四", 7));
}

TEST(Extractor, ConcurrentExtractionsAgree) {
    const InvoiceFieldExtractor ex;
    const InvoiceData expected = ex.extract(DIGITAL_INVOICE);
    // Sized before the threads start, because each thread holds a reference to its own slot and a
    // growing vector would move the slots away.
    std::vector<InvoiceData> results(4);
    std::vector<std::thread> threads;
    for (auto &r : results)
        threads.emplace_back([&ex, &r] {
            for (int i = 0; i < 20; ++i)
                r = ex.extract(DIGITAL_INVOICE);
        });
    // The results may be read only after the joins, and a std::thread destroyed while still
    // joinable ends the program.
    for (auto &t : threads)
        t.join();
    for (const auto &r : results)
        EXPECT_EQ(r, expected);
}

TEST(ExtractorCli, PrintsAllFieldsAsUtf8Json) {
#ifdef _WIN32
    GTEST_SKIP() << "runs the command line through a POSIX shell; scripts/test-windows.sh runs "
                    "it on Windows";
#endif
    const std::string command =
        std::string("printf '开票日期:２０２３年１月５日' | '") + INVOICE_CLI_PATH + "' extract";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;)
        out.append(buf, n);
    EXPECT_EQ(::pclose(pipe.release()), 0);

    EXPECT_NE(out.find("\"invoice_date\":\"２０２３-01-05\""), std::string::npos) << out;
    EXPECT_EQ(out.find("\\u"), std::string::npos) << out;
    const auto j = nlohmann::json::parse(out);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.size(), 13u);
    EXPECT_EQ(j["checks"], nlohmann::json::array()); // no amounts to check against each other
    for (const char *key : {"seller_name", "buyer_name", "buyer_name_printed", "invoice_number",
                            "invoice_code", "invoice_date", "amount", "tax_amount", "total_amount",
                            "remark", "issuer", "original_filename"}) {
        ASSERT_TRUE(j.contains(key)) << key;
        EXPECT_TRUE(j[key].is_string()) << key;
    }
    EXPECT_EQ(j["invoice_date"], "２０２３-01-05");
    EXPECT_EQ(j["seller_name"], "");
}

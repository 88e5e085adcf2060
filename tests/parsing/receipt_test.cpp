// Non-tax receipts (财政电子票据) written as PDFs in the layout the real ones print: a medical
// outpatient receipt and a toll receipt, the paying unit printed as text or only in its seal.
#include "dispatch.h"
#include "field_extractor.h"
#include "pdf_fixture.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using invoice_parser::InvoiceData;
using pdf_fixture::Page;

struct Receipt {
    std::string title;
    std::string code = "33060121", number = "0012345678", check = "a1b2c3";
    std::string date = "2024-03-05";
    std::string payer = "张三";
    std::string total = "100.00", total_words = "壹佰元整";
    std::vector<std::pair<std::string, std::string>> items; // (项目名称, 金额)
    std::string unit; // 收款单位 as text; empty: only in the seal
    std::string remark;
};

// The receipts' frame: the title, the code and payer block on the left, number, check code and
// date on the right, the items in a ruled table of two halves, the total in words and figures,
// the remark row, then 收款单位（章） with its seal, 复核人 and 收款人.
std::vector<Page> receipt_pages(const Receipt &r) {
    Page p;
    p.text(170, 50, r.title, pdf_fixture::Font::Song, 14);
    p.text(40, 80, "票据代码：" + r.code, pdf_fixture::Font::Song, 9);
    p.text(40, 95, "交款人统一社会信用代码：", pdf_fixture::Font::Song, 9);
    p.text(40, 110, "交款人：" + r.payer, pdf_fixture::Font::Song, 9);
    p.text(400, 80, "票据号码：" + r.number, pdf_fixture::Font::Song, 9);
    p.text(400, 95, "校验码：" + r.check, pdf_fixture::Font::Song, 9);
    p.text(400, 110, "开票日期：" + r.date, pdf_fixture::Font::Song, 9);
    p.grid(40, 120, {110, 70, 80, 110, 70, 80}, {20, 20, 20, 20, 24, 40});
    const double cols[] = {44, 154, 224, 304, 414, 484};
    const char *heads[] = {"项目名称", "金额（元）", "备注", "项目名称", "金额（元）", "备注"};
    for (int i = 0; i < 6; ++i)
        p.text(cols[i], 134, heads[i], pdf_fixture::Font::Song, 9);
    for (std::size_t i = 0; i < r.items.size(); ++i) {
        const double y = 154 + 20 * static_cast<double>(i / 2);
        const std::size_t half = (i % 2) * 3;
        p.text(cols[half], y, r.items[i].first, pdf_fixture::Font::Song, 9);
        p.text(cols[half + 1], y, r.items[i].second, pdf_fixture::Font::Song, 9);
    }
    p.text(44, 216, "金额合计（大写）" + r.total_words, pdf_fixture::Font::Song, 9);
    p.text(330, 216, "（小写）" + r.total, pdf_fixture::Font::Song, 9);
    p.text(44, 240, "备注：" + r.remark, pdf_fixture::Font::Song, 9);
    p.text(40, 300, "收款单位（章）：" + r.unit, pdf_fixture::Font::Song, 9);
    p.rect(60, 270, 140, 330); // the seal
    p.text(300, 300, "复核人：李四", pdf_fixture::Font::Song, 9);
    p.text(440, 300, "收款人：王五", pdf_fixture::Font::Song, 9);
    return {p};
}

TEST(FiscalReceipt, MedicalAndTollReceiptsGiveTheirFields) {
    Receipt medical;
    medical.title = "浙江省医疗门诊收费票据（电子）";
    medical.items = {{"西药费", "35.20"}, {"检查费", "64.80"}};
    medical.unit = "宁波市第一人民医院";
    medical.remark = "门诊号：0203 医保类型：职工基本医疗保险";
    Receipt toll;
    toll.title = "车辆通行费票据（电子）";
    toll.code = "43010122";
    toll.number = "0000456789";
    toll.check = "9f8e7d";
    toll.date = "2024-03-01";
    toll.payer = "浙B12345";
    toll.items = {{"车辆通行费", "25.00"}};
    toll.total = "25.00";
    toll.total_words = "贰拾伍元整";
    // The paying unit only in the seal.
    const struct {
        const char *what;
        Receipt r;
        std::string seller;
    } cases[] = {
        {"medical outpatient receipt", medical, "宁波市第一人民医院"},
        {"toll receipt, the unit only in the seal", toll, ""},
    };
    test_support::TempTree dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("r.pdf");
        std::filesystem::remove(path);
        pdf_fixture::write_pdf(path, receipt_pages(c.r));
        const InvoiceData d = invoice_parser::parse_invoice(path);
        EXPECT_EQ(d.invoice_kind, "财政电子票据");
        EXPECT_EQ(d.invoice_number, c.r.number);
        EXPECT_EQ(d.receipt_code, c.r.code);
        EXPECT_EQ(d.invoice_date, c.r.date);
        EXPECT_EQ(d.total_amount, c.r.total);
        EXPECT_EQ(d.amount, "");
        EXPECT_EQ(d.tax_amount, "");
        EXPECT_EQ(d.buyer_name, c.r.payer);
        EXPECT_EQ(d.seller_name, c.seller);
        EXPECT_EQ(d.check_code, c.r.check);
        EXPECT_EQ(d.issuer, "");
        EXPECT_TRUE(d.checks.empty()) << testing::PrintToString(d.checks);
    }
}

TEST(FiscalReceipt, AnInvoiceThatMentionsAReceiptStaysAnInvoice) {
    const invoice_parser::InvoiceFieldExtractor extractor;
    // An invoice prints 发票号码; a remark naming a receipt does not make it one.
    const InvoiceData d = extractor.extract(
        "电子发票（普通发票）\n发票号码:24332000000123456789\n开票日期:2024年03月05日\n"
        "备注:原票据代码:33060121 票据号码:0012345678 医疗门诊收费票据（电子）\n"
        "价税合计(小写)¥106.00");
    EXPECT_EQ(d.invoice_number, "24332000000123456789");
    EXPECT_EQ(d.invoice_kind, "");
    // Without its number a text is no receipt either.
    EXPECT_EQ(extractor.extract("医疗门诊收费票据（电子）\n票据代码:33060121\n").invoice_kind, "");
    // The date written with 年月日, the total with ¥ and a thousands separator.
    const InvoiceData r = extractor.extract(
        "医疗住院收费票据（电子）\n票据代码:33060121 票据号码:0012345679\n交款人:李四\n"
        "开票日期:2024年3月5日\n金额合计(大写)壹仟贰佰元整 (小写)¥1,200.00\n");
    EXPECT_EQ(r.invoice_kind, "财政电子票据");
    EXPECT_EQ(r.invoice_date, "2024-03-05");
    EXPECT_EQ(r.total_amount, "1200.00");
    EXPECT_EQ(r.buyer_name, "李四");
}

} // namespace

// Two layouts read right before and kept so: an invoice whose goods stand on a 销货清单 (the list
// of goods, its second page, with its own header, 小计 and 总计), and a 数电 invoice with the
// 旅客运输服务 block (travellers, their ID numbers, dates and places) between its goods and total.
#include "invoice_layout.h"
#include "pdf_parser.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using invoice_parser::InvoiceData;
using pdf_fixture::Font;
using pdf_fixture::Page;

// The 销货清单 as issuers print it: its title, the buyer's and seller's names, the invoice's code
// and number, the lines in a ruled table, then 小计 and 总计, the issuing date.
Page goods_list_page(const invoice_layout::Invoice &inv) {
    Page p;
    p.text(150, 50, "销售货物或者提供应税劳务、服务清单", Font::Song, 14);
    p.text(40, 80, "购买方名称：" + inv.buyer, Font::Song, 9);
    p.text(40, 95, "销售方名称：" + inv.seller, Font::Song, 9);
    p.text(40, 110, "所属增值税电子普通发票代码：033002000211 号码：" + inv.number + " 共1页 第1页",
           Font::Song, 9);
    p.grid(40, 120, {30, 170, 60, 40, 80, 50, 80}, {20, 20, 20, 20, 20, 20});
    const double cols[] = {44, 74, 244, 304, 344, 424, 474};
    const char *heads[] = {"序号", "货物（劳务）名称", "规格型号", "单位", "金额", "税率", "税额"};
    for (int i = 0; i < 7; ++i)
        p.text(cols[i], 134, heads[i], Font::Song, 8);
    const std::vector<std::vector<std::string>> rows = {
        {"1", "*文具*签字笔", "0.5mm", "支", "120.00", "13%", "15.60"},
        {"2", "*文具*笔记本", "A5", "本", "180.00", "13%", "23.40"},
        {"", "小 计", "", "", "¥300.00", "", "¥39.00"},
        {"", "总 计", "", "", "¥300.00", "", "¥39.00"},
    };
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].empty())
                p.text(cols[c], 154 + 20 * static_cast<double>(r), rows[r][c], Font::Song, 8);
    p.text(44, 234, "备注", Font::Song, 8);
    p.text(40, 270, "销售方（章）", Font::Song, 9);
    p.text(400, 270, "填开日期：2024年03月05日", Font::Song, 9);
    return p;
}

TEST(KeptLayouts, InvoiceWithItsGoodsOnAListPage) {
    invoice_layout::Invoice inv;
    inv.lines = {{"（详见销货清单）", "300.00", "", "39.00"}};
    inv.sum_amount = "¥300.00";
    inv.sum_tax = "¥39.00";
    inv.total = "¥339.00";
    inv.total_words = "叁佰叁拾玖圆整";
    std::vector<Page> pages = invoice_layout::pages_of(inv);
    pages.push_back(goods_list_page(inv));
    test_support::TempTree dir;
    const std::string path = dir.path("list.pdf");
    pdf_fixture::write_pdf(path, pages);
    const InvoiceData d = invoice_parser::PDFParser().parse(path);
    EXPECT_EQ(d.invoice_number, "12345678");
    EXPECT_EQ(d.invoice_date, "2024-03-05");
    EXPECT_EQ(d.seller_name, "甲乙贸易有限公司");
    EXPECT_EQ(d.buyer_name, "丙丁科技公司");
    EXPECT_EQ(d.amount, "300.00");
    EXPECT_EQ(d.tax_amount, "39.00");
    EXPECT_EQ(d.total_amount, "339.00");
    EXPECT_EQ(d.issuer, "孙三");
    EXPECT_TRUE(d.checks.empty()) << testing::PrintToString(d.checks);
}

TEST(KeptLayouts, DigitalInvoiceWithThePassengerTransportBlock) {
    invoice_layout::Invoice inv = invoice_layout::digital();
    inv.lines = {{"*运输服务*国内航空旅客运输服务", "100.00", "6%", "6.00"}};
    std::vector<Page> pages = invoice_layout::pages_of(inv);
    // The block under the frame's goods, as its own ruled table.
    Page &p = pages.front();
    const double top = 600;
    p.grid(40, top, {70, 120, 70, 60, 60, 60, 80}, {16, 16, 16});
    const double cols[] = {44, 114, 234, 304, 364, 424, 484};
    const char *heads[] = {"出行人", "有效身份证件号", "出行日期",    "出发地",
                           "到达地", "等级",           "交通工具类型"};
    const char *rows[2][7] = {
        {"张三", "330201198801011234", "2024-03-01", "宁波", "北京", "经济舱", "飞机"},
        {"李四", "330201199002021234", "2024-03-04", "北京", "宁波", "经济舱", "飞机"},
    };
    for (int c = 0; c < 7; ++c) {
        p.text(cols[c], top + 12, heads[c], Font::Song, 7);
        p.text(cols[c], top + 28, rows[0][c], Font::Song, 7);
        p.text(cols[c], top + 44, rows[1][c], Font::Song, 7);
    }
    p.text(40, top - 6, "旅客运输服务", Font::Song, 8);
    test_support::TempTree dir;
    const std::string path = dir.path("travel.pdf");
    pdf_fixture::write_pdf(path, pages);
    const InvoiceData d = invoice_parser::PDFParser().parse(path);
    EXPECT_EQ(d.invoice_number, "24332000000012345678");
    EXPECT_EQ(d.invoice_date, "2024-03-05");
    EXPECT_EQ(d.seller_name, "甲乙贸易有限公司");
    EXPECT_EQ(d.buyer_name, "丙丁科技公司");
    EXPECT_EQ(d.amount, "100.00");
    EXPECT_EQ(d.tax_amount, "6.00");
    EXPECT_EQ(d.total_amount, "106.00");
    EXPECT_EQ(d.issuer, "孙三");
    EXPECT_TRUE(d.checks.empty()) << testing::PrintToString(d.checks);
}

} // namespace

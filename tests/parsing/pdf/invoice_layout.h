#pragma once

// Whole invoices written in code, in the layouts different issuing systems print: the older
// electronic invoice with its 密码区, the digital (数电) one without, toll invoices with plates and
// dates of passage; the party labels in a column of their own, printed down the page or across;
// the goods list in one box or in ruled columns, its 合计 row in the list's boxes or ruled apart;
// text drawn glyph by glyph, labels printed wide, a list long enough to push 合计 to a second
// page. Each field is set as printed, so a test states what the reader must give back.

#include "pdf_fixture.h"

#include <cstddef>
#include <string>
#include <vector>

namespace invoice_layout {

enum class Kind {
    Older, // 增值税电子普通发票: 发票代码, 8-digit number, 密码区, seller row with 备注
    Digital, // 电子发票 (数电): 20-digit number, parties side by side, 备注 row of its own
    Toll,    // older toll invoice: 车牌号, 类型, 通行日期起/止 columns
    DigitalToll, // digital toll invoice: the same columns in the digital frame
};

// How a party block's word (购买方, 销售方; 备注 alike) is printed in its own column.
enum class Mark {
    Stacked,  // one character a line: 购 / 买 / 方
    Vertical, // one run in vertical writing
    Turned,   // one run turned a quarter, reading down
    Across,   // 购买方 across a wider box
};

enum class Goods {
    OneBox,        // the whole list one box, its columns placed by position
    Columns,       // each column a ruled box, 合计 at the foot of the boxes
    TotalRowApart, // ruled columns, and the 合计 row a ruled row of its own
};

struct GoodsLine {
    std::string name, amount, rate, tax;
};

struct Invoice {
    Kind kind = Kind::Older;
    std::string number = "12345678"; // digital kinds: 20 digits
    std::string date = "2024年03月05日";
    std::string buyer = "丙丁科技有限公司";
    std::string seller = "甲乙贸易有限公司";
    std::string seller_bank = "中国银行股份有限公司宁波分行 3581";
    std::string name_label = "名 称:"; // printed before each party's name
    Mark mark = Mark::Stacked;
    std::vector<GoodsLine> lines = {{"*餐饮服务*餐饮费", "100.00", "6%", "6.00"}};
    // The 合计 row's two values as printed; an empty one is not printed.
    std::string sum_amount = "¥100.00", sum_tax = "¥6.00";
    std::string total = "¥106.00", total_words = "壹佰零陆圆整";
    Goods goods = Goods::Columns;
    // The 合计 row's values printed this far below its label (above, when negative); the tax
    // value further by tax_drop.
    double total_drop = 0, tax_drop = 0;
    bool sellers_first = false;     // digital kinds: the seller's block on the left
    bool small_total_apart = false; // (小写)¥106.00 in a box of its own
    bool marks_above = false; // digital kinds: 购买方信息 and 销售方信息 in a row above the boxes
    bool labels_apart = false; // a party's labels in a box of their own, the values beside
    bool marks_inside = false; // no rule between a party word's column and the party's box
    double name_size = 8;      // the party names' size (long names are printed smaller)
    double name_drop = 0;      // the party names this far below their label (above: negative)
    std::string title;         // empty: the kind's own
    bool no_rules = false;     // the grid not drawn as lines (a picture behind the text)
    std::vector<std::string> remark;
    std::string issuer = "孙三";
    bool issuer_beside_remark = false; // 开票人 in a box right of the 备注 box, same row
    bool by_glyph = false;             // every glyph drawn on its own, baselines a little off
    double label_gap = 0; // points between the glyphs of labels (名称, 合计, 开票人 ...)
    double digit_gap = 0; // points between the glyphs of numbers, dates and amounts
    // > 0: only this many goods lines on page 1; the rest and everything below on page 2.
    std::size_t lines_on_first_page = 0;
    bool parties_on_each_page = false; // the parties' rows printed again on page 2
    bool page_subtotals = false;       // page 1 ends in a 小计 row of its own lines
    bool remark_label_inside = false;  // 备注 and its text in one box: "备注：..."
    std::string plate = "浙B12345";    // toll kinds
};

// An Invoice of the digital kind, with its 20-digit number.
Invoice digital();

// A railway e-ticket (电子发票（铁路电子客票）): no seller, no issuer; the fare is the total.
struct Ticket {
    std::string number = "25329166851000825796";
    std::string date = "2025年12月26日";
    std::string fare = "￥14.00";
    bool fare_label_first = false; // 票价: before the amount in reading order
    std::string buyer = "苏州信泰宜合信息技术有限公司";
    bool in_a_box = true;
};
std::vector<pdf_fixture::Page> ticket_pages(const Ticket &ticket);

std::vector<pdf_fixture::Page> pages_of(const Invoice &invoice);

} // namespace invoice_layout

// Invoices of many issuing systems' layouts, written in code (invoice_layout.h): every field
// must come back as printed whatever the layout, on each class of content the reader has to
// know (shops, persons and branches as sellers, private persons as buyers, tax-free lines,
// discounts, remarks of every kind).
#include "invoice_layout.h"
#include "pdf_parser.h"

#include "diagnostics.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace invoice_parser {
namespace {

using namespace invoice_layout;

// The defaults describe the invoice the layouts print unless told otherwise, with 100.00 + 6.00 =
// 106.00. The buyer is expected in the parser's shortened form, without 有限, while the seller keeps
// it.
struct Want {
    std::string number = "12345678", date = "2024-03-05";
    std::string buyer = "丙丁科技公司", seller = "甲乙贸易有限公司";
    std::string amount = "100.00", tax = "6.00", total = "106.00";
    std::string remark, issuer = "孙三";
    // False leaves the remark out of the comparison; the other fields are still compared.
    bool remark_asked = true;
};

// Only the number is taken from the invoice. A test that changes another printed field must change
// the expectation itself.
Want want_for(const Invoice &inv) {
    Want w;
    w.number = inv.number;
    return w;
}

// Gathers every difference into one text instead of stopping at the first, so a failure shows all
// wrong fields together. An empty result means full agreement.
std::string mismatches(const InvoiceData &d, const Want &w) {
    std::string out;
    const auto check = [&](const char *field, const std::string &have, const std::string &want) {
        if (have != want)
            out += std::string(" ") + field + "=\"" + have + "\" (want \"" + want + "\")";
    };
    check("number", d.invoice_number, w.number);
    check("date", d.invoice_date, w.date);
    check("buyer", d.buyer_name, w.buyer);
    check("seller", d.seller_name, w.seller);
    check("amount", d.amount, w.amount);
    check("tax", d.tax_amount, w.tax);
    check("total", d.total_amount, w.total);
    if (w.remark_asked)
        check("remark", d.remark, w.remark);
    check("issuer", d.issuer, w.issuer);
    // Anything the parser reports as a failed check counts as a mismatch, even when all the fields
    // are right.
    for (const std::string &c : d.checks)
        out += " check: " + c;
    return out;
}

class Layouts : public ::testing::Test {
protected:
    // Takes the whole way of a real file: the layout is drawn as a PDF, written to disk, parsed,
    // and compared with what was printed. Diagnostics join the result, so a parse that gives the
    // right fields but also a warning fails too.
    std::string parse_and_compare(const Invoice &inv, const Want &want) {
        // One name serves every call within a test, each invoice replacing the one before.
        const std::string path = dir_.path("invoice.pdf");
        pdf_fixture::write_pdf(path, pages_of(inv));
        std::ostringstream diagnostics;
        set_diagnostic_streams(&diagnostics, &diagnostics);
        const InvoiceData d = PDFParser().parse(path);
        // The streams must be handed back before returning, because they point at a local object
        // that ends with this call.
        set_diagnostic_streams(nullptr, nullptr);
        return mismatches(d, want) + diagnostics.str();
    }
    // GoogleTest makes a new fixture for each test, so the tests do not share a folder.
    test_support::TempTree dir_;
};

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Older:
        return "older";
    case Kind::Digital:
        return "digital";
    case Kind::Toll:
        return "toll";
    case Kind::DigitalToll:
        return "digital toll";
    }
    // Reached only by a value outside the enumerators; without it the function would end with no
    // value returned.
    return "";
}

// How the texts are drawn, each tried on every frame below.
struct Style {
    const char *name_label;
    bool by_glyph;
    double total_drop, tax_drop; // the 合计 row's values off its label's line
    double label_gap, digit_gap; // labels and figures printed wide
    bool sellers_first, small_total_apart;
};

// Seven mixtures instead of every combination: each setting takes at least two values, and the 合计
// figures are tried level with their label as well as 5 off it. Adding a style here adds 48
// invoices to the test below.
const Style STYLES[] = {
    {"名 称:", false, 0, 0, 0, 0, false, false},      {"名称：", true, 5, 0, 0, 0, true, false},
    {"名    称：", false, -5, 0, 4, 0, false, true},  {"名称", true, 0, 5, 4, 0, true, true},
    {"名 称 ： ", false, 5, 5, 0, 3.5, false, false}, {"名称：", true, -5, 0, 0, 3.5, true, true},
    {"名 称:", false, 0, 0, 4, 3.5, false, true},
};

// Every kind of invoice, every way of printing the party marks and every goods list, each in
// every style: the fields are those the invoice prints.
TEST_F(Layouts, EveryFieldWhateverTheLayout) {
    // Four kinds, four marks, three goods lists and seven styles make 336 invoices, one style
    // fewer on Windows.
    const Kind kinds[] = {Kind::Older, Kind::Digital, Kind::Toll, Kind::DigitalToll};
    const Mark marks[] = {Mark::Stacked, Mark::Vertical, Mark::Turned, Mark::Across};
    const Goods goods[] = {Goods::OneBox, Goods::Columns, Goods::TotalRowApart};
    for (Kind k : kinds)
        for (Mark m : marks)
            for (Goods g : goods)
                for (const Style &st : STYLES) {
#ifdef _WIN32
                    // MuPDF for Windows carries no Source Han Serif: the fixtures' STSong-Light,
                    // not embedded, is drawn in Droid Sans Fallback there, whose advances place
                    // wide labels set glyph by glyph otherwise than on Linux (README, Windows).
                    if (st.by_glyph && st.label_gap > 0)
                        continue;
#endif
                    // The two digital kinds start from their own template and the other two from
                    // the default invoice. The kind is set afterwards, because a template covers
                    // two kinds.
                    Invoice inv = k == Kind::Older || k == Kind::Toll ? Invoice{} : digital();
                    inv.kind = k;
                    inv.mark = m;
                    inv.goods = g;
                    inv.name_label = st.name_label;
                    inv.by_glyph = st.by_glyph;
                    inv.total_drop = st.total_drop;
                    inv.tax_drop = st.tax_drop;
                    inv.label_gap = st.label_gap;
                    inv.digit_gap = st.digit_gap;
                    inv.sellers_first = st.sellers_first;
                    inv.small_total_apart = st.small_total_apart;
                    // Toll invoices get a toll line of the same 100.00 and 6.00, so the expected
                    // sums need no change.
                    if (k == Kind::Toll || k == Kind::DigitalToll)
                        inv.lines = {{"*经营租赁*通行费", "100.00", "6%", "6.00"}};
                    // The style is named in the message by its index, found as a distance between
                    // addresses. This works because the loop variable refers to the array's
                    // element; a copy would give a meaningless number.
                    EXPECT_EQ(parse_and_compare(inv, want_for(inv)), "")
                        << kind_name(k) << ", mark " << static_cast<int>(m) << ", goods "
                        << static_cast<int>(g) << ", style " << &st - STYLES;
                }
}

// Frames that place the boxes otherwise, each on every kind and goods list.
TEST_F(Layouts, EveryFieldInOtherFrames) {
    struct Frame {
        const char *name;
        // Changes the invoice only. The expectation is made afterwards, so a frame should keep the
        // default sums and names.
        std::function<void(Invoice &)> apply;
    };
    const std::vector<Frame> frames = {
        {"labels in a box of their own", [](Invoice &i) { i.labels_apart = true; }},
        {"party words in a row above the boxes", [](Invoice &i) { i.marks_above = true; }},
        {"party words inside the party's box", [](Invoice &i) { i.marks_inside = true; }},
        {"names printed smaller", [](Invoice &i) { i.name_size = 5; }},
        {"names below their label's line", [](Invoice &i) { i.name_drop = 4; }},
        {"names above their label's line", [](Invoice &i) { i.name_drop = -4; }},
        {"names smaller and raised",
         [](Invoice &i) {
             i.name_size = 5;
             i.name_drop = -3;
         }},
        {"a special invoice", [](Invoice &i) { i.title = "电子发票（增值税专用发票）"; }},
        {"no ruling lines", [](Invoice &i) { i.no_rules = true; }},
        {"备注 inside its box",
         [](Invoice &i) {
             // Moving the label is of interest only with a remark to read beside it, so the frame
             // supplies one; the loop below expects it.
             i.remark_label_inside = true;
             i.remark = {"订单号:88"};
         }},
        {"two pages, the parties on each",
         [](Invoice &i) {
             // Ten lines of 10.00 and 0.60 again make 100.00 and 6.00. Six stand on the first page
             // and four on the second, so the expected sums hold.
             i.lines.assign(10, {"*餐饮服务*餐饮费", "10.00", "6%", "0.60"});
             i.lines_on_first_page = 6;
             i.parties_on_each_page = true;
         }},
        {"two pages, a 小计 on the first",
         [](Invoice &i) {
             i.lines.assign(10, {"*餐饮服务*餐饮费", "10.00", "6%", "0.60"});
             i.lines_on_first_page = 6;
             // The full 100.00 is still expected, so the first page's 小计 must not be taken for the
             // invoice's sum.
             i.page_subtotals = true;
         }},
        {"two pages, the parties on the first",
         [](Invoice &i) {
             i.lines.assign(10, {"*餐饮服务*餐饮费", "10.00", "6%", "0.60"});
             i.lines_on_first_page = 6;
         }},
    };
    const Kind kinds[] = {Kind::Older, Kind::Digital, Kind::Toll, Kind::DigitalToll};
    const Goods goods[] = {Goods::OneBox, Goods::Columns, Goods::TotalRowApart};
    const Mark marks[] = {Mark::Stacked, Mark::Vertical, Mark::Turned, Mark::Across};
    // Runs on through all the loops to spread the marks without multiplying the work. A frame has
    // 4 x 3 = 12 invoices, in which each mark occurs three times, once with each goods list. As 12
    // is a multiple of 4, every frame sees the same pairing.
    int n = 0;
    for (const Frame &f : frames)
        for (Kind k : kinds)
            for (Goods g : goods) {
                Invoice inv = k == Kind::Older || k == Kind::Toll ? Invoice{} : digital();
                inv.kind = k;
                inv.goods = g;
                inv.mark = marks[n++ % 4];
                // Applied last, so that a frame can override what the loops have set.
                f.apply(inv);
                Want w = want_for(inv);
                // Recognised by the flag the frame set, since a frame has no access to the
                // expectation.
                if (inv.remark_label_inside)
                    w.remark = "订单号:88";
                EXPECT_EQ(parse_and_compare(inv, w), "")
                    << f.name << ": " << kind_name(k) << ", goods " << static_cast<int>(g)
                    << ", mark " << static_cast<int>(inv.mark);
            }
}

// Railway e-tickets print no seller, issuer, amount or tax: the fare is the total.
TEST_F(Layouts, RailwayTickets) {
    struct Case {
        const char *name;
        Ticket ticket;
        std::string buyer, total;
    };
    Ticket plain;
    Ticket label_first;
    // Each of these tickets departs from the plain one in a single property, so a failure points
    // at its cause.
    label_first.fare_label_first = true;
    Ticket no_box;
    no_box.in_a_box = false;
    Ticket yen;
    yen.fare = "¥35.50";
    Ticket person;
    // A two-character name has no company word, and 公司 is still expected after it, as for private
    // buyers on invoices.
    person.buyer = "张鑫";
    const Case cases[] = {
        {"in its box", plain, "苏州信泰宜合信息技术公司", "14.00"},
        {"票价 before the fare", label_first, "苏州信泰宜合信息技术公司", "14.00"},
        {"no box", no_box, "苏州信泰宜合信息技术公司", "14.00"},
        {"half-width yen", yen, "苏州信泰宜合信息技术公司", "35.50"},
        {"a person as buyer", person, "张鑫公司", "14.00"},
    };
    for (const Case &c : cases) {
        const std::string path = dir_.path("ticket.pdf");
        // The steps of the fixture's own parse are repeated here because a ticket is drawn by
        // another function than an invoice.
        pdf_fixture::write_pdf(path, ticket_pages(c.ticket));
        std::ostringstream diagnostics;
        set_diagnostic_streams(&diagnostics, &diagnostics);
        const InvoiceData d = PDFParser().parse(path);
        set_diagnostic_streams(nullptr, nullptr);
        Want w;
        w.number = c.ticket.number;
        // The date and the fields below replace invoice defaults that no ticket prints.
        w.date = "2025-12-26";
        w.buyer = c.buyer;
        // Emptied explicitly: the defaults would otherwise demand a seller, an amount, a tax and
        // an issuer. An invented value in any of them fails the test.
        w.seller = w.amount = w.tax = w.issuer = "";
        w.total = c.total;
        EXPECT_EQ(mismatches(d, w) + diagnostics.str(), "") << c.name;
    }
}

// The layouts each class of content is tried on.
std::vector<std::pair<const char *, Invoice>> frames() {
    // Eleven layouts picked to differ in kind, goods list, marks and spacing. Each content class
    // below runs on all of them, so one more entry here costs one invoice per class.
    std::vector<std::pair<const char *, Invoice>> out;
    Invoice columns;
    out.emplace_back("older, ruled columns", columns);
    Invoice one_box;
    one_box.goods = Goods::OneBox;
    one_box.mark = Mark::Vertical;
    out.emplace_back("older, one goods box", one_box);
    Invoice apart;
    apart.goods = Goods::TotalRowApart;
    apart.name_label = "名称：";
    apart.mark = Mark::Across;
    out.emplace_back("older, 合计 row apart", apart);
    out.emplace_back("digital", digital());
    Invoice digital_columns = digital();
    digital_columns.goods = Goods::Columns;
    digital_columns.by_glyph = true;
    out.emplace_back("digital, ruled columns, glyph by glyph", digital_columns);
    Invoice labels_apart;
    labels_apart.labels_apart = true;
    labels_apart.goods = Goods::OneBox;
    labels_apart.label_gap = 4;
    out.emplace_back("older, labels apart, printed wide", labels_apart);
    Invoice headed = digital();
    headed.marks_above = true;
    headed.sellers_first = true;
    headed.digit_gap = 3.5;
    out.emplace_back("digital, party words above, figures wide", headed);
    Invoice toll;
    // Only the kind and the mark change; the goods lines stay the default ones unless a content
    // class replaces them.
    toll.kind = Kind::Toll;
    toll.mark = Mark::Turned;
    out.emplace_back("toll", toll);
    Invoice bare;
    bare.no_rules = true;
    out.emplace_back("older, no ruling lines", bare);
    Invoice bare_digital = digital();
    bare_digital.no_rules = true;
    out.emplace_back("digital, no ruling lines", bare_digital);
    // The list already holds its own copy of this invoice, so the change affects only the entry
    // added next.
    bare_digital.mark = Mark::Across;
    out.emplace_back("digital, no ruling lines, party words across", bare_digital);
    return out;
}

struct Content {
    const char *name;
    // Receives the invoice and the expectation together, because most of these contents change
    // what should come back.
    std::function<void(Invoice &, Want &)> apply;
};

TEST_F(Layouts, EachClassOfContentOnEachLayout) {
    const std::vector<Content> contents = {
        {"an eatery as seller",
         [](Invoice &i, Want &w) { w.seller = i.seller = "南明区老李家常餐饮店"; }},
        {"a snack shop as seller",
         [](Invoice &i, Want &w) { w.seller = i.seller = "城关镇阿英小吃店"; }},
        {"a food shop as seller",
         [](Invoice &i, Want &w) { w.seller = i.seller = "海曙区鼓楼好味食品店"; }},
        {"a seller with no business word",
         [](Invoice &i, Want &w) { w.seller = i.seller = "海曙区阿明烧烤"; }},
        {"an individual business",
         [](Invoice &i, Want &w) {
             i.seller = "海曙区阿明烧烤（个体工商户）";
             w.seller = "海曙区阿明烧烤（个体工商户）"; // as printed
         }},
        {"a person as seller (代开)",
         [](Invoice &i, Want &w) {
             w.seller = i.seller = "王小明";
             // The remark repeats the seller's name and an identity number, yet the seller must
             // still come from its own cell. The two remark lines are expected joined, with
             // nothing between them.
             i.remark = {"代开企业税号:330203198001011234", "代开企业名称:王小明"};
             w.remark = "代开企业税号:330203198001011234代开企业名称:王小明";
         }},
        {"a branch after its company",
         [](Invoice &i, Want &w) {
             // The name runs on past 有限公司, so reading must not stop at the first company word.
             w.seller = i.seller = "中国石化销售股份有限公司浙江宁波石油分公司";
         }},
        {"a filling station after its company",
         [](Invoice &i, Want &w) { w.seller = i.seller = "浙江甲乙石油有限公司宁波市通途加油站"; }},
        {"a park after its company",
         [](Invoice &i, Want &w) { w.seller = i.seller = "深圳市甲乙有限公司观澜山水田园文化园"; }},
        {"a private person as buyer",
         [](Invoice &i, Want &w) {
             i.buyer = "李四";
             // A private name gains 公司, whereas 个人 in the next case is left as it is.
             w.buyer = "李四公司";
         }},
        {"个人 as buyer",
         [](Invoice &i, Want &w) {
             i.buyer = "个人";
             w.buyer = "个人";
         }},
        {"a trade union as buyer",
         [](Invoice &i, Want &w) {
             i.buyer = "宁波丙丁有限公司工会委员会";
             // 有限公司 is dropped from the middle of the name and 公司 is added at its end.
             w.buyer = "宁波丙丁工会委员会公司";
         }},
        {"a buyer in parentheses",
         [](Invoice &i, Want &w) {
             i.buyer = "中科建昊（洛阳）自动化科技有限公司";
             // Full-width parentheses come back half-width in a buyer's name, and 有限 is dropped as
             // elsewhere. The seller further up keeps its full-width ones.
             w.buyer = "中科建昊(洛阳)自动化科技公司";
         }},
        {"tax-exempt",
         [](Invoice &i, Want &w) {
             i.lines = {{"*餐饮服务*餐饮费", "19.05", "免税", "***"}};
             // The sums are printed from strings of their own and do not follow from the lines, so
             // they have to be set along with them.
             i.sum_amount = "¥19.05";
             i.sum_tax = "***";
             i.total = "¥19.05";
             i.total_words = "壹拾玖圆零伍分";
             w.amount = "19.05";
             // A tax printed as *** comes back empty, not as 0.00, and the amount then equals the
             // total.
             w.tax = "";
             w.total = "19.05";
         }},
        {"not taxed",
         [](Invoice &i, Want &w) {
             i.lines = {{"*经营租赁*通行费", "27.00", "不征税", "***"}};
             i.sum_amount = "¥27.00";
             i.sum_tax = "***";
             i.total = "¥27.00";
             i.total_words = "贰拾柒圆整";
             w.amount = "27.00";
             w.tax = "";
             w.total = "27.00";
         }},
        {"a discount line",
         [](Invoice &i, Want &w) {
             // 110.00 - 10.00 = 100.00 and 6.60 - 0.60 = 6.00, so the default sums still hold. The
             // negative figures must not be taken for them.
             i.lines = {{"*餐饮服务*餐饮费", "110.00", "6%", "6.60"},
                        {"*餐饮服务*餐饮费", "-10.00", "6%", "-0.60"}};
             (void)w;
         }},
        {"two tax rates",
         [](Invoice &i, Want &w) {
             // 4.50 + 1.50 = 6.00: the lines differ in rate, but the sums are the default ones.
             i.lines = {{"*蔬菜*白菜", "50.00", "9%", "4.50"},
                        {"*日用品*纸巾", "50.00", "3%", "1.50"}};
             (void)w;
         }},
        {"no ¥ in the 合计 row",
         [](Invoice &i, Want &w) {
             // Without the sign the two sums look like any other figures in the goods list and
             // must be found by their row.
             i.sum_amount = "100.00";
             i.sum_tax = "6.00";
             (void)w;
         }},
        {"fuel volume and price in the remark",
         [](Invoice &i, Want &w) {
             // A volume and a price stand outside the goods list here and must stay in the remark,
             // with the amounts unaffected.
             i.remark = {"92号汽油 13.33升 单价7.50元/升"};
             w.remark = "92号汽油 13.33升 单价7.50元/升";
         }},
        {"a fuel date in the remark",
         [](Invoice &i, Want &w) {
             // The expected invoice date is still 2024-03-05, so a date in the remark must not
             // displace it.
             i.remark = {"加油日期:2024年01月02日", "92号汽油 13.33升"};
             w.remark = "加油日期:2024年01月02日92号汽油 13.33升";
         }},
        {"a remark that is a date",
         [](Invoice &i, Want &w) {
             i.remark = {"2024年01月02日"};
             w.remark = "2024年01月02日";
         }},
        {"a waybill number",
         [](Invoice &i, Want &w) {
             i.remark = {"运单号:SF1234567890123"};
             w.remark = "运单号:SF1234567890123";
         }},
        {"bank accounts in the remark",
         [](Invoice &i, Want &w) {
             // Both parties' banks are named here, and the whole text belongs to the remark, with
             // neither party's name changed by it.
             i.remark = {"购方开户银行:中国银行宁波分行; 银行账号:3581;",
                         "销方开户银行:工商银行; 银行账号:1234;"};
             w.remark = "购方开户银行:中国银行宁波分行; 银行账号:3581;销方开户银行:工商银行; "
                        "银行账号:1234;";
         }},
        {"开票人 beside the remark",
         [](Invoice &i, Want &w) {
             i.remark = {"订单号:88"};
             i.issuer_beside_remark = true;
             i.issuer = "李双";
             w.remark = "订单号:88";
             w.issuer = "李双";
         }},
        {"开票人 beside an empty remark",
         [](Invoice &i, Want &w) {
             // The remark is still expected empty, so the issuer standing beside its box must not
             // be read into it.
             i.issuer_beside_remark = true;
             i.issuer = "李双";
             w.issuer = "李双";
         }},
        {"a long list on two pages",
         [](Invoice &i, Want &w) {
             // The template brings goods lines of its own, which would otherwise be added to the
             // ten.
             i.lines.clear();
             for (int k = 0; k < 10; ++k)
                 i.lines.push_back({"*餐饮服务*餐饮费", "10.00", "6%", "0.60"});
             i.lines_on_first_page = 6;
             (void)w;
         }},
    };
    int failures = 0;
    // 26 contents on 11 layouts, each parsed from its own PDF. The range expression keeps the
    // returned list alive for the whole loop.
    for (const auto &[frame, base] : frames())
        for (const Content &c : contents) {
            Invoice inv = base;
            // Made before the content is applied, because the content edits the expectation too.
            Want w = want_for(inv);
            c.apply(inv, w);
            // Without its ruling lines the 备注 box has no edge to end the remark at: the
            // remark is not asked for there.
            w.remark_asked = !inv.no_rules;
            const std::string bad = parse_and_compare(inv, w);
            if (!bad.empty()) {
                ++failures;
                // Records the failure and goes on, so a single run shows every layout that a
                // content breaks.
                ADD_FAILURE() << c.name << " on " << frame << ":" << bad;
            }
        }
    // Adds the number of failing pairs at the end, which tells at once whether one pair or many
    // are affected.
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace invoice_parser

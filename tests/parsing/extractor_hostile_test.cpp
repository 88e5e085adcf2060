// The extractor over hostile texts of 2 MiB (a page's text can be that long): patterns that
// open with a label and then scan far from it are tried only at a bounded number of labels,
// each attempt seeing a bounded stretch. Searched from every position, each of these texts took
// minutes; the test timeout is the backstop, the values the check.

#include "field_extractor.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using invoice_parser::InvoiceData;
using invoice_parser::InvoiceFieldExtractor;

constexpr std::size_t TEXT_BYTES = 2u << 20;

std::string repeated(std::string_view unit, std::string_view tail = {}) {
    std::string text = "发票号码:12345678\n";
    text.reserve(TEXT_BYTES + tail.size());
    while (text.size() + unit.size() <= TEXT_BYTES)
        text.append(unit);
    text.append(tail);
    return text;
}

struct Hostile {
    const char *what;
    std::string text;
    std::string InvoiceData::*field;
};

TEST(ExtractorHostileText, BoundedWorkPerPattern) {
    const std::string railway = " 中国铁路";
    const Hostile cases[] = {
        {"seller labels, 公司 on the next line", repeated("销名", "\n公司"),
         &InvoiceData::seller_name},
        {"seller labels with 称 to give back", repeated("销名称称称称", "\n公司"),
         &InvoiceData::seller_name},
        {"total labels with brackets", repeated("价税合计("), &InvoiceData::total_amount},
        {"total labels with closing brackets", repeated("价税合计)"), &InvoiceData::total_amount},
        {"total labels with 写", repeated("价税合计写"), &InvoiceData::total_amount},
        {"one total label, brackets closed at the end", "价税合计" + repeated("(a", ")x"),
         &InvoiceData::total_amount},
        {"a ¥ before a long run of digits", "¥" + repeated("1", "票" + railway),
         &InvoiceData::total_amount},
    };
    const InvoiceFieldExtractor ex;
    for (const Hostile &c : cases) {
        const InvoiceData d = ex.extract(c.text);
        EXPECT_EQ(d.invoice_number, "12345678") << c.what;
        EXPECT_EQ(d.*c.field, "") << c.what;
    }
}

// Within the bounds the leftmost match stands, after labels that lead nowhere.
TEST(ExtractorHostileText, MatchAfterLabelsThatLeadNowhere) {
    std::string decoys;
    for (int i = 0; i < 20; ++i)
        decoys += "销价税合计(¥\n";
    const InvoiceFieldExtractor ex;
    const InvoiceData d = ex.extract(decoys + "销 名称:某某有限公司 地址:某路\n"
                                              "价税合计(大写)壹佰圆整(小写)¥100.00");
    EXPECT_EQ(d.seller_name, "某某有限公司");
    EXPECT_EQ(d.total_amount, "100.00");
    EXPECT_EQ(ex.extract(decoys + "￥14.00\n票价:\n中国铁路").total_amount, "14.00");
}

} // namespace

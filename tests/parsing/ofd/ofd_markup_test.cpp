// The markup scans over hostile parts of 16 MiB (the reader accepts parts of up to 64 MiB): each
// must be one pass. Scans that searched again from every candidate took minutes on each of
// these parts; the test timeout is the backstop, the values the check.

#include "ofd/ofd_markup.h"
#include "ofd/ofd_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace invoice_parser {
namespace {

constexpr std::size_t PART_BYTES = 16u << 20;

// `unit` repeated to about `bytes`, then `tail`.
std::string repeated(std::string_view unit, std::string_view tail = {},
                     std::size_t bytes = PART_BYTES) {
    std::string text;
    text.reserve(bytes + tail.size());
    while (text.size() + unit.size() <= bytes)
        text.append(unit);
    text.append(tail);
    return text;
}

std::string or_none(const std::optional<std::string_view> &value) {
    return value ? std::string(*value) : std::string("(none)");
}

TEST(OfdMarkupScans, SmallCasesMatchThePatterns) {
    // An empty item gives way to the next; so does one whose ">" has nothing before "<".
    EXPECT_EQ(or_none(find_item_value(R"(<a N="1"></a><b N="1" x="y"><c N="1">7<)", R"(N="1")")),
              "7");
    EXPECT_EQ(or_none(find_item_value(R"(<a N="1">)", R"(N="1")")), "(none)");
    EXPECT_EQ(or_none(find_named_item_value(R"(<a Name="甲"></a><b Name = '甲'>9<)", "甲")), "9");
    EXPECT_EQ(or_none(find_named_item_value(R"(<a Name="甲" Name='甲'>5<)", "甲")), "5");
    EXPECT_EQ(or_none(find_named_item_value(R"(<a Name="甲甲">5<)", "甲")), "(none)");
    // Start tags inside another's attributes; a mismatched end tag; blanks before ">".
    EXPECT_EQ(or_none(find_element_text("<a:No <b:No >x</b:No >", "No")), "x");
    EXPECT_EQ(or_none(find_element_text("<a:No <b:No >x</c:No><No>y</No  \n>", "No")), "y");
    EXPECT_EQ(or_none(find_element_text("<a:No/><No></No><No>z</No", "No")), "(none)");
}

struct HostilePart {
    const char *what;
    std::string xml;
    std::string value; // what the scan finds at the end, or "(none)"
};

TEST(OfdMarkupScans, OnePassOverHostileParts) {
    const HostilePart items[] = {
        {"items without a tag end", repeated(R"(Name="发票号码")"), "(none)"},
        {"items without a text", repeated(R"(Name="发票号码">)"), "(none)"},
        {"items with empty texts then one",
         repeated(R"(Name="发票号码"><)", R"(Name="发票号码">1<)"), "1"},
    };
    for (const HostilePart &part : items)
        EXPECT_EQ(or_none(find_item_value(part.xml, R"(Name="发票号码")")), part.value)
            << part.what;

    const HostilePart named[] = {
        {"named items without a tag end", repeated(R"(Name="购买方名称")"), "(none)"},
        {"named items with empty texts then one",
         repeated(R"(Name='购买方名称'><)", R"(Name="购买方名称">甲<)"), "甲"},
    };
    for (const HostilePart &part : named)
        EXPECT_EQ(or_none(find_named_item_value(part.xml, "购买方名称")), part.value) << part.what;

    const HostilePart elements[] = {
        {"start tags without an end", repeated("<fp:InvoiceNo "), "(none)"},
        {"start tags sharing a mismatched end tag",
         repeated("<fp:InvoiceNo ", ">1</zz:InvoiceNo><InvoiceNo>2</InvoiceNo>"), "2"},
        {"start tags sharing an end tag left open",
         repeated("<fp:InvoiceNo ", ">1</fp:InvoiceNo" + repeated(" ", "", 1 << 20), 15u << 20),
         "(none)"},
    };
    for (const HostilePart &part : elements)
        EXPECT_EQ(or_none(find_element_text(part.xml, "InvoiceNo")), part.value) << part.what;
}

TEST(OfdMarkupScans, WholeOfdXmlOfRepeatedItems) {
    const OFDParser p;
    EXPECT_FALSE(p._parse_ofd_xml(repeated(R"(Name="发票号码")")));
    EXPECT_FALSE(p._parse_ofd_xml(repeated(R"(Name="购买方名称")")));
    EXPECT_FALSE(p._parse_ofd_xml(repeated("<fp:InvoiceNo ")));
}

} // namespace
} // namespace invoice_parser

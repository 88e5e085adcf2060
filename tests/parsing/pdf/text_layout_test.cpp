#include "pdf/text_layout.h"

#include <gtest/gtest.h>

namespace {

using invoice_parser::pdf::Glyph;
using invoice_parser::pdf::group_by_cluster;
using invoice_parser::pdf::layout_text;

Glyph up(char32_t c, double x0, double top, double w = 10, double h = 10) {
    return {c, x0, top, x0 + w, top + h, true};
}

Glyph rotated(char32_t c, double x0, double top, double w = 10, double h = 10) {
    return {c, x0, top, x0 + w, top + h, false};
}

TEST(TextLayout, ClustersChainWithinTolerance) {
    using Groups = std::vector<std::vector<std::size_t>>;
    // 0, 2.5 and 5 chain although 5 is more than 3 from 0; 3.0 is still within.
    EXPECT_EQ(group_by_cluster({5, 0, 9, 2.5, 12.1}), (Groups{{0, 1, 3}, {2}, {4}}));
    EXPECT_EQ(group_by_cluster({3, 0, 3}), (Groups{{0, 1, 2}}));
    EXPECT_EQ(group_by_cluster({}), Groups{});
}

TEST(TextLayout, UprightWordsAndLines) {
    struct Case {
        const char *name;
        std::vector<Glyph> glyphs;
        std::string page, cell;
    };
    const std::vector<Case> cases = {
        {"gap of 3 joins, more splits",
         {up('a', 0, 0), up('b', 13, 0), up('c', 26.5, 0)},
         "ab c",
         "ab c"},
        {"whitespace ends a word and is dropped",
         {up('a', 0, 0), up(' ', 10, 0), up('b', 20, 0), up(0x3000, 30, 0), up('c', 40, 0)},
         "a b c",
         "a b c"},
        {"content order does not matter within a line",
         {up('c', 20, 1), up('a', 0, 0), up('b', 10, 2)},
         "abc",
         "abc"},
        {"lines top to bottom", {up('b', 0, 20), up('a', 5, 0)}, "a\nb", "a\nb"},
        // The three tops chain into one line, but b lies more than 3 below a: two words.
        {"a top more than 3 below the previous splits",
         {up('a', 0, 0), up('b', 10, 3.5), up('c', 100, 2)},
         "a b c",
         "a b c"},
        {"CJK and digits",
         {up(U'金', 0, 0), up(U'额', 10, 0), up('1', 30, 0, 5)},
         "金额 1",
         "金额 1"},
        {"nothing", {}, "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(layout_text(c.glyphs, true), c.page) << c.name;
        EXPECT_EQ(layout_text(c.glyphs, false), c.cell) << c.name;
    }
}

// Glyphs of a UTF-32 text on one line from x, one per `step`; each glyph's box is `width`
// wide (an ASCII space is skipped but takes its step).
std::vector<Glyph> placed(std::u32string_view text, double x, double top, double step,
                          double width = 10) {
    std::vector<Glyph> out;
    for (char32_t c : text) {
        if (c != ' ')
            out.push_back(up(c, x, top, width));
        x += step;
    }
    return out;
}

// Lines converted from OFD: every CJK glyph placed apart, 4 beyond its box, so each is a word.
TEST(TextLayout, LinesOfLoneCjkGlyphsAreJoined) {
    struct Case {
        const char *name;
        std::vector<Glyph> glyphs;
        std::string text;
    };
    std::vector<Glyph> number = placed(U"发票号码：", 0, 0, 14);
    for (const Glyph &g : placed(U"25317000002856389003", 70, 0, 5, 5))
        number.push_back(g);
    std::vector<Glyph> date = placed(U"开票日期：", 0, 0, 14);
    for (const auto &[part, x] :
         {std::pair{U"2025", 70.0}, std::pair{U"11", 104.0}, std::pair{U"08", 128.0}})
        for (const Glyph &g : placed(part, x, 0, 5, 5))
            date.push_back(g);
    for (const auto &[c, x] :
         {std::pair{U'年', 90.0}, std::pair{U'月', 114.0}, std::pair{U'日', 138.0}})
        date.push_back(up(c, x, 0));
    const std::vector<Case> cases = {
        {"label and number", number, "发票号码：25317000002856389003"},
        {"date with digit runs", date, "开票日期：2025年11月08日"},
        {"names", placed(U"名称：上海甲乙科技有限公司", 0, 0, 14), "名称：上海甲乙科技有限公司"},
        {"a gap wider than one em stays a space",
         placed(U"购名称：甲乙有限公司  销名称：丙丁有限公司", 0, 0, 14),
         "购名称：甲乙有限公司 销名称：丙丁有限公司"},
        {"letter-spaced label of three stays", placed(U"开票人", 0, 0, 30), "开 票 人"},
        {"two labels side by side stay", placed(U"购 销", 0, 0, 40), "购 销"},
        {"a word of two ideographs keeps the line as it is",
         [] {
             auto g = placed(U"合计金额税", 0, 0, 14);
             g.push_back(up(U'额', 80, 0));
             g.push_back(up(U'外', 90, 0));
             return g;
         }(),
         "合 计 金 额 税 额外"},
        {"ASCII words keep their spaces",
         [] {
             auto g = placed(U"甲乙丙丁", 0, 0, 14);
             for (const Glyph &a : placed(U"ab cd 1", 60, 0, 5, 5))
                 g.push_back(a);
             return g;
         }(),
         "甲乙丙丁ab cd 1"},
        {"an ideograph inside a word keeps the line as it is",
         [] {
             auto g = placed(U"地址电话", 0, 0, 14);
             g.push_back(up(U'、', 24, 0));
             return g;
         }(),
         "地 址、电 话"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(layout_text(c.glyphs, true), c.text) << c.name;
        EXPECT_EQ(layout_text(c.glyphs, false), c.text) << c.name;
    }
}

TEST(TextLayout, NonUprightTextFollowsInColumns) {
    // A column read top to bottom is one word whatever the gaps; it splits only where the
    // previous glyph lies more than 3 to the right (or more than 3 below the current bottom).
    std::vector<Glyph> column = {rotated('c', 100, 50), rotated('a', 100, 0),
                                 rotated('b', 100, 10)};
    EXPECT_EQ(layout_text(column, true), "abc");
    std::vector<Glyph> shifted = {rotated('a', 100, 0), rotated('b', 96, 10), rotated('c', 98, 20)};
    EXPECT_EQ(layout_text(shifted, true), "a\nbc");

    // Upright and non-upright glyphs never share a word; the upright words are built first, so
    // a line holding both reads differently in page order (by x0) and in cell order.
    std::vector<Glyph> mixed = {rotated('r', 10, 0), up('a', 50, 0), up('b', 60, 0)};
    EXPECT_EQ(layout_text(mixed, true), "r ab");
    EXPECT_EQ(layout_text(mixed, false), "ab r");
}

} // namespace

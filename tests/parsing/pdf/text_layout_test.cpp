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

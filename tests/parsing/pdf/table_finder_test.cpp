#include "pdf/table_finder.h"

#include <gtest/gtest.h>

namespace {

using namespace invoice_parser::pdf;

Edge h(double y, double x0, double x1) {
    return {false, y, x0, x1};
}
Edge v(double x, double top, double bottom) {
    return {true, x, top, bottom};
}

// The segments of a full grid: column and row boundaries.
std::vector<Segment> grid(const std::vector<double> &xs, const std::vector<double> &ys) {
    std::vector<Segment> out;
    for (double y : ys)
        out.push_back({xs.front(), y, xs.back(), y});
    for (double x : xs)
        out.push_back({x, ys.front(), x, ys.back()});
    return out;
}

Glyph glyph(char32_t c, double cx, double cy) {
    return {c, cx - 2, cy - 2, cx + 2, cy + 2, true};
}

TEST(TableFinder, EdgesAreAxisAlignedAndLongEnough) {
    std::vector<Segment> segs = {
        {10, 5, 0, 5}, {3, 0, 3, 0.9}, {3, 0, 3, 1.0}, {0, 0, 10, 10}, {7, 8, 7, 2}};
    EXPECT_EQ(edges_from_segments(segs),
              (std::vector<Edge>{h(5, 0, 10), v(3, 0, 1.0), v(7, 2, 8)}));
}

TEST(TableFinder, SnapMovesEdgesToTheMeanOfTheirCluster) {
    // Each edge counts once: 100, 100 and 103 give 101, not the mean of distinct values.
    auto snapped = snap_edges({h(100, 0, 10), h(103, 20, 30), h(100, 40, 50), h(110, 0, 5),
                               v(50, 0, 10), v(52.5, 20, 30)});
    EXPECT_EQ(snapped, (std::vector<Edge>{h(101, 0, 10), h(101, 20, 30), h(101, 40, 50),
                                          h(110, 0, 5), v(51.25, 0, 10), v(51.25, 20, 30)}));
}

TEST(TableFinder, JoinMergesCloseEdgesAndDropsShortOnes) {
    auto joined = join_edges(
        {h(5, 13, 20), h(5, 0, 10), h(5, 23.5, 30), h(9, 0, 2.9), v(5, 0, 10), v(6, 0, 10)});
    EXPECT_EQ(joined, (std::vector<Edge>{h(5, 0, 20), h(5, 23.5, 30), v(5, 0, 10), v(6, 0, 10)}));
}

TEST(TableFinder, EdgesMeetWithinTolerance) {
    struct Case {
        Edge horizontal;
        bool meets;
    };
    const Case cases[] = {{h(103, 0, 50), true},    {h(103.5, 0, 50), false}, {h(50, 13, 50), true},
                          {h(50, 13.5, 50), false}, {h(-3, 0, 50), true},     {h(50, 0, 7), true}};
    for (const auto &c : cases) {
        auto points = intersections({v(10, 0, 100), c.horizontal});
        ASSERT_EQ(points.size(), c.meets ? 1u : 0u) << c.horizontal.pos << " " << c.horizontal.lo;
        if (c.meets) {
            EXPECT_EQ(points[0].x, 10);
            EXPECT_EQ(points[0].y, c.horizontal.pos);
        }
    }
}

TEST(TableFinder, CellsAreTheSmallestRectanglesOnEdges) {
    // A box split across at 50, and down at 50 in its upper half only.
    auto edges = join_edges(snap_edges(
        {h(0, 0, 100), h(50, 0, 100), h(100, 0, 100), v(0, 0, 100), v(100, 0, 100), v(50, 0, 50)}));
    EXPECT_EQ(find_cells(intersections(edges)),
              (std::vector<Cell>{{0, 0, 50, 50}, {0, 50, 100, 100}, {50, 0, 100, 50}}));

    // Corners that exist but are not joined by one edge on each side make no cell.
    auto broken = find_cells(
        intersections({h(0, 0, 40), h(0, 60, 100), h(100, 0, 100), v(0, 0, 100), v(100, 0, 100)}));
    EXPECT_TRUE(broken.empty());
}

TEST(TableFinder, TablesShareCornersAndListRowsWithAbsentSlots) {
    // Upper table: one wide cell over two; a lone box (one cell) between; a lower table that
    // starts further left; a table that touches the upper one at a corner only joins it.
    std::vector<Cell> cells = {{0, 0, 100, 50},      {0, 50, 50, 100},  {50, 50, 100, 100},
                               {100, 100, 150, 150}, {300, 0, 350, 20}, {-50, 500, 0, 520},
                               {0, 500, 60, 520}};
    auto tables = group_tables(cells);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].size(), 4u);
    EXPECT_EQ(tables[1].size(), 2u);

    auto rows = table_rows(tables[0]);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0].size(), 3u); // left edges 0, 50, 100
    EXPECT_EQ(rows[0][0], (Cell{0, 0, 100, 50}));
    EXPECT_FALSE(rows[0][1].has_value());
    EXPECT_FALSE(rows[0][2].has_value());
    EXPECT_TRUE(rows[1][0] && rows[1][1] && !rows[1][2]);
    EXPECT_TRUE(!rows[2][0] && !rows[2][1] && rows[2][2]);
}

TEST(TableFinder, CellTextTakesGlyphsByCentreHalfOpen) {
    PageContent page;
    page.segments = grid({0, 50, 100}, {0, 30, 60});
    page.glyphs = {glyph('a', 0, 10),  glyph('b', 50, 10), glyph('c', 99.9, 10),
                   glyph('d', 10, 30), glyph('e', 10, 60), glyph('f', 100, 10),
                   glyph('g', 20, 10), glyph('h', 20, 22)};
    auto tables = find_tables(page);
    ASSERT_EQ(tables.size(), 1u);
    using Row = std::vector<CellText>;
    EXPECT_EQ(tables[0], (std::vector<Row>{{"a g\nh", "b c"}, {"d", ""}}));
}

TEST(TableFinder, PageWithoutRulesHasNoTables) {
    PageContent page;
    page.glyphs = {glyph('a', 10, 10)};
    page.segments = {{0, 0, 100, 0}, {0, 0, 0, 100}}; // a corner is no cell
    EXPECT_TRUE(find_tables(page).empty());
}

TEST(TableFinder, DenselyRuledPageIsNoTable) {
    // 600 by 600 rules would make 360,000 corners; a page ruled like that is hatching.
    std::vector<double> lines;
    for (int i = 0; i < 600; ++i)
        lines.push_back(i * 5.0);
    PageContent page;
    page.segments = grid(lines, lines);
    EXPECT_TRUE(find_tables(page).empty());
    // Well under the limit, a fine grid is still a table.
    page.segments = grid({0, 5, 10, 15}, {0, 5, 10});
    ASSERT_EQ(find_tables(page).size(), 1u);
    EXPECT_EQ(find_tables(page)[0].size(), 2u);
}

} // namespace

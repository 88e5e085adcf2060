#pragma once

#include "pdf/page_model.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace invoice_parser::pdf {

// A ruling line: horizontal at y = pos from lo to hi, or vertical at x = pos from lo (top) to hi.
struct Edge {
    bool vertical = false;
    double pos = 0, lo = 0, hi = 0;
    bool operator==(const Edge &) const = default;
};

struct Cell {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    bool operator==(const Cell &) const = default;
};

// Where a vertical and a horizontal edge meet, with the indices of the edges meeting there.
struct Vertex {
    double x = 0, y = 0;
    std::set<std::size_t> verticals, horizontals;
};

// The stages, each pure, in the order the finder runs them.
std::vector<Edge> edges_from_segments(const std::vector<Segment> &segments);
std::vector<Edge> snap_edges(const std::vector<Edge> &edges);
std::vector<Edge> join_edges(const std::vector<Edge> &edges);
std::vector<Vertex> intersections(const std::vector<Edge> &edges); // sorted by x, then y
std::vector<Cell> find_cells(const std::vector<Vertex> &vertices);
std::vector<std::vector<Cell>> group_tables(const std::vector<Cell> &cells);
// A table's rows top to bottom, one slot per distinct left edge of its cells.
std::vector<std::vector<std::optional<Cell>>> table_rows(const std::vector<Cell> &table);

// The tables of a page, each cell holding the layout of the glyphs whose centre lies in it
// (left and top edges included, right and bottom excluded).
using CellText = std::optional<std::string>;
std::vector<std::vector<std::vector<CellText>>> find_tables(const PageContent &page);

} // namespace invoice_parser::pdf

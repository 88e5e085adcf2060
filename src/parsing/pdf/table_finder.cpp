/*
 * Turns the ruling lines and glyphs of a page into tables of cell text. Segments become horizontal
 * and vertical edges, which are snapped to common positions, joined into longer lines and crossed
 * to give vertices; rectangles between vertices become cells, and cells sharing corners become
 * tables. The stages hold no shared state but lean on each other's output: snapping makes
 * coordinates exactly equal, so later stages compare doubles with == and use them as map keys, and
 * the cell search needs vertices sorted by x, then y. Glyphs come in only at the end, when cells
 * are filled with text.
 */
#include "pdf/table_finder.h"

#include "pdf/text_layout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

namespace invoice_parser::pdf {

namespace {

constexpr double EDGE_MIN = 1.0;        // shorter segments are not ruling lines
constexpr double JOINED_MIN = 3.0;      // after joining, shorter edges are dropped
constexpr std::size_t MAX_EDGES = 1000; // forms have a few dozen

// Walks both sets in step, which works because std::set iterates in ascending order: the smaller
// index can't occur later in the other set, so it is skipped. An empty set shares nothing.
bool share(const std::set<std::size_t> &a, const std::set<std::size_t> &b) {
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i == *j)
            return true;
        if (*i < *j)
            ++i;
        else
            ++j;
    }
    return false;
}

// Being on the same line is not enough: the two points must lie on one and the same edge, so a gap
// in a ruling line separates them. The exact comparison holds because vertices copy the snapped
// edge positions.
bool joined(const Vertex &p, const Vertex &q) {
    if (p.x == q.x && share(p.verticals, q.verticals))
        return true;
    return p.y == q.y && share(p.horizontals, q.horizontals);
}

} // namespace

// Only exactly horizontal or vertical segments pass; slanted ones are dropped. The ends are put in
// order, so lo <= hi holds for the later stages whichever way a line was drawn.
std::vector<Edge> edges_from_segments(const std::vector<Segment> &segments) {
    std::vector<Edge> out;
    for (const Segment &s : segments) {
        if (s.y0 == s.y1 && std::abs(s.x1 - s.x0) >= EDGE_MIN)
            out.push_back({false, s.y0, std::min(s.x0, s.x1), std::max(s.x0, s.x1)});
        else if (s.x0 == s.x1 && std::abs(s.y1 - s.y0) >= EDGE_MIN)
            out.push_back({true, s.x0, std::min(s.y0, s.y1), std::max(s.y0, s.y1)});
    }
    return out;
}

std::vector<Edge> snap_edges(const std::vector<Edge> &edges) {
    std::vector<Edge> out;
    out.reserve(edges.size());
    for (bool vertical : {false, true}) {
        std::vector<Edge> same;
        std::vector<double> keys;
        for (const Edge &e : edges)
            if (e.vertical == vertical) {
                same.push_back(e);
                keys.push_back(e.pos);
            }
        // Clusters chain, so one may span more than the tolerance. A cluster has at least one
        // member, so the mean never divides by zero. Edges at 100 and 101 in one cluster both move
        // to 100.5; their ends stay unsnapped.
        for (const auto &cluster : group_by_cluster(keys)) {
            double sum = 0;
            for (std::size_t k : cluster)
                sum += same[k].pos;
            double mean = sum / static_cast<double>(cluster.size());
            for (std::size_t k : cluster)
                out.push_back({vertical, mean, same[k].lo, same[k].hi});
        }
    }
    return out;
}

std::vector<Edge> join_edges(const std::vector<Edge> &edges) {
    std::vector<Edge> sorted = edges;
    // Puts the pieces of one line next to each other by ascending start, so a single pass can
    // merge them.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Edge &a, const Edge &b) {
        return std::tie(a.vertical, a.pos, a.lo) < std::tie(b.vertical, b.pos, b.lo);
    });
    std::vector<Edge> out;
    for (std::size_t i = 0; i < sorted.size();) {
        Edge cur = sorted[i++];
        while (i < sorted.size() && sorted[i].vertical == cur.vertical &&
               sorted[i].pos == cur.pos) {
            if (sorted[i].lo <= cur.hi + TOLERANCE) {
                // A piece may lie inside the current one: 0 to 50 followed by 10 to 20 must still
                // end at 50.
                cur.hi = std::max(cur.hi, sorted[i].hi);
            } else {
                out.push_back(cur);
                cur = sorted[i];
            }
            ++i;
        }
        out.push_back(cur);
    }
    // Filtering waits until after the join so that dashes count by their joined length: touching
    // pieces 0 to 2 and 2 to 4 are each under 3, but survive as 0 to 4.
    std::erase_if(out, [](const Edge &e) { return e.hi - e.lo < JOINED_MIN; });
    return out;
}

std::vector<Vertex> intersections(const std::vector<Edge> &edges) {
    // Horizontal edges by y, so that each vertical edge visits only those within its reach.
    std::vector<std::pair<double, std::size_t>> horizontals;
    for (std::size_t h = 0; h < edges.size(); ++h)
        if (!edges[h].vertical)
            horizontals.emplace_back(edges[h].pos, h);
    std::sort(horizontals.begin(), horizontals.end());
    std::map<std::pair<double, double>, Vertex> points;
    for (std::size_t v = 0; v < edges.size(); ++v) {
        const Edge &ve = edges[v];
        if (!ve.vertical)
            continue;
        // Index 0 is the lowest second member, so an edge exactly at the lower bound is not
        // skipped.
        auto it = std::lower_bound(horizontals.begin(), horizontals.end(),
                                   std::pair{ve.lo - TOLERANCE, std::size_t{0}});
        for (; it != horizontals.end() && it->first <= ve.hi + TOLERANCE; ++it) {
            const Edge &he = edges[it->second];
            // Since ends are not snapped, a line that stops just short of another, or runs
            // slightly past it, still meets it within the tolerance.
            if (ve.lo <= he.pos + TOLERANCE && ve.hi >= he.pos - TOLERANCE &&
                he.lo - TOLERANCE <= ve.pos && ve.pos <= he.hi + TOLERANCE) {
                // Edges meeting at the same point add their indices to one vertex, so two pieces
                // split by a small gap can both be recorded there. The map's key order gives the
                // output its order by x, then y.
                Vertex &p = points[{ve.pos, he.pos}];
                p.x = ve.pos;
                p.y = he.pos;
                p.verticals.insert(v);
                p.horizontals.insert(it->second);
            }
        }
    }
    std::vector<Vertex> out;
    out.reserve(points.size());
    for (auto &entry : points)
        out.push_back(std::move(entry.second));
    return out;
}

// Takes each vertex as a top left corner and yields at most one cell for it. Vertices must come
// sorted by x, then y: those below p then follow it directly, and the indices in a row ascend with
// x.
std::vector<Cell> find_cells(const std::vector<Vertex> &vertices) {
    std::map<std::pair<double, double>, std::size_t> at;
    std::map<double, std::vector<std::size_t>> by_y; // each row of vertices by x
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        at[{vertices[i].x, vertices[i].y}] = i;
        by_y[vertices[i].y].push_back(i);
    }
    std::vector<Cell> out;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Vertex &p = vertices[i];
        const auto &row = by_y[p.y];
        auto right_begin = std::upper_bound(row.begin(), row.end(), i);
        bool found = false;
        // Tries the nearest vertex below first and, for it, the nearest to the right, so the first
        // closed rectangle wins. If an inner line doesn't reach this column, the search goes on to
        // the next one down, which yields a merged cell.
        for (std::size_t b = i + 1; !found && b < vertices.size() && vertices[b].x == p.x; ++b) {
            const Vertex &below = vertices[b];
            if (!joined(p, below))
                continue;
            for (auto r = right_begin; r != row.end(); ++r) {
                const Vertex &right = vertices[*r];
                if (!joined(p, right))
                    continue;
                auto corner = at.find({right.x, below.y});
                if (corner == at.end())
                    continue;
                const Vertex &br = vertices[corner->second];
                // The left and top sides were checked above; this checks the right and bottom
                // ones, so all four sides are ruled.
                if (joined(br, right) && joined(br, below)) {
                    out.push_back({p.x, p.y, br.x, br.y});
                    found = true;
                    break;
                }
            }
        }
    }
    return out;
}

// Union-find over cells: the first cell seen at a corner is remembered, and later cells with that
// corner join its group. A group of one cell is a lone box and is dropped.
std::vector<std::vector<Cell>> group_tables(const std::vector<Cell> &cells) {
    std::vector<std::size_t> parent(cells.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    auto find = [&](std::size_t i) {
        // Halves the path while climbing, which keeps later lookups short.
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    std::map<std::pair<double, double>, std::size_t> first_at_corner;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Cell &c = cells[i];
        for (auto corner : {std::pair{c.x0, c.top}, std::pair{c.x0, c.bottom},
                            std::pair{c.x1, c.top}, std::pair{c.x1, c.bottom}}) {
            auto [it, fresh] = first_at_corner.emplace(corner, i);
            if (!fresh)
                parent[find(i)] = find(it->second);
        }
    }
    std::map<std::size_t, std::vector<Cell>> groups;
    for (std::size_t i = 0; i < cells.size(); ++i)
        groups[find(i)].push_back(cells[i]);
    std::vector<std::vector<Cell>> tables;
    for (auto &entry : groups)
        if (entry.second.size() > 1)
            tables.push_back(std::move(entry.second));
    // Sorts by the topmost cell, then the leftmost among those: cells at top 10, x0 50 and top 20,
    // x0 0 give (10, 50).
    auto top_left = [](const std::vector<Cell> &t) {
        std::pair<double, double> best{t[0].top, t[0].x0};
        for (const Cell &c : t)
            best = std::min(best, std::pair{c.top, c.x0});
        return best;
    };
    std::stable_sort(tables.begin(), tables.end(),
                     [&](const auto &a, const auto &b) { return top_left(a) < top_left(b); });
    return tables;
}

// A merged cell fills only the slot where it starts. With left edges 0, 50 and 100, a row of cells
// 0 to 100 and 100 to 150 becomes cell, nullopt, cell; a cell spanning several rows appears only
// in the row of its top.
std::vector<std::vector<std::optional<Cell>>> table_rows(const std::vector<Cell> &table) {
    std::vector<double> xs;
    for (const Cell &c : table)
        xs.push_back(c.x0);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::map<double, std::vector<std::optional<Cell>>> by_top;
    for (const Cell &c : table) {
        auto &row = by_top[c.top];
        row.resize(xs.size());
        row[static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), c.x0) - xs.begin())] =
            c;
    }
    std::vector<std::vector<std::optional<Cell>>> rows;
    for (auto &entry : by_top)
        rows.push_back(std::move(entry.second));
    return rows;
}

std::vector<std::vector<std::vector<CellText>>> find_tables(const PageContent &page) {
    std::vector<std::vector<std::vector<CellText>>> out;
    // The limit below counts joined edges, so a dashed line whose pieces merge counts once.
    auto edges = join_edges(snap_edges(edges_from_segments(page.segments)));
    // A page ruled more densely than any form is hatching or a drawing, not a table; the limit
    // keeps hostile files from making the cell search crawl.
    if (edges.size() > MAX_EDGES)
        return out;
    auto tables = group_tables(find_cells(intersections(edges)));
    if (tables.empty())
        return out;

    // Glyph centres sorted by y, so that each cell looks only at its own band of the page.
    const auto &glyphs = page.glyphs;
    std::vector<std::pair<double, std::size_t>> by_cy;
    by_cy.reserve(glyphs.size());
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        by_cy.emplace_back((glyphs[i].top + glyphs[i].bottom) / 2, i);
    std::sort(by_cy.begin(), by_cy.end());
    auto text_of = [&](const Cell &cell) {
        std::vector<std::size_t> inside;
        // A centre exactly on the top edge is included and one on the bottom edge is not, so a
        // glyph centred on a shared border goes to the lower cell alone.
        auto it = std::lower_bound(by_cy.begin(), by_cy.end(), std::pair{cell.top, std::size_t{0}});
        for (; it != by_cy.end() && it->first < cell.bottom; ++it) {
            const Glyph &g = glyphs[it->second];
            double cx = (g.x0 + g.x1) / 2;
            if (cell.x0 <= cx && cx < cell.x1)
                inside.push_back(it->second);
        }
        std::sort(inside.begin(), inside.end()); // back to content order
        std::vector<Glyph> subset;
        subset.reserve(inside.size());
        for (std::size_t i : inside)
            subset.push_back(glyphs[i]);
        // The layout sorts stably, so content order decides between glyphs with equal positions.
        return layout_text(subset, false);
    };

    for (const auto &table : tables) {
        auto &rows = out.emplace_back();
        for (const auto &row : table_rows(table)) {
            auto &texts = rows.emplace_back();
            // A cell without glyphs gives an empty string, while a slot where no cell starts gives
            // nullopt.
            for (const auto &cell : row)
                texts.push_back(cell ? CellText(text_of(*cell)) : std::nullopt);
        }
    }
    return out;
}

} // namespace invoice_parser::pdf

// Developer aid: prints what the page reader makes of each page, one JSON line per page
// ({"file", "page", "text", "tables"} or {"file", "error"}), to compare with other readers.
#include "pdf/pdf_document.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

// --time N: reads every page of the files N times and prints the time per pass instead.
static int time_passes(int passes, int argc, char **argv, int first) {
    // The clock covers opening and closing each document as well as reading its pages, so a pass
    // costs what a full read of the files costs.
    auto start = std::chrono::steady_clock::now();
    std::size_t pages = 0;
    for (int n = 0; n < passes; ++n)
        for (int i = first; i < argc; ++i) {
            // A file that throws is named on stderr and the pass goes on with the next one. Its
            // pages read before the throw stay in the count, since pages is raised only after
            // extract_page returns.
            try {
                invoice_parser::PdfDocument doc(argv[i]);
                for (int p = 0; p < doc.page_count(); ++p, ++pages)
                    doc.extract_page(p);
            } catch (const std::exception &e) {
                std::cerr << argv[i] << ": " << e.what() << '\n';
            }
        }
    std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    // pages adds up over the passes, so it is divided back: 3 passes over 20 pages count 60 and
    // print 20. passes must be at least 1 here, which main ensures.
    std::cout << pages / static_cast<std::size_t>(passes) << " pages, " << ms.count() / passes
              << " ms per pass\n";
    return 0;
}

int main(int argc, char **argv) {
    // atoi turns a word that is no number into 0, which max lifts to 1. The files then start at
    // argv[3].
    if (argc > 2 && std::string(argv[1]) == "--time")
        return time_passes(std::max(1, std::atoi(argv[2])), argc, argv, 3);
    bool glyphs = argc > 1 && std::string(argv[1]) == "--glyphs"; // step 1 output instead
    for (int i = glyphs ? 2 : 1; i < argc; ++i) {
        // The try spans the whole file: lines of pages before a failing one are already printed,
        // then one error line ends that file.
        try {
            invoice_parser::PdfDocument doc(argv[i]);
            for (int p = 0; p < doc.page_count(); ++p) {
                if (glyphs) {
                    auto content = doc.page_content(p);
                    // Made as arrays explicitly, so a page without glyphs or segments prints []
                    // and not null.
                    nlohmann::json gs = nlohmann::json::array(), ss = nlohmann::json::array();
                    for (const auto &g : content.glyphs)
                        gs.push_back({static_cast<std::uint32_t>(g.cp), g.x0, g.top, g.x1, g.bottom,
                                      g.upright});
                    for (const auto &s : content.segments)
                        ss.push_back({s.x0, s.y0, s.x1, s.y1});
                    std::cout << nlohmann::json{{"file", argv[i]},
                                                {"page", p},
                                                {"glyphs", gs},
                                                {"segments", ss}}
                                     .dump()
                              << '\n';
                    continue;
                }
                invoice_parser::PageExtract page = doc.extract_page(p);
                nlohmann::json tables = nlohmann::json::array();
                for (const auto &table : page.tables) {
                    nlohmann::json rows = nlohmann::json::array();
                    for (const auto &row : table) {
                        nlohmann::json cells = nlohmann::json::array();
                        // A cell without a value prints null and an empty one "", so the two stay
                        // distinct in a comparison.
                        for (const auto &cell : row)
                            cells.push_back(cell ? nlohmann::json(*cell) : nlohmann::json());
                        rows.push_back(cells);
                    }
                    tables.push_back(rows);
                }
                std::cout << nlohmann::json{{"file", argv[i]},
                                            {"page", p},
                                            {"text", page.text},
                                            {"tables", tables}}
                                 .dump()
                          << '\n';
            }
        } catch (const std::exception &e) {
            std::cout << nlohmann::json{{"file", argv[i]}, {"error", e.what()}}.dump() << '\n';
        }
    }
    return 0;
}

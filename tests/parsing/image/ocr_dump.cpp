// Developer aid: what the recogniser reads of each given picture (upright, or turned with
// --turn), the page text it gives, and the record, with the processor time each took.
#include "gray_load.h"

#include "image/ocr.h"
#include "pdf/table_finder.h"
#include "pdf/text_layout.h"
#include "text_util.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

namespace {

// The clock counts only the processor time of the calling thread, so waiting on the disk or on
// other processes does not lengthen a figure, and work handed to other threads would not show in
// it. Its value means something only as the difference of two calls.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

// Arguments are taken in order, so a switch affects the pictures named after it and not those
// before: in `a.png --turn b.png` only b.png is turned. Each picture gives one JSON record on a
// line of its own.
int main(int argc, char **argv) {
    using namespace invoice_parser;
    using namespace invoice_parser::image;
    bool turn = false, lines = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--turn") == 0) {
            turn = true;
            continue;
        }
        if (std::strcmp(argv[i], "--lines") == 0) {
            lines = true;
            continue;
        }
        GrayImage page = test_support::load_gray(argv[i]);
        nlohmann::ordered_json j;
        j["file"] = argv[i];
        j["size"] = {page.width, page.height};
        double t0 = cpu_seconds();
        if (turn) {
            // No orientation found is written as -1, which keeps it apart from 0, a page already
            // upright; the page is then read as it came.
            const auto q = upright_quarter_turns(page);
            j["turns"] = q ? *q : -1;
            if (q)
                page = turned(page, *q);
            j["orientation_seconds"] = cpu_seconds() - t0;
        }
        // The clock starts again here, so "seconds" leaves out the turning. With --lines it does
        // take in the extra reading and the dumping below.
        t0 = cpu_seconds();
        if (lines) {
            const PageReading r = read_page(page);
            j["tilt"] = r.tilt_degrees;
            if (std::getenv("OCR_DUMP_SYMBOLS") != nullptr)
                for (const OcrLine &l : r.lines) {
                    std::string t;
                    for (const OcrSymbol &s : l.symbols) {
                        if (s.word_start)
                            t += ' ';
                        t += to_utf8(std::u32string(1, s.cp)) + std::to_string(s.confidence);
                    }
                    std::cout << t << "\n";
                }
            std::vector<pdf::Glyph> glyphs = glyphs_from_lines(r.lines, points_per_pixel(r.lines));
            std::cout << page_text(r) << "\n";
            pdf::PageContent content;
            content.glyphs = glyphs;
            // The line in the middle of the list stands for the page's print size, and 20 is used
            // when nothing was read. A height of 24 asks for rules at least 36 pixels long and at
            // most 6 thick; the floor of 3 keeps small print from ruling out ordinary lines.
            int h = 20;
            if (!r.lines.empty())
                h = r.lines[r.lines.size() / 2].bottom - r.lines[r.lines.size() / 2].top;
            content.segments =
                ruling_segments(r.binary, h * 3 / 2, std::max(3, h / 4), points_per_pixel(r.lines));
            j["segments"] = content.segments.size();
            j["binary"] = {r.binary.width, r.binary.height};
            if (std::getenv("OCR_DUMP_BINARY") != nullptr) {
                std::FILE *f = std::fopen(std::getenv("OCR_DUMP_BINARY"), "wb");
                std::fprintf(f, "P5\n%d %d\n255\n", r.binary.width, r.binary.height);
                std::fwrite(r.binary.pixels.data(), 1, r.binary.pixels.size(), f);
                std::fclose(f);
            }
            for (const auto &table : pdf::find_tables(content)) {
                nlohmann::ordered_json t = nlohmann::ordered_json::array();
                for (const auto &row : table) {
                    nlohmann::ordered_json jr = nlohmann::ordered_json::array();
                    // A cell without a value becomes null, which keeps it apart from one holding
                    // an empty string.
                    for (const auto &cell : row)
                        jr.push_back(cell ? nlohmann::ordered_json(*cell)
                                          : nlohmann::ordered_json());
                    t.push_back(jr);
                }
                j["tables"].push_back(t);
            }
        }
        // The record starts empty, with no values from a code, so what is printed below comes from
        // the page's text alone.
        InvoiceData d;
        read_printed_fields(page, d);
        j["seconds"] = cpu_seconds() - t0;
        j["seller_name"] = d.seller_name;
        j["buyer_name"] = d.buyer_name;
        j["invoice_number"] = d.invoice_number;
        j["invoice_date"] = d.invoice_date;
        j["amount"] = d.amount;
        j["tax_amount"] = d.tax_amount;
        j["total_amount"] = d.total_amount;
        j["issuer"] = d.issuer;
        j["remark"] = d.remark;
        for (const RecognisedField &r : d.recognised)
            j["ocr"][r.field] = {
                {"confidence", r.confidence}, {"doubtful", r.doubtful}, {"check", r.check}};
        std::cout << j.dump() << std::endl;
    }
    return 0;
}

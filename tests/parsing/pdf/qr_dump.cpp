// Developer aid: what the QR reader finds in each PDF, one JSON line per file
// ({"file", "record", "cpu_ms", "texts"} or {"file", "error"}): the raw text of the invoice record
// (read_invoice_qr, which stops at the first record), the processor time that took, and every
// code's text (read_qr_texts). --sizes 80,160 sets the rendering ladder, so that the smallest
// size that still decodes can be measured; --warm reads the pages' text first, as the parser does
// before its fallback, so that the time is the code search alone.
#include "pdf/pdf_document.h"
#include "pdf/qr_reader.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char **argv) {
    invoice_parser::QrReadOptions options;
    int first = 1;
    bool warm = false;
    if (argc > first && std::string(argv[first]) == "--warm") {
        warm = true;
        ++first;
    }
    if (argc > first + 1 && std::string(argv[first]) == "--sizes") {
        options.sizes.clear();
        std::istringstream list(argv[first + 1]);
        for (std::string size; std::getline(list, size, ',');)
            options.sizes.push_back(std::stoi(size));
        first += 2;
    }
    for (int i = first; i < argc; ++i) {
        nlohmann::json line{{"file", argv[i]}};
        try {
            std::clock_t start = std::clock();
            invoice_parser::PdfDocument doc(argv[i]);
            if (warm) {
                for (int p = 0; p < doc.page_count(); ++p)
                    doc.extract_page(p);
                start = std::clock();
            }
            const auto record = invoice_parser::read_invoice_qr(doc, options);
            line["cpu_ms"] = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
            line["record"] = record ? nlohmann::json(record->raw) : nlohmann::json();
            line["texts"] = invoice_parser::read_qr_texts(doc, options);
        } catch (const std::exception &e) {
            line["error"] = e.what();
        }
        std::cout << line.dump() << '\n';
    }
    return 0;
}

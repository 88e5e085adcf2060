// Developer aid: what the QR reader finds in each PDF, one JSON line per file
// ({"file", "texts", "ms"} or {"file", "error"}). --sizes 80,160 sets the rendering ladder, so
// that the smallest size that still decodes can be measured; --warm reads the pages' text first
// and times the code search alone, as the parser's fallback runs it.
#include "pdf/pdf_document.h"
#include "pdf/qr_reader.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char **argv) {
    invoice_parser::QrReadOptions options;
    int first = 1;
    bool warm = false;
    if (argc > 1 && std::string(argv[1]) == "--warm") {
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
            auto start = std::chrono::steady_clock::now();
            invoice_parser::PdfDocument doc(argv[i]);
            if (warm) {
                for (int p = 0; p < doc.page_count(); ++p)
                    doc.extract_page(p);
                start = std::chrono::steady_clock::now();
            }
            line["texts"] = invoice_parser::read_qr_texts(doc, options);
            line["ms"] =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        } catch (const std::exception &e) {
            line["error"] = e.what();
        }
        std::cout << line.dump() << '\n';
    }
    return 0;
}

// Developer aid: what the image path reads of each file (a picture, a text-less PDF, a picture
// OFD), one JSON line per file: {"file", "width", "height", "turns", "texts", "cpu_ms"} or
// {"file", "error"}. The processor time covers decoding the picture and searching its code.
#include "image/invoice_images.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <iostream>

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        nlohmann::json line{{"file", argv[i]}};
        try {
            const std::clock_t start = std::clock();
            const auto images = invoice_parser::image::read_invoice_images(argv[i]);
            line["cpu_ms"] = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
            if (!images.pages.empty()) {
                line["width"] = images.pages.front().width;
                line["height"] = images.pages.front().height;
            }
            line["turns"] = images.quarter_turns;
            line["texts"] = images.qr_texts;
        } catch (const std::exception &e) {
            line["error"] = e.what();
        }
        std::cout << line.dump() << '\n';
    }
    return 0;
}

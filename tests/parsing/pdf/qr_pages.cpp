/*
 * Draws a text as a QR code on a fixture page, either as a grey image with a quiet zone or as
 * filled vector squares without one. Both take their modules from modules(), which throws
 * std::runtime_error when the text cannot be encoded. Damage applies to the image alone.
 */
#include "qr_pages.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace qr_pages {

namespace {

// The code's modules, row by row, without quiet zone.
struct Modules {
    int side = 0;
    std::vector<bool> dark;
    int width() const { return side; }
    int height() const { return side; }
    bool get(int x, int y) const { return dark[static_cast<std::size_t>(y) * side + x]; }
};

Modules modules(const std::string &text) {
    // Version 0 lets libqrencode pick the smallest size that fits; the result must be released
    // with QRcode_free, hence the deleter.
    const std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code)
        throw std::runtime_error("cannot encode a QR code");
    Modules m;
    m.side = code->width;
    // Only the lowest bit of a module's byte says dark or light; libqrencode uses the others for
    // the module's role.
    for (int i = 0; i < m.side * m.side; ++i)
        m.dark.push_back((code->data[i] & 1) != 0);
    return m;
}

} // namespace

void code_image(pdf_fixture::Page &page, double x, double y, double side, const std::string &text,
                Damage damage) {
    const Modules m = modules(text);
    // side spans the quiet zone too: 21 modules give n = 29 and 116 pixels a side.
    constexpr int QUIET = 4, PIXELS = 4; // pixels per module
    const int n = m.width() + 2 * QUIET;
    const int size = n * PIXELS;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size, 255);
    for (int my = 0; my < m.height(); ++my)
        for (int mx = 0; mx < m.width(); ++mx) {
            bool dark = m.get(mx, my);
            // Five data modules flipped (clear of the finder, timing and format modules), or
            // the whole left third scrambled.
            if (damage == Damage::Few && mx == my && mx >= 12 && mx < 17)
                dark = !dark;
            // With 21 modules this covers columns 0 to 6, which hold both left finder patterns.
            if (damage == Damage::Third && mx < m.width() / 3)
                dark = (mx + my) % 3 == 0;
            if (!dark)
                continue;
            for (int py = 0; py < PIXELS; ++py)
                for (int px = 0; px < PIXELS; ++px)
                    pixels[static_cast<std::size_t>((QUIET + my) * PIXELS + py) * size +
                           static_cast<std::size_t>((QUIET + mx) * PIXELS + px)] = 0;
        }
    page.image(x, y, x + side, y + side, size, size, std::move(pixels));
}

void code_squares(pdf_fixture::Page &page, double x, double y, double module,
                  const std::string &text, bool one_path) {
    // (x, y) is the first module's corner, so the caller must leave the white margin.
    const Modules m = modules(text);
    std::vector<pdf_fixture::Box> squares;
    for (int my = 0; my < m.height(); ++my)
        for (int mx = 0; mx < m.width(); ++mx)
            if (m.get(mx, my))
                squares.push_back({x + mx * module, y + my * module, x + (mx + 1) * module,
                                   y + (my + 1) * module, true});
    if (one_path)
        page.shapes.push_back(std::move(squares));
    else
        page.boxes.insert(page.boxes.end(), squares.begin(), squares.end());
}

} // namespace qr_pages

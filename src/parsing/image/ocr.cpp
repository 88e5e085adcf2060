#include "image/ocr.h"

#include "image/printed_fields.h"

#include "diagnostics.h"
#include "field_extractor.h"
#include "pdf/pdf_document.h"
#include "pdf/table_finder.h"
#include "pdf/text_layout.h"
#include "pdf_row_rules.h"
#include "text_util.h"

#include "image/text_models.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace invoice_parser::image {

namespace {

thread_local const std::atomic<bool> *current_cancel = nullptr;

bool cancelled() {
    return current_cancel != nullptr && current_cancel->load(std::memory_order_relaxed);
}

cv::Mat as_mat(const GrayImage &image) {
    return cv::Mat(image.height, image.width, CV_8UC1,
                   const_cast<std::uint8_t *>(image.pixels.data()));
}

GrayImage from_mat(const cv::Mat &mat) {
    GrayImage image;
    if (mat.type() != CV_8UC1)
        return image;
    image.width = mat.cols;
    image.height = mat.rows;
    image.pixels.resize(static_cast<std::size_t>(mat.cols) * static_cast<std::size_t>(mat.rows));
    for (int y = 0; y < mat.rows; ++y)
        std::copy_n(mat.ptr<std::uint8_t>(y), mat.cols,
                    image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * mat.cols);
    return image;
}

using text_models::TextBox;

struct Bounds {
    float x0, top, x1, bottom;
};

Bounds bounds(const TextBox &box) {
    Bounds b{box.corners[0].x, box.corners[0].y, box.corners[0].x, box.corners[0].y};
    for (const auto &p : box.corners) {
        b.x0 = std::min(b.x0, p.x), b.x1 = std::max(b.x1, p.x);
        b.top = std::min(b.top, p.y), b.bottom = std::max(b.bottom, p.y);
    }
    return b;
}

// The tilt of a photo's lines, in degrees clockwise: the median slope of the boxes of long runs
// of text; 0 where there are too few to tell.
double median_tilt(const std::vector<TextBox> &boxes) {
    std::vector<double> angles;
    for (const TextBox &box : boxes) {
        const auto &c = box.corners;
        const double dx = c[1].x - c[0].x, dy = c[1].y - c[0].y;
        const double height = std::hypot(c[3].x - c[0].x, c[3].y - c[0].y);
        if (dx > 4 * height && height > 0)
            angles.push_back(std::atan2(dy, dx) * 180 / CV_PI);
    }
    constexpr std::size_t FEWEST = 5;
    if (angles.size() < FEWEST)
        return 0;
    auto mid = angles.begin() + static_cast<std::ptrdiff_t>(angles.size() / 2);
    std::nth_element(angles.begin(), mid, angles.end());
    return *mid;
}

// The page turned level by `degrees` about its centre, the paper's white filling the corners,
// and the same turn for points on it.
cv::Mat level_turn(const GrayImage &page, double degrees) {
    return cv::getRotationMatrix2D(
        cv::Point2f(static_cast<float>(page.width) / 2.0f, static_cast<float>(page.height) / 2.0f),
        degrees, 1.0);
}

// The page's black-and-white form, where ruling lines are looked for: dark where a pixel is
// darker than its neighbourhood, so that a photo's uneven light and a screenshot's light grey
// rulings both come out as they print.
GrayImage binarised(const GrayImage &page) {
    cv::Mat out;
    cv::adaptiveThreshold(as_mat(page), out, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 31,
                          10);
    return from_mat(out);
}

// One recognised box as the recogniser's characters in the picture's pixels: a box read across
// gives one line; a box cut a quarter round (a column of characters) gives a line per character.
std::vector<OcrLine> box_lines(const TextBox &box, const text_models::ReadLine &read) {
    const Bounds b = bounds(box);
    const int x0 = static_cast<int>(std::lround(b.x0)), x1 = static_cast<int>(std::lround(b.x1));
    const int top = static_cast<int>(std::lround(b.top));
    const int bottom = static_cast<int>(std::lround(b.bottom));
    std::vector<OcrLine> lines;
    // A line read in part ends where its part does.
    OcrLine line{
        x0, top, x0 + static_cast<int>(std::lround(read.extent * (b.x1 - b.x0))), bottom, {}};
    bool word_start = true;
    for (const text_models::ReadCharacter &c : read.characters) {
        if (c.cp == U' ') {
            word_start = true;
            continue;
        }
        OcrSymbol s;
        s.cp = c.cp;
        s.confidence = static_cast<int>(std::lround(std::clamp(c.probability, 0.0f, 1.0f) * 100));
        s.word_start = word_start;
        word_start = false;
        if (read.turned) {
            s.x0 = x0, s.x1 = x1;
            s.top = top + static_cast<int>(std::lround(c.start * read.extent * (b.bottom - b.top)));
            s.bottom =
                top + static_cast<int>(std::lround(c.end * read.extent * (b.bottom - b.top)));
            s.word_start = true;
            lines.push_back({s.x0, s.top, s.x1, s.bottom, {s}});
        } else {
            s.top = top, s.bottom = bottom;
            s.x0 = x0 + static_cast<int>(std::lround(c.start * read.extent * (b.x1 - b.x0)));
            s.x1 = x0 + static_cast<int>(std::lround(c.end * read.extent * (b.x1 - b.x0)));
            line.symbols.push_back(s);
        }
    }
    if (!line.symbols.empty())
        lines.push_back(std::move(line));
    return lines;
}

// The detector's runs of text joined into the lines a page prints: a run beside another on its
// line, within a few characters' height of it, continues that line (a label spaced out, 名 称,
// joins its name), as a line of text stands within one cell or column.
std::vector<OcrLine> joined_lines(std::vector<OcrLine> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const OcrLine &a, const OcrLine &b) { return a.x0 < b.x0; });
    std::vector<OcrLine> lines;
    for (OcrLine &run : runs) {
        const int height = run.bottom - run.top;
        OcrLine *best = nullptr;
        int best_overlap = 0;
        for (OcrLine &line : lines) {
            const int line_height = line.bottom - line.top;
            const int overlap = std::min(line.bottom, run.bottom) - std::max(line.top, run.top);
            const int smaller = std::min(height, line_height);
            const int gap = run.x0 - line.x1;
            if (overlap * 10 < smaller * 6 || std::max(height, line_height) * 2 > smaller * 3 ||
                gap < -smaller / 2 || gap * 2 > 7 * smaller)
                continue;
            if (overlap > best_overlap)
                best = &line, best_overlap = overlap;
        }
        if (best == nullptr) {
            lines.push_back(std::move(run));
            continue;
        }
        best->x1 = std::max(best->x1, run.x1);
        best->top = std::min(best->top, run.top);
        best->bottom = std::max(best->bottom, run.bottom);
        best->symbols.insert(best->symbols.end(), run.symbols.begin(), run.symbols.end());
    }
    std::sort(lines.begin(), lines.end(), [](const OcrLine &a, const OcrLine &b) {
        return a.top != b.top ? a.top < b.top : a.x0 < b.x0;
    });
    return lines;
}

// Whether the first characters of a line are those of the cipher block an older form prints
// (digits and the signs + - * / < >, no Chinese): a line no field is taken from.
bool cipher_like(const text_models::ReadLine &read) {
    int signs = 0;
    for (const text_models::ReadCharacter &c : read.characters) {
        if (c.cp >= 0x3000)
            return false;
        signs += c.cp == U'+' || c.cp == U'-' || c.cp == U'*' || c.cp == U'/' || c.cp == U'<' ||
                 c.cp == U'>';
    }
    constexpr int FEWEST_SIGNS = 3;
    return signs >= FEWEST_SIGNS;
}

// A long line is first read in part: where that shows the cipher block, its part stands for
// the line (reading a long line whole costs a tenth of a second or more).
constexpr double LONG_LINE = 12; // lengths over heights
constexpr int PROBE = 192;       // pixels at the recogniser's height: about four characters

double aspect(const TextBox &box) {
    const auto &c = box.corners;
    const double length = std::hypot(c[1].x - c[0].x, c[1].y - c[0].y);
    const double height = std::hypot(c[3].x - c[0].x, c[3].y - c[0].y);
    return std::max(length, height) / std::max(1.0, std::min(length, height));
}

// Every box read, in the picture's pixels; empty when cancelled.
std::vector<OcrLine> read_boxes(const GrayImage &picture, const std::vector<TextBox> &boxes,
                                bool &complete) {
    complete = false;
    std::vector<std::optional<text_models::ReadLine>> read(boxes.size());
    // The long lines' first parts, together: they are read at one input width.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto &c = boxes[i].corners;
        const double length = std::hypot(c[1].x - c[0].x, c[1].y - c[0].y);
        const double height = std::hypot(c[3].x - c[0].x, c[3].y - c[0].y);
        if (height <= 0 || length <= LONG_LINE * height)
            continue;
        if (cancelled())
            return {};
        text_models::ReadLine part = text_models::recognise(picture, boxes[i], false, PROBE);
        if (cipher_like(part))
            read[i] = std::move(part);
    }
    // The rest shortest first: the recogniser of each input width is loaded once.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (!read[i])
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return aspect(boxes[a]) < aspect(boxes[b]);
    });
    for (std::size_t i : order) {
        if (cancelled())
            return {};
        read[i] = text_models::recognise(picture, boxes[i]);
    }
    std::vector<OcrLine> runs;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (OcrLine &line : box_lines(boxes[i], *read[i]))
            runs.push_back(std::move(line));
    complete = true;
    return joined_lines(std::move(runs));
}

} // namespace

OcrCancelScope::OcrCancelScope(const std::atomic<bool> &cancel) : previous_(current_cancel) {
    current_cancel = &cancel;
}

OcrCancelScope::~OcrCancelScope() {
    current_cancel = previous_;
}

bool ocr_available() {
    return text_models::available();
}

GrayImage turned(const GrayImage &page, int quarter_turns) {
    const int q = ((quarter_turns % 4) + 4) % 4;
    if (q == 0)
        return page;
    GrayImage out;
    out.width = q == 2 ? page.width : page.height;
    out.height = q == 2 ? page.height : page.width;
    out.pixels.resize(page.pixels.size());
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            int nx = x, ny = y;
            if (q == 1) { // clockwise: the left column becomes the top row
                nx = page.height - 1 - y;
                ny = x;
            } else if (q == 2) {
                nx = page.width - 1 - x;
                ny = page.height - 1 - y;
            } else {
                nx = y;
                ny = page.width - 1 - x;
            }
            out.pixels[static_cast<std::size_t>(ny) * out.width + nx] = page.at(x, y);
        }
    return out;
}

std::optional<int> upright_quarter_turns(const GrayImage &page) {
    if (page.width <= 0 || page.height <= 0 || !text_models::available())
        return std::nullopt;
    const std::vector<TextBox> boxes = text_models::detect(page);
    // Lines run across the page: where the runs of text stand taller than wide, it lies a
    // quarter round.
    double across = 0, down = 0;
    std::vector<std::pair<double, const TextBox *>> longest;
    for (const TextBox &box : boxes) {
        const auto &c = box.corners;
        const double w = std::hypot(c[1].x - c[0].x, c[1].y - c[0].y);
        const double h = std::hypot(c[3].x - c[0].x, c[3].y - c[0].y);
        if (w >= 2 * h)
            across += w;
        else if (h >= 2 * w)
            down += h;
        else
            continue;
        longest.emplace_back(std::max(w, h), &box);
    }
    constexpr std::size_t FEWEST = 3, SAMPLE = 6;
    if (longest.size() < FEWEST || across == down)
        return std::nullopt;
    const bool quarter = down > across;
    const text_models::RecogniserLease lease([] { return cancelled(); });
    if (!lease.held())
        return std::nullopt;
    std::sort(longest.begin(), longest.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    longest.resize(std::min(longest.size(), SAMPLE));
    // Which way up: the long runs read upright, and read upside down, the one the recogniser is
    // surer of. A box standing tall is read turned a quarter anticlockwise.
    double upright = 0, upside_down = 0;
    for (const auto &[length, box] : longest) {
        if (cancelled())
            return std::nullopt;
        const bool tall = quarter == (std::hypot(box->corners[3].x - box->corners[0].x,
                                                 box->corners[3].y - box->corners[0].y) >
                                      std::hypot(box->corners[1].x - box->corners[0].x,
                                                 box->corners[1].y - box->corners[0].y));
        if (!tall)
            continue;
        // The first characters tell as well as the whole line, at a fraction of its cost.
        constexpr int PROBE = 320;
        const auto as_is = text_models::recognise(page, *box, false, PROBE);
        const auto turned_over = text_models::recognise(page, *box, true, PROBE);
        upright += as_is.mean_probability * static_cast<double>(as_is.characters.size());
        upside_down +=
            turned_over.mean_probability * static_cast<double>(turned_over.characters.size());
    }
    // Within this share of each other the two readings cannot tell the page's way up.
    constexpr double SURE = 1.2;
    if (std::max(upright, upside_down) < SURE * std::min(upright, upside_down) ||
        std::max(upright, upside_down) <= 0)
        return std::nullopt;
    const bool as_read = upright > upside_down;
    if (!quarter)
        return as_read ? 0 : 2;
    // Read upright after an anticlockwise quarter turn: three clockwise quarter turns set the
    // page upright.
    return as_read ? 3 : 1;
}

PageReading read_page(const GrayImage &upright_page) {
    PageReading reading;
    // Smaller than a character: nothing to read.
    constexpr int SMALLEST = 16;
    if (upright_page.width < SMALLEST || upright_page.height < SMALLEST ||
        upright_page.pixels.size() != static_cast<std::size_t>(upright_page.width) *
                                          static_cast<std::size_t>(upright_page.height))
        return reading;
    if (!text_models::available())
        return reading;
    const text_models::RecogniserLease lease([] { return cancelled(); });
    if (!lease.held())
        return reading;
    std::vector<TextBox> boxes = text_models::detect(upright_page);
    // A photo held at a small tilt is turned level, as the ruling-line search needs; the boxes
    // found are turned with it.
    const double tilt = median_tilt(boxes);
    constexpr double LEVEL = 0.1; // degrees
    if (std::fabs(tilt) >= LEVEL) {
        const cv::Mat turn = level_turn(upright_page, tilt);
        cv::Mat level;
        cv::warpAffine(as_mat(upright_page), level, turn,
                       cv::Size(upright_page.width, upright_page.height), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar(255));
        reading.page = from_mat(level);
        reading.tilt_degrees = -tilt; // turned anticlockwise by the lines' clockwise slope
        for (TextBox &box : boxes)
            for (auto &p : box.corners) {
                const double x = turn.at<double>(0, 0) * p.x + turn.at<double>(0, 1) * p.y +
                                 turn.at<double>(0, 2);
                const double y = turn.at<double>(1, 0) * p.x + turn.at<double>(1, 1) * p.y +
                                 turn.at<double>(1, 2);
                p.x =
                    static_cast<float>(std::clamp(x, 0.0, static_cast<double>(upright_page.width)));
                p.y = static_cast<float>(
                    std::clamp(y, 0.0, static_cast<double>(upright_page.height)));
            }
    } else {
        reading.page = upright_page;
    }
    reading.binary = binarised(reading.page);
    reading.lines = read_boxes(reading.page, boxes, reading.complete);
    if (reading.complete)
        clean_symbols(reading.lines);
    return reading;
}

namespace {

// Blank below which a part read again holds nothing, and the white margin set around it: the
// recogniser reads a line badly when its ink touches the picture's edge.
constexpr int SMALLEST_PART = 8;
constexpr int MARGIN = 12;

// The part of the page with the form's ruling lines wiped out: a cell's border beside a figure
// is read as a 1 or joins the digit next to it. A line is a dark run across most of the part's
// height, or along more than three characters' width, in the page's black-and-white form.
GrayImage without_rulings(const PageReading &reading, const PixelBox &part, int text_height) {
    const int w = part.x1 - part.x0, h = part.bottom - part.top;
    GrayImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.pixels[static_cast<std::size_t>(y) * w + x] =
                reading.page.at(part.x0 + x, part.top + y);
    const GrayImage &b = reading.binary;
    if (b.width != reading.page.width || b.height != reading.page.height)
        return out;
    const auto dark = [&](int x, int y) { return b.at(part.x0 + x, part.top + y) < 128; };
    const auto wipe = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
                    out.pixels[static_cast<std::size_t>(y + dy) * w + x + dx] = 255;
    };
    for (int x = 0; x < w; ++x) {
        int count = 0;
        for (int y = 0; y < h; ++y)
            count += dark(x, y);
        if (count * 10 >= h * 9)
            for (int y = 0; y < h; ++y)
                if (dark(x, y))
                    wipe(x, y);
    }
    const int long_run = 3 * text_height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w;) {
            int end = x;
            while (end < w && dark(end, y))
                ++end;
            if (end - x >= long_run)
                for (int k = x; k < end; ++k)
                    wipe(k, y);
            x = std::max(end, x + 1);
        }
    return out;
}

// A part of the read page read again as one line, enlarged `scale` times with a white margin:
// what touching characters and a ¥ run into a figure hide at the page's size. Its lines in the
// page's pixels.
std::vector<OcrLine> reread_part(const PageReading &reading, PixelBox part, int scale) {
    part.x0 = std::max(0, part.x0);
    part.top = std::max(0, part.top);
    part.x1 = std::min(reading.page.width, part.x1);
    part.bottom = std::min(reading.page.height, part.bottom);
    if (part.x1 - part.x0 < SMALLEST_PART || part.bottom - part.top < SMALLEST_PART || scale < 1 ||
        cancelled() || !text_models::available())
        return {};
    const int text_height = std::max(8, (part.bottom - part.top) * 2 / 3);
    const GrayImage cut = without_rulings(reading, part, text_height);
    cv::Mat large;
    cv::resize(as_mat(cut), large, cv::Size(), scale, scale, cv::INTER_LINEAR);
    cv::Mat framed;
    cv::copyMakeBorder(large, framed, MARGIN, MARGIN, MARGIN, MARGIN, cv::BORDER_CONSTANT,
                       cv::Scalar(255));
    const GrayImage picture = from_mat(framed);
    bool complete = false;
    std::vector<OcrLine> lines = read_boxes(picture, text_models::detect(picture), complete);
    if (!complete)
        return {};
    const auto back_x = [&](int x) { return part.x0 + (x - MARGIN) / scale; };
    const auto back_y = [&](int y) { return part.top + (y - MARGIN) / scale; };
    for (OcrLine &line : lines) {
        line.x0 = back_x(line.x0), line.x1 = back_x(line.x1);
        line.top = back_y(line.top), line.bottom = back_y(line.bottom);
        for (OcrSymbol &s : line.symbols) {
            s.x0 = back_x(s.x0), s.x1 = back_x(s.x1);
            s.top = back_y(s.top), s.bottom = back_y(s.bottom);
        }
    }
    clean_symbols(lines);
    return lines;
}

} // namespace

std::string page_text(const PageReading &reading) {
    const double scale = points_per_pixel(reading.lines);
    std::vector<int> heights;
    for (const OcrLine &line : reading.lines)
        heights.push_back(line.bottom - line.top);
    int text_height = 20;
    if (!heights.empty()) {
        auto mid = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
        std::nth_element(heights.begin(), mid, heights.end());
        text_height = std::max(8, *mid);
    }
    pdf::PageContent content;
    content.glyphs = glyphs_from_lines(reading.lines, scale);
    // A ruling line spans several characters; a stroke of a character spans at most one.
    content.segments =
        ruling_segments(reading.binary, text_height * 3 / 2, std::max(3, text_height / 4), scale);
    PageExtract extract;
    extract.text = pdf::layout_text(content.glyphs, true);
    extract.tables = pdf::find_tables(content);
    repair_form_labels(extract.tables);
    return page_block(extract);
}

void read_printed_fields(const GrayImage &upright_page, InvoiceData &record) {
    // One set of recognisers for the page and the cells read again.
    const text_models::RecogniserLease lease([] { return cancelled(); });
    if (!lease.held())
        return;
    const PageReading reading = read_page(upright_page);
    if (!reading.complete)
        return;
    InvoiceData from_text = InvoiceFieldExtractor().extract(page_text(reading));
    // What fails its checks is read again, a few cells, never the whole page.
    const Reread reread = [&reading](const PixelBox &part, int scale) {
        return reread_part(reading, part, scale);
    };
    SettledPlaces places;
    settle_amounts(reading.lines, reread, record, from_text, places);
    settle_parties(reading.lines, reading.page.width, reread, from_text, places);
    settle_issuer(reading.lines, reread, from_text, places);
    // Cut short while reading a cell again: the page fills nothing, as when its reading was.
    if (cancelled())
        return;
    merge_printed_fields(from_text, reading.lines, record, places);
    // The boxes stand in the straightened page.
    record.recognised_page.width = reading.page.width;
    record.recognised_page.height = reading.page.height;
    record.recognised_page.tilt_degrees = reading.tilt_degrees;
}

bool ocr_cancel_requested() {
    return cancelled();
}

} // namespace invoice_parser::image

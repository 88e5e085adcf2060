#include "image/ocr.h"

#include "image/printed_fields.h"

#include "diagnostics.h"
#include "field_extractor.h"
#include "pdf/pdf_document.h"
#include "pdf/table_finder.h"
#include "pdf/text_layout.h"
#include "pdf_row_rules.h"
#include "text_util.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace invoice_parser::image {

namespace {

// The model of printed simplified Chinese, which also reads the digits and Latin letters
// printed among it; and the orientation model.
constexpr const char *TEXT_MODEL = "chi_sim";
constexpr const char *ORIENTATION_MODEL = "osd";

// Recognition is single-threaded by design: pages are spread over the add's worker threads,
// and a recogniser that starts a team of threads per page (Debian's is built with OpenMP) would
// oversubscribe the cores and spin. OMP_THREAD_LIMIT is read once when the runtime loads, before
// main; no parallel region may be active instead, for the whole process, which runs no other
// OpenMP code.
void limit_library_threads() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Leptonica's messages would go to the program's standard error; failures come back
        // as results here.
        setMsgSeverity(L_SEVERITY_NONE);
#ifdef _OPENMP
        omp_set_max_active_levels(0);
#endif
    });
}

thread_local const std::atomic<bool> *current_cancel = nullptr;

bool cancelled(void *, int) {
    return current_cancel != nullptr && current_cancel->load(std::memory_order_relaxed);
}

struct PixDeleter {
    void operator()(Pix *p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

PixPtr to_pix(const GrayImage &image) {
    PixPtr pix(pixCreate(image.width, image.height, 8));
    if (!pix)
        return nullptr;
    l_uint32 *data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < image.height; ++y) {
        l_uint32 *line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int x = 0; x < image.width; ++x)
            SET_DATA_BYTE(line, x, image.at(x, y));
    }
    return pix;
}

// An 8-bit or 1-bit picture as grey bytes (a set bit of a 1-bit picture is black).
GrayImage from_pix(Pix *pix) {
    GrayImage image;
    if (pix == nullptr)
        return image;
    const int depth = pixGetDepth(pix);
    if (depth != 8 && depth != 1)
        return image;
    image.width = pixGetWidth(pix);
    image.height = pixGetHeight(pix);
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    const l_uint32 *data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    std::size_t i = 0;
    for (int y = 0; y < image.height; ++y) {
        const l_uint32 *line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int x = 0; x < image.width; ++x)
            image.pixels[i++] = depth == 8 ? static_cast<std::uint8_t>(GET_DATA_BYTE(line, x))
                                           : (GET_DATA_BIT(line, x) ? 0 : 255);
    }
    return image;
}

struct ApiDeleter {
    void operator()(tesseract::TessBaseAPI *api) const {
        api->End();
        delete api;
    }
};
using ApiPtr = std::unique_ptr<tesseract::TessBaseAPI, ApiDeleter>;

// One recogniser per thread and model, loaded on first use; null when the model is missing.
tesseract::TessBaseAPI *recogniser(const char *model) {
    thread_local ApiPtr text, orientation;
    thread_local bool text_failed = false, orientation_failed = false;
    const bool for_text = model == TEXT_MODEL;
    ApiPtr &api = for_text ? text : orientation;
    bool &failed = for_text ? text_failed : orientation_failed;
    if (api || failed)
        return api.get();
    limit_library_threads();
    ApiPtr made(new tesseract::TessBaseAPI);
    // The library's own messages would interleave with the program's output.
    made->SetVariable("debug_file", "/dev/null");
    if (made->Init(nullptr, model, tesseract::OEM_LSTM_ONLY) != 0) {
        failed = true;
        diagnostic(std::string("[OCR] 无法加载识别模型 ") + model);
        return nullptr;
    }
    made->SetVariable("debug_file", "/dev/null");
    api = std::move(made);
    return api.get();
}

// A photo held at a small tilt is turned level, as the recogniser and the ruling-line search
// both need; a scan within a tenth of a degree is left as it is.
GrayImage straightened(const GrayImage &page, double &tilt_degrees) {
    tilt_degrees = 0;
    PixPtr pix = to_pix(page);
    if (!pix)
        return page;
    l_float32 angle = 0, confidence = 0;
    PixPtr level(pixDeskewGeneral(pix.get(), 0, 0.0f, 0.0f, 0, 0, &angle, &confidence));
    // Leptonica names the angle it found even where it is too unsure of it to turn the page
    // (below a confidence of 3), and then hands back the page itself: nothing was turned.
    constexpr l_float32 SURE = 3.0f;
    if (!level || level.get() == pix.get() || std::fabs(angle) < 0.1f || confidence < SURE ||
        pixGetDepth(level.get()) != 8)
        return page;
    tilt_degrees = angle;
    return from_pix(level.get());
}

// How the paper of a page stands, from blocks of 8 x 8 pixels: the brightness of its paper
// (the brightest pixels of each block, where the block's spread is small, its ink aside) from
// its darker to its lighter parts, and the grain of the paper (the median spread in a block).
struct PaperLight {
    double darker = 255, lighter = 255; // the 10th and 90th percentile of the blocks' paper
    double grain = 0;                   // the median standard deviation of a block
};

PaperLight paper_light(const GrayImage &page) {
    constexpr int B = 8;
    std::vector<double> spreads;
    std::vector<int> papers;
    for (int by = 0; by + B <= page.height; by += B)
        for (int bx = 0; bx + B <= page.width; bx += B) {
            double sum = 0, squares = 0;
            int brightest = 0;
            for (int y = by; y < by + B; ++y)
                for (int x = bx; x < bx + B; ++x) {
                    const int p = page.at(x, y);
                    sum += p;
                    squares += static_cast<double>(p) * p;
                    brightest = std::max(brightest, p);
                }
            const double mean = sum / (B * B);
            const double spread = std::sqrt(std::max(0.0, squares / (B * B) - mean * mean));
            spreads.push_back(spread);
            // A block of paper alone: no stroke of ink darkens it far below its brightest.
            if (mean > brightest - 24)
                papers.push_back(brightest);
        }
    PaperLight light;
    if (spreads.empty() || papers.size() < 10)
        return light;
    const auto at = [](auto &v, std::size_t percent) {
        auto it = v.begin() + static_cast<std::ptrdiff_t>(v.size() * percent / 100);
        std::nth_element(v.begin(), it, v.end());
        return static_cast<double>(*it);
    };
    light.grain = at(spreads, 50);
    light.darker = at(papers, 10);
    light.lighter = at(papers, 90);
    return light;
}

// The page as the recogniser reads it best. A photo lit unevenly (a shadow across the page, a
// lamp on one side) is evened out: thresholded whole, its darker part would go black or its
// print white. A grainy one (sensor noise, a scanner's dust) is smoothed a little: the grain
// thresholded is specks that hide the print from the recogniser's layout analysis. A clean
// scan or rendered page is read as it is.
GrayImage prepared(const GrayImage &page) {
    const PaperLight light = paper_light(page);
    constexpr double UNEVEN = 0.8; // the darker paper under four fifths of the lighter
    constexpr double GRAINY = 1.0; // grey levels of spread in a block of paper
    const bool uneven = light.darker < light.lighter * UNEVEN;
    const bool grainy = light.grain > GRAINY;
    if (!uneven && !grainy)
        return page;
    PixPtr pix = to_pix(page);
    if (!pix)
        return page;
    if (uneven)
        if (PixPtr even{pixBackgroundNormSimple(pix.get(), nullptr, nullptr)})
            pix = std::move(even);
    if (grainy) {
        // The gentlest blur that takes out a pixel's grain: 1 2 1 across and down.
        L_KERNEL *kernel = kernelCreateFromString(3, 3, 1, 1, "1 2 1 2 4 2 1 2 1");
        if (kernel != nullptr) {
            // Normalised by the convolution itself (its last argument).
            if (PixPtr smooth{pixConvolve(pix.get(), kernel, 8, 1)})
                pix = std::move(smooth);
            kernelDestroy(&kernel);
        }
    }
    GrayImage out = from_pix(pix.get());
    return out.width == page.width && out.height == page.height ? out : page;
}

std::vector<OcrLine> collect_lines(tesseract::ResultIterator &it) {
    using tesseract::RIL_SYMBOL;
    using tesseract::RIL_TEXTLINE;
    using tesseract::RIL_WORD;
    std::vector<OcrLine> lines;
    it.Begin();
    do {
        if (it.Empty(RIL_SYMBOL))
            continue;
        if (lines.empty() || it.IsAtBeginningOf(RIL_TEXTLINE)) {
            OcrLine line;
            it.BoundingBox(RIL_TEXTLINE, &line.x0, &line.top, &line.x1, &line.bottom);
            lines.push_back(line);
        }
        OcrSymbol s;
        s.word_start = it.IsAtBeginningOf(RIL_WORD);
        it.BoundingBox(RIL_SYMBOL, &s.x0, &s.top, &s.x1, &s.bottom);
        s.confidence =
            static_cast<int>(std::lround(std::clamp(it.Confidence(RIL_SYMBOL), 0.0f, 100.0f)));
        std::unique_ptr<char[]> text(it.GetUTF8Text(RIL_SYMBOL));
        if (!text)
            continue;
        const std::u32string cps = to_u32(text.get());
        if (cps.empty())
            continue;
        // A symbol of several code points (rare) shares its box out evenly.
        const int width = std::max(1, s.x1 - s.x0);
        for (std::size_t k = 0; k < cps.size(); ++k) {
            OcrSymbol part = s;
            part.cp = cps[k];
            part.x0 = s.x0 + static_cast<int>(width * k / cps.size());
            part.x1 = s.x0 + static_cast<int>(width * (k + 1) / cps.size());
            part.word_start = s.word_start && k == 0;
            lines.back().symbols.push_back(part);
        }
    } while (it.Next(RIL_SYMBOL));
    std::erase_if(lines, [](const OcrLine &l) { return l.symbols.empty(); });
    return lines;
}

} // namespace

OcrCancelScope::OcrCancelScope(const std::atomic<bool> &cancel) : previous_(current_cancel) {
    current_cancel = &cancel;
}

OcrCancelScope::~OcrCancelScope() {
    current_cancel = previous_;
}

bool ocr_available() {
    return recogniser(TEXT_MODEL) != nullptr;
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
    tesseract::TessBaseAPI *api = recogniser(ORIENTATION_MODEL);
    if (api == nullptr || page.width <= 0 || page.height <= 0)
        return std::nullopt;
    api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    api->SetImage(page.pixels.data(), page.width, page.height, 1, page.width);
    api->SetSourceResolution(200);
    int degrees = 0;
    float confidence = 0, script_confidence = 0;
    const char *script = nullptr;
    const bool found =
        api->DetectOrientationScript(&degrees, &confidence, &script, &script_confidence);
    api->Clear();
    // Below this the detector's choice between two orientations is no better than a guess.
    constexpr float SURE = 1.5f;
    if (!found || confidence < SURE)
        return std::nullopt;
    // The detector names how far the page is turned clockwise; the rest of a full turn sets it
    // upright.
    return (4 - degrees / 90 % 4) % 4;
}

PageReading read_page(const GrayImage &upright_page) {
    PageReading reading;
    // Smaller than a character: nothing to read, and too small for the deskew's reductions.
    constexpr int SMALLEST = 16;
    if (upright_page.width < SMALLEST || upright_page.height < SMALLEST ||
        upright_page.pixels.size() != static_cast<std::size_t>(upright_page.width) *
                                          static_cast<std::size_t>(upright_page.height))
        return reading;
    tesseract::TessBaseAPI *api = recogniser(TEXT_MODEL);
    if (api == nullptr)
        return reading;
    reading.page = straightened(prepared(upright_page), reading.tilt_degrees);
    const GrayImage &page = reading.page;
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetImage(page.pixels.data(), page.width, page.height, 1, page.width);
    api->SetSourceResolution(200);
    // Copied before recognition, whose layout analysis wipes the ruling lines from it.
    Pix *binary = api->GetThresholdedImage();
    reading.binary = from_pix(binary);
    pixDestroy(&binary);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = cancelled;
    const bool ok = api->Recognize(&monitor) == 0 && !cancelled(nullptr, 0);
    if (ok) {
        if (std::unique_ptr<tesseract::ResultIterator> it{api->GetIterator()})
            reading.lines = collect_lines(*it);
        clean_symbols(reading.lines);
        reading.complete = true;
    }
    api->Clear();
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
        cancelled(nullptr, 0))
        return {};
    tesseract::TessBaseAPI *api = recogniser(TEXT_MODEL);
    if (api == nullptr)
        return {};
    const int text_height = std::max(8, (part.bottom - part.top) * 2 / 3);
    PixPtr pix = to_pix(without_rulings(reading, part, text_height));
    if (!pix)
        return {};
    PixPtr large(scale == 1 ? pixClone(pix.get())
                            : pixScaleGrayLI(pix.get(), static_cast<l_float32>(scale),
                                             static_cast<l_float32>(scale)));
    if (!large)
        return {};
    PixPtr framed(pixAddBorder(large.get(), MARGIN, 255));
    if (!framed)
        return {};
    api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    api->SetImage(framed.get());
    api->SetSourceResolution(200 * scale);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = cancelled;
    std::vector<OcrLine> lines;
    if (api->Recognize(&monitor) == 0 && !cancelled(nullptr, 0))
        if (std::unique_ptr<tesseract::ResultIterator> it{api->GetIterator()})
            lines = collect_lines(*it);
    api->Clear();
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
    if (cancelled(nullptr, 0))
        return;
    merge_printed_fields(from_text, reading.lines, record, places);
    // The boxes stand in the straightened page.
    record.recognised_page.width = reading.page.width;
    record.recognised_page.height = reading.page.height;
    record.recognised_page.tilt_degrees = reading.tilt_degrees;
}

bool ocr_cancel_requested() {
    return cancelled(nullptr, 0);
}

} // namespace invoice_parser::image

#pragma once

#include "image/gray_image.h"
#include "image/ocr_page.h"
#include "invoice_data.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

// Text recognition of invoice pictures (PaddleOCR's PP-OCRv4 detector and recogniser, see
// text_models.h). Each thread keeps its own models, which run on that thread alone: pages are
// read in parallel by reading them on several threads.
namespace invoice_parser::image {

// Reads the printed fields of an upright page image; fills only fields it found, and where the
// page was read whole, the size and tilt of `record.recognised_page` its boxes stand in.
void read_printed_fields(const GrayImage &upright_page, InvoiceData &record);

// What the recogniser read of a page: the page straightened (a photo's small tilt removed), its
// lines in that page's pixels, and its black-and-white form, where ruling lines are looked for.
struct PageReading {
    GrayImage page;
    double tilt_degrees = 0; // the tilt removed
    std::vector<OcrLine> lines;
    GrayImage binary;
    bool complete = false; // false when the recogniser failed or was cancelled
};
PageReading read_page(const GrayImage &upright_page);
// The text the field extractor reads of such a page: its lines laid out as a PDF page's, with
// the tagged lines of the tables its ruling lines form.
std::string page_text(const PageReading &reading);

// The quarter turns clockwise that make a page of unknown orientation upright: from the runs of
// text the detector finds (lines run across a page) and, between a way up and its half turn,
// from how sure the recogniser is of its longest runs read both ways; nullopt when it is
// unsure.
std::optional<int> upright_quarter_turns(const GrayImage &page);
// The page turned clockwise by that many quarter turns.
GrayImage turned(const GrayImage &page, int quarter_turns);

// While one lives, recognition on this thread stops soon after `cancel` becomes true; the page
// being read then fills nothing.
class OcrCancelScope {
public:
    explicit OcrCancelScope(const std::atomic<bool> &cancel);
    ~OcrCancelScope();
    OcrCancelScope(const OcrCancelScope &) = delete;
    OcrCancelScope &operator=(const OcrCancelScope &) = delete;

private:
    const std::atomic<bool> *previous_;
};

// True when recognition on this thread has been asked to stop: what it read is then partial.
bool ocr_cancel_requested();

// Whether the recogniser and its Chinese model can be loaded on this machine.
bool ocr_available();

} // namespace invoice_parser::image

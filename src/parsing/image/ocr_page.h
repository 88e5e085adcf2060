#pragma once

#include "image/gray_image.h"
#include "invoice_data.h"
#include "pdf/page_model.h"
#include "pdf/pdf_document.h"

#include <map>
#include <string>
#include <vector>

// What the text recogniser read of a page, turned into the page model a PDF's content gives, so
// that the same layout, table finder, row rules and field extractor read it. Pure functions of
// their inputs: tested without the recogniser.
namespace invoice_parser::image {

// One character the recogniser read, in image pixels, with how sure it is (0 to 100).
struct OcrSymbol {
    char32_t cp = 0;
    int x0 = 0, top = 0, x1 = 0, bottom = 0;
    int confidence = 0;
    bool word_start = false; // the first character of a word the recogniser separated
};

// A line of text as the recogniser laid it out: its box and its characters left to right.
struct OcrLine {
    int x0 = 0, top = 0, x1 = 0, bottom = 0;
    std::vector<OcrSymbol> symbols;
};

// Repairs the recogniser's usual misreads of an invoice's print: drops blanks and the bars it
// reads where a character touches a ruling line, and reads as ¥ a lone character set just before
// an amount with decimals (the recogniser's model has no ¥ and names it after a look-alike).
void clean_symbols(std::vector<OcrLine> &lines);

// Label cells printed one character per line down the side of a block (购买方信息, 销售方信息,
// 备注, ...) are read a character at a time without the context that settles a doubtful one;
// a cell that begins as such a label does and is within a few misread characters of it is
// given the label, as a PDF spells it.
void repair_form_labels(std::vector<Table> &tables);

// Page points per image pixel: text of the recognised lines' median height set at the size an
// invoice prints its body text, since a photo has no known resolution.
double points_per_pixel(const std::vector<OcrLine> &lines);

// The lines' characters as glyphs in page points. Each glyph spans its line's height, as a PDF
// glyph spans its font's em; within a word it reaches the next character, so the gaps left
// between glyphs are the gaps printed between words.
std::vector<pdf::Glyph> glyphs_from_lines(const std::vector<OcrLine> &lines, double scale);

// The ruling lines of a black-and-white page (dark below 128): runs of dark pixels at least
// `min_length` long and at most `max_thickness` thick, horizontal and vertical, in page points.
// A thick line gives one segment along its middle; a dark area gives none. At most
// MAX_RULING_SEGMENTS: a page with more is no form and gives none.
inline constexpr std::size_t MAX_RULING_SEGMENTS = 4000;
std::vector<pdf::Segment> ruling_segments(const GrayImage &binary, int min_length,
                                          int max_thickness, double scale);

// Where a field's value stands among the recognised lines: the characters that spell it (spaces
// ignored; a date also in its printed 年月日 form), found as the fewest runs of whole line
// text. Empty when the value is not found.
struct FieldPlace {
    std::vector<const OcrSymbol *> symbols;
    int x0 = 0, top = 0, x1 = 0, bottom = 0;
    int confidence = 0; // the lowest of its characters
};
FieldPlace locate_value(const std::vector<OcrLine> &lines, const std::string &value);

// Below this, a recognised character is likely misread.
inline constexpr int LOW_CONFIDENCE = 60;

// A part of the page, in its pixels.
struct PixelBox {
    int x0 = 0, top = 0, x1 = 0, bottom = 0;
    bool operator==(const PixelBox &) const = default;
};

// Where a field's value was settled on the page (its figure in the 合计 row, its name in the
// 名称 cell), and how sure the recogniser was of it: by field name.
struct SettledPlace {
    PixelBox box;
    int confidence = 0;
};
using SettledPlaces = std::map<std::string, SettledPlace>;

// The record the printed text gives, and how each recognised field stands: fields the record
// already holds (from the QR code) are kept and compared with the text; empty ones are filled
// from the text. Each field filled or compared gets a reading with its confidence and box; a
// field whose characters are unsure, that is not found among the lines, or that fails a check
// (amount + tax = total, the code's values against the text) is marked doubtful with the reason.
// A field in `places` stands where it was settled rather than where its text is first found.
void merge_printed_fields(const InvoiceData &from_text, const std::vector<OcrLine> &lines,
                          InvoiceData &record, const SettledPlaces &places = {});

// The note the window shows for a record whose recognised fields the user should look at:
// "识别可能有误：销售方名称（置信度 45）、价税合计（金额 … ≠ …）", or empty when none is doubtful.
std::string recognition_doubts(const InvoiceData &record);
// Why one field is doubted, or how it stands: its failed check, 未在图中找到, or 置信度 and the
// recogniser's figure; for a value from the QR code, 取自二维码 and the text's difference if any.
inline constexpr const char *CODE_SOURCE = "取自二维码";
std::string doubt_reason(const RecognisedField &field);

} // namespace invoice_parser::image

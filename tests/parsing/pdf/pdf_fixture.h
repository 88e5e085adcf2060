#pragma once

// Small PDFs for tests, written in code through MuPDF's PDF writer.
//
//   using namespace pdf_fixture;
//   Page page;                                      // A4 portrait; points, origin top left, y down
//   page.grid(50, 100, {120, 300}, {40, 40});       // ruled grid: left, top, column widths, rows
//   page.text(55, 125, "购买方信息");                // CJK: STSong-Light, UniGB-UCS2-H, not
//   embedded page.text(175, 125, "名称:甲乙科技有限公司"); page.text(55, 200, "Total 113.00",
//   Font::Helvetica, 9); write_pdf("/tmp/x.pdf", {page, Page{}, Page::failing()});
//
// A text's (x, y) is the start of its baseline; a glyph's box then spans about one em above it,
// so text placed a few points above a cell's bottom rule lies inside the cell. Font::Song takes
// any BMP text (ASCII too, as half-width glyphs); Font::Helvetica takes ASCII; Font::Unmapped
// embeds DejaVu Sans (see unmapped_font_path) as an Identity-H CID font without a ToUnicode map;
// Font::SongVertical is Song in vertical writing (UniGB-UCS2-V): the text runs down from (x, y),
// each glyph one em below the one before, as some issuers print a column label such as 购买方.
// Page::failing() makes a page slot that cannot be loaded, so reading that page throws; such
// slots must come last.

#include <string>
#include <vector>

namespace pdf_fixture {

enum class Font { Song, Helvetica, Unmapped, SongVertical };

struct TextRun {
    double x = 0, y = 0;
    std::string text; // UTF-8
    Font font = Font::Song;
    double size = 10;
    bool invisible = false; // text render mode 3, as in scanned-and-OCRed files
    bool turned = false;    // turned a quarter clockwise, reading down the page from (x, y)
};

struct Rule {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Box {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    bool filled = false; // a thin filled rectangle instead of a stroked outline
};

// A grey image (rows top to bottom, 0 black, 255 white) drawn into a box.
struct Image {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

struct Page {
    double width = 595.0, height = 842.0;
    std::vector<TextRun> texts;
    std::vector<Rule> rules;   // stroked lines
    std::vector<Box> boxes;    // rectangles (the "re" operator)
    std::vector<Image> images; // drawn first, under everything else
    // Rectangles filled together as one path (one "f" after all their "re"), as some issuers
    // draw a QR code's modules.
    std::vector<std::vector<Box>> shapes;
    bool fails = false; // see failing()

    Page &text(double x, double y, std::string utf8, Font font = Font::Song, double size = 10);
    Page &line(double x0, double y0, double x1, double y1);
    Page &rect(double x0, double top, double x1, double bottom, bool filled = false);
    Page &image(double x0, double top, double x1, double bottom, int width, int height,
                std::vector<unsigned char> pixels);
    // Horizontal and vertical rules of a full grid of columns x rows cells.
    Page &grid(double left, double top, const std::vector<double> &col_widths,
               const std::vector<double> &row_heights);

    static Page failing();
};

// A file embedded in the document (its EmbeddedFiles name tree), as railway e-tickets carry their
// XBRL record.
struct Attachment {
    std::string name;
    std::string bytes;
};

struct WriteOptions {
    std::string user_password;  // non-empty: AES-256 encrypted, opening needs this password
    std::string owner_password; // non-empty alone: encrypted, opens without a password
    std::vector<Attachment> attachments;
};

// Writes the pages to path; throws std::runtime_error when MuPDF fails.
void write_pdf(const std::string &path, const std::vector<Page> &pages,
               const WriteOptions &options = {});

// The TrueType font that Font::Unmapped embeds (fonts-dejavu-core); empty when not installed.
std::string unmapped_font_path();

} // namespace pdf_fixture

#pragma once

#include "pdf/page_model.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct fz_context;
struct pdf_document;

namespace invoice_parser {

// What the row rules read of one page: its text in reading order (lines joined by line feeds)
// and its ruled tables, each a list of rows top to bottom, each row one slot per column, left to
// right; a slot is absent where the row has no cell starting at that column.
using TableCell = std::optional<std::string>;
using TableRow = std::vector<TableCell>;
using Table = std::vector<TableRow>;

struct PageExtract {
    std::string text;
    std::vector<Table> tables;
};

// A PDF file larger than this is not opened: a damaged one is read whole to rebuild its cross-
// reference table (a 20 GB file of zeros took 44 s). An invoice is some 100 KB, a scan of a
// hundred pages at 300 dpi some 100 MB.
inline constexpr std::uintmax_t MAX_PDF_FILE_BYTES = std::uintmax_t{256} << 20;

// An open PDF document with its own MuPDF context, so that documents on different threads
// never share state. Construction throws std::runtime_error when the file cannot be opened;
// extract_page throws std::runtime_error when that page cannot be read.
class PdfDocument {
public:
    explicit PdfDocument(const std::string &path);
    ~PdfDocument();
    PdfDocument(const PdfDocument &) = delete;
    PdfDocument &operator=(const PdfDocument &) = delete;

    int page_count() const;
    PageExtract extract_page(int index);
    // The glyphs and segments of a page, before layout (for tests and developer dumps).
    pdf::PageContent page_content(int index);

    // MuPDF's handles, for readers that render pages (the QR reader); owned by this document.
    fz_context *mupdf_context() const;
    pdf_document *mupdf_document() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace invoice_parser

#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace invoice_parser {

class PdfDocument;

struct PdfAttachment {
    std::string name;  // the file name the PDF gives it
    std::string bytes; // as embedded, decompressed
};

// A railway e-ticket's XBRL record and the like: a data file is a few kilobytes.
inline constexpr std::size_t PDF_ATTACHMENT_MAX_BYTES = 1u << 20;
inline constexpr std::size_t PDF_MAX_ATTACHMENTS = 16;

// The document's embedded files (its EmbeddedFiles name tree) whose names end in .xml, in the
// tree's order, at most PDF_MAX_ATTACHMENTS of them; one larger than PDF_ATTACHMENT_MAX_BYTES once
// decompressed, or that cannot be read, is left out (read no further than the bound).
std::vector<PdfAttachment> xml_attachments(PdfDocument &document);

} // namespace invoice_parser

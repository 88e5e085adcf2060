// The PDF text path (MuPDF, our page reader, the row rules, the field extractor) on arbitrary
// bytes saved as a .pdf file. A page without text goes the way of a picture, rendered and
// searched for a code and then recognised at seconds a page: that is the picture target's
// ground, so that this one stays fast enough to reach the page reader's corners.

#include "field_extractor.h"
#include "fuzz_support.h"
#include "pdf_parser.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_support::silence_diagnostics();
    static const std::string path = fuzz_support::scratch_path(".pdf");
    fuzz_support::write_file(path, data, size);
    const std::string text = invoice_parser::PDFParser()._extract_text(path);
    invoice_parser::InvoiceFieldExtractor().extract(text);
    return 0;
}

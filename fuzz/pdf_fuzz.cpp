// The PDF parser (MuPDF, our page reader, the row rules) on arbitrary bytes saved as a .pdf file.

#include "dispatch.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_support::silence_diagnostics();
    static const std::string path = fuzz_support::scratch_path(".pdf");
    fuzz_support::write_file(path, data, size);
    invoice_parser::parse_invoice(path);
    return 0;
}

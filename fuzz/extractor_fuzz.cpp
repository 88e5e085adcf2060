// The field extractor over arbitrary bytes taken as invoice text (any encoding damage included).

#include "field_extractor.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_support::silence_diagnostics();
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    invoice_parser::InvoiceFieldExtractor().extract(text);
    return 0;
}

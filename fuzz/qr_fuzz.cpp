// The QR payload parser over arbitrary bytes taken as a code's decoded text.

#include "pdf/qr_payload.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (const auto payload = invoice_parser::parse_qr_payload(text)) {
        // What the parser accepts it must also call a record of its own forms.
        invoice_parser::qr_amount_is_total(payload->type);
    }
    return 0;
}

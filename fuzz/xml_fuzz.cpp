// The XML invoice reader (pugixml within our bounds) on arbitrary bytes: saved as a .xml file
// through parse_invoice, and as the record a PDF or OFD carries.

#include "dispatch.h"
#include "fuzz_support.h"
#include "xml/xml_invoice.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_support::silence_diagnostics();
    static const std::string path = fuzz_support::scratch_path(".xml");
    fuzz_support::write_file(path, data, size);
    invoice_parser::parse_invoice(path);
    try {
        if (const auto record = invoice_parser::read_embedded_record(
                std::string(reinterpret_cast<const char *>(data), size))) {
            invoice_parser::InvoiceData printed;
            invoice_parser::check_against_record(printed, *record);
        }
    } catch (const std::exception &) {
        // refused XML: the parsers report it and go on
    }
    return 0;
}

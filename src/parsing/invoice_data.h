#pragma once

// The path and extension rules (operating-system library) come with the record.
#include "path_rules.h"

#include <string>
#include <vector>

namespace invoice_parser {

// One parsed invoice. An empty text means "not found"; no field is ever absent.
struct InvoiceData {
    std::string seller_name;
    std::string buyer_name;
    std::string invoice_number;
    std::string invoice_date;
    std::string amount;
    std::string tax_amount;
    std::string total_amount;
    std::string remark;
    std::string issuer;
    std::string original_filename;
    // Checks of the values against each other and the QR code that failed, each a reason in
    // the interface's words; empty when every check that could be made passed.
    std::vector<std::string> checks;

    bool operator==(const InvoiceData &) const = default;
};

} // namespace invoice_parser

#pragma once

// The path and extension rules (operating-system library) come with the record.
#include "path_rules.h"

#include <string>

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

    bool operator==(const InvoiceData &) const = default;
};

} // namespace invoice_parser

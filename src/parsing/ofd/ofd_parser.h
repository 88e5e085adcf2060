#pragma once

#include "invoice_data.h"
#include "ofd/ofd_named_data.h"

#include <optional>
#include <string>
#include <vector>

namespace invoice_parser {

// Reads an OFD invoice (a ZIP package of XML parts) with patterns over the XML text:
// 1. the standard parse: what OFD.xml and the attached e-invoice data state by name, completed
//    from the first page content;
// 2. failing that, fields read from the first page content alone;
// 3. failing that, the field extractor over the text of every XML entry.
// Stateless; every call opens and closes the package itself. Never throws: failures print
// their diagnostic line and give what was found.
class OFDParser {
public:
    InvoiceData parse(const std::string &file_path) const;

    // Stages 1 and 2; no record when neither finds the invoice.
    std::optional<InvoiceData> _parse_standard_ofd(const std::string &file_path) const;
    // OFD.xml alone, or OFD.xml followed by the package's other XML parts.
    std::optional<InvoiceData> _parse_ofd_xml(const std::string &content) const;
    // `read`, when given, learns what the named elements tell besides the fields.
    std::optional<InvoiceData> _parse_ofd_xml(const std::string &content,
                                              const NextXmlPart &next_part,
                                              NamedElementsRead *read = nullptr) const;
    // The amount a railway e-ticket's page prints with ￥ beside its 票价 or 退票费 label, in
    // two decimals; empty when it prints none.
    std::string _railway_money_line(const std::string &content) const;
    // Fills still-empty party names and issuer from the page's tag texts.
    void _enrich_from_page_content(InvoiceData &invoice_data, const std::string &content) const;
    std::optional<InvoiceData> _extract_from_page_content(const std::string &content) const;
    std::vector<std::string> _extract_company_names_from_ofd(const std::string &content) const;
    // The fallback text: every entry ending in ".xml" or ".XML", one line each.
    std::string _extract_text(const std::string &ofd_path) const;

    static std::string _normalize_company_name(const std::string &name);
    static std::string _normalize_date(const std::string &date_str);
    static std::string _clean_amount(const std::string &amount);
};

} // namespace invoice_parser

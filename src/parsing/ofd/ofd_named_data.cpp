#include "ofd/ofd_named_data.h"

#include "ofd/ofd_parser.h"

#include <array>
#include <optional>
#include <string_view>

namespace invoice_parser {
namespace {

using Convert = std::string (*)(const std::string &);

std::string as_is(const std::string &value) {
    return value;
}

struct CustomItem {
    std::string_view name;
    std::string InvoiceData::*field;
    Convert convert;
};

constexpr std::array<CustomItem, 4> CUSTOM_ITEMS = {{
    {"购买方名称", &InvoiceData::buyer_name, &OFDParser::_normalize_company_name},
    {"销售方名称", &InvoiceData::seller_name, &OFDParser::_normalize_company_name},
    {"价税合计", &InvoiceData::total_amount, &OFDParser::_clean_amount},
    {"开票人", &InvoiceData::issuer, &as_is},
}};

// Local element names: the e-invoice's, then the voucher's, then the two notes.
constexpr std::array<std::string_view, 18> ELEMENT_NAMES = {
    "InvoiceNo",
    "IssueDate",
    "BuyerName",
    "SellerName",
    "TaxInclusiveTotalAmount",
    "TaxExclusiveTotalAmount",
    "TaxTotalAmount",
    "InvoiceClerk",
    "Note",
    "NumberOfInvoice",
    "DateOfIssue",
    "NameOfPurchaser",
    "NameOfSeller",
    "TaxIncludedAmountInFigures",
    "TotalAmountExcludingTax",
    "TotalTaxAmount",
    "Issuer",
    "Remarks",
};
constexpr std::size_t VOUCHER = 9; // offset of a voucher name from its e-invoice name
constexpr std::size_t NOTE = 8;

struct ElementStep {
    std::string InvoiceData::*field;
    bool only_if_empty;
    Convert convert;
};

// Indexed like the first eight ELEMENT_NAMES.
constexpr std::array<ElementStep, 8> ELEMENT_STEPS = {{
    {&InvoiceData::invoice_number, true, &as_is},
    {&InvoiceData::invoice_date, true, &OFDParser::_normalize_date},
    {&InvoiceData::buyer_name, true, &OFDParser::_normalize_company_name},
    {&InvoiceData::seller_name, true, &OFDParser::_normalize_company_name},
    {&InvoiceData::total_amount, false, &OFDParser::_clean_amount},
    {&InvoiceData::amount, false, &OFDParser::_clean_amount},
    {&InvoiceData::tax_amount, false, &OFDParser::_clean_amount},
    {&InvoiceData::issuer, false, &as_is},
}};

} // namespace

void read_named_custom_data(const MarkupText &ofd_xml, InvoiceData &data) {
    for (std::size_t i = 0; i < CUSTOM_ITEMS.size(); ++i) {
        if (const auto value = find_named_item_value(ofd_xml.view(), CUSTOM_ITEMS[i].name))
            data.*CUSTOM_ITEMS[i].field = CUSTOM_ITEMS[i].convert(ofd_xml.value(*value));
    }
}

void read_named_elements(const MarkupText &ofd_xml, const NextXmlPart &next_part,
                         InvoiceData &data) {
    std::array<bool, ELEMENT_NAMES.size()> sought{};
    for (std::size_t i = 0; i < ELEMENT_STEPS.size(); ++i) {
        const ElementStep &step = ELEMENT_STEPS[i];
        const bool wanted = !(step.only_if_empty && !(data.*step.field).empty());
        sought[i] = sought[i + VOUCHER] = wanted;
    }
    sought[NOTE] = sought[NOTE + VOUCHER] = true;

    std::array<std::optional<std::string>, ELEMENT_NAMES.size()> found;
    // An e-invoice name found anywhere beats the voucher's; the first part that has a name
    // gives its value.
    const auto done = [&] {
        for (std::size_t i = 0; i < VOUCHER; ++i)
            if (sought[i] && !found[i])
                return false;
        return true;
    };
    const auto search = [&](const MarkupText &part) {
        for (std::size_t i = 0; i < ELEMENT_NAMES.size(); ++i) {
            if (!sought[i] || found[i])
                continue;
            if (i >= VOUCHER && found[i - VOUCHER])
                continue;
            if (const auto text = find_element_text(part.view(), ELEMENT_NAMES[i]))
                found[i] = part.value(*text);
        }
    };

    search(ofd_xml);
    std::string text;
    while (!done() && next_part(text)) {
        const MarkupText part(text);
        search(part);
    }

    for (std::size_t i = 0; i < ELEMENT_STEPS.size(); ++i) {
        const ElementStep &step = ELEMENT_STEPS[i];
        if (!sought[i])
            continue;
        const auto &value = found[i] ? found[i] : found[i + VOUCHER];
        if (value)
            data.*step.field = step.convert(*value);
    }
    const auto &note = found[NOTE] ? found[NOTE] : found[NOTE + VOUCHER];
    if (note && !note->empty())
        data.remark = *note;
}

} // namespace invoice_parser

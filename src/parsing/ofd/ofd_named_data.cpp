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

constexpr std::array<CustomItem, 5> CUSTOM_ITEMS = {{
    {"发票代码", &InvoiceData::invoice_code, &as_is},
    {"购买方名称", &InvoiceData::buyer_name, &OFDParser::_normalize_company_name},
    {"销售方名称", &InvoiceData::seller_name, &OFDParser::_normalize_company_name},
    {"价税合计", &InvoiceData::total_amount, &OFDParser::_clean_amount},
    {"开票人", &InvoiceData::issuer, &as_is},
}};

// The element names of each source, indexed like ELEMENT_STEPS and then the note. The
// e-invoice's and the voucher's take any namespace prefix; the railway e-ticket's carry their
// own, and an empty name stands for a field the ticket does not hold.
constexpr std::size_t FIELDS = 9;
constexpr std::size_t NOTE = 8;
enum Source : std::size_t { EINVOICE, RAILWAY, VOUCHER, SOURCES };
constexpr std::array<std::array<std::string_view, FIELDS>, SOURCES> ELEMENT_NAMES = {{
    {"InvoiceNo", "IssueDate", "BuyerName", "SellerName", "TaxInclusiveTotalAmount",
     "TaxExclusiveTotalAmount", "TaxTotalAmount", "InvoiceClerk", "Note"},
    // rai:ETicketNumber is the 25-character ticket number, not the invoice's; on a refund
    // ticket rai:Fare is the refund fee, the only money the ticket takes.
    {"rai:ElectronicInvoiceRailwayETicketNumber", "rai:DateOfIssue", "rai:NameOfPurchaser", "",
     "rai:Fare", "rai:TotalAmountExcludingTax", "rai:TaxAmount", "", "rai:Remarks"},
    {"NumberOfInvoice", "DateOfIssue", "NameOfPurchaser", "NameOfSeller",
     "TaxIncludedAmountInFigures", "TotalAmountExcludingTax", "TotalTaxAmount", "Issuer",
     "Remarks"},
}};
constexpr std::string_view AMOUNT_REFUNDED = "rai:AmountRefunded";

// An element marked xsi:nil="true" states that it has no value, whatever it holds.
bool is_nil(std::string_view xml, std::string_view text) {
    const std::size_t end = static_cast<std::size_t>(text.data() - xml.data());
    const std::size_t open = xml.rfind('<', end);
    if (open == std::string_view::npos)
        return false;
    const std::string_view tag = xml.substr(open, end - open);
    return tag.find(":nil=\"true\"") != std::string_view::npos ||
           tag.find(":nil='true'") != std::string_view::npos;
}

// The stated text of the first element `name`, or none (absent, empty or nil).
std::optional<std::string> element_value(const MarkupText &part, std::string_view name) {
    if (name.empty())
        return std::nullopt;
    const auto text = find_element_text(part.view(), name);
    if (!text || is_nil(part.view(), *text))
        return std::nullopt;
    return part.value(*text);
}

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

NamedElementsRead read_named_elements(const MarkupText &ofd_xml, const NextXmlPart &next_part,
                                      InvoiceData &data) {
    std::array<bool, FIELDS> sought{};
    for (std::size_t i = 0; i < ELEMENT_STEPS.size(); ++i) {
        const ElementStep &step = ELEMENT_STEPS[i];
        sought[i] = !(step.only_if_empty && !(data.*step.field).empty());
    }
    sought[NOTE] = true;

    std::array<std::array<std::optional<std::string>, FIELDS>, SOURCES> found;
    std::optional<std::string> refunded;
    // An e-invoice name found anywhere beats the railway ticket's, and that the voucher's; the
    // first part that has a name gives its value.
    const auto done = [&] {
        for (std::size_t i = 0; i < FIELDS; ++i)
            if (sought[i] && !found[EINVOICE][i])
                return false;
        return true;
    };
    const auto search = [&](const MarkupText &part) {
        for (std::size_t i = 0; i < FIELDS; ++i) {
            if (!sought[i])
                continue;
            for (std::size_t source = 0; source < SOURCES; ++source) {
                if (found[source][i])
                    break;
                if (auto value = element_value(part, ELEMENT_NAMES[source][i])) {
                    found[source][i] = std::move(value);
                    break;
                }
            }
        }
        if (!refunded)
            refunded = element_value(part, AMOUNT_REFUNDED);
    };

    search(ofd_xml);
    std::string text;
    while (!done() && next_part(text)) {
        const MarkupText part(text);
        search(part);
    }

    NamedElementsRead read;
    const auto value_of = [&](std::size_t i) -> const std::string * {
        for (const auto &source : found)
            if (source[i])
                return &*source[i];
        return nullptr;
    };
    for (std::size_t i = 0; i < FIELDS; ++i)
        if (found[RAILWAY][i] && !found[RAILWAY][i]->empty() && !found[EINVOICE][i])
            read.railway_ticket = true;
    read.amount_refunded = read.railway_ticket && refunded && !refunded->empty();

    for (std::size_t i = 0; i < ELEMENT_STEPS.size(); ++i) {
        const ElementStep &step = ELEMENT_STEPS[i];
        if (const std::string *value = value_of(i); sought[i] && value)
            data.*step.field = step.convert(*value);
    }
    const std::string *note = value_of(NOTE);
    if (note && !note->empty())
        data.remark = *note;
    return read;
}

} // namespace invoice_parser

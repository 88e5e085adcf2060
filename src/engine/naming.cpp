// Name generation: slots, sanitising and the joined name.
#include "rename_engine.h"

#include "regex_pattern.h"
#include "text_util.h"

namespace rename_engine {

namespace {

struct FieldNames {
    RuleField field;
    std::string_view member;
    std::string_view display;
};

// Declaration order: the order of the rule drop-downs.
constexpr std::array<FieldNames, 9> FIELD_NAMES{{
    {RuleField::NONE, "NONE", "无"},
    {RuleField::SELLER_NAME, "SELLER_NAME", "销售方名称"},
    {RuleField::BUYER_NAME, "BUYER_NAME", "购买方名称"},
    {RuleField::INVOICE_NUMBER, "INVOICE_NUMBER", "发票号码"},
    {RuleField::INVOICE_DATE, "INVOICE_DATE", "开票日期"},
    {RuleField::AMOUNT, "AMOUNT", "价税合计"},
    {RuleField::REMARK, "REMARK", "备注"},
    {RuleField::ISSUER, "ISSUER", "开票人"},
    {RuleField::CUSTOM, "CUSTOM", "自定义内容"},
}};

const FieldNames &names_of(RuleField field) {
    for (const FieldNames &n : FIELD_NAMES)
        if (n.field == field)
            return n;
    return FIELD_NAMES[0];
}

void replace_every(std::string &text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::string_view display_value(RuleField field) {
    return names_of(field).display;
}

std::string_view member_name(RuleField field) {
    return names_of(field).member;
}

RuleField get_rule_field_by_name(std::string_view name) {
    for (const FieldNames &n : FIELD_NAMES)
        if (n.display == name)
            return n.field;
    return RuleField::NONE;
}

std::vector<std::string> get_all_rule_fields() {
    std::vector<std::string> out;
    out.reserve(FIELD_NAMES.size());
    for (const FieldNames &n : FIELD_NAMES)
        out.emplace_back(n.display);
    return out;
}

std::string RenameEngine::_sanitize_filename(std::string_view filename) {
    // Stray bytes (a custom text typed in a legacy code page) become U+FFFD: a name must be
    // valid text on every file system, and the pattern engine accepts only UTF-8.
    std::string text = invoice_parser::is_valid_utf8(filename)
                           ? std::string(filename)
                           : invoice_parser::to_utf8(invoice_parser::to_u32(filename));
    for (const Escape &e : ESCAPE_MAP)
        replace_every(text, e.from, e.to);
    static const invoice_parser::Regex invalid_chars(INVALID_CHARS);
    text = invalid_chars.replace_all(text, "");

    const auto first = text.find_first_not_of(" .");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" .");
    text = text.substr(first, last - first + 1);
    return invoice_parser::cp_prefix(text, MAX_PART_LENGTH);
}

std::string RenameEngine::_get_field_value(const RenameRule &rule,
                                           const InvoiceData &invoice_data) const {
    const InvoiceData &d = invoice_data;
    std::string_view raw;
    switch (rule.field) {
    case RuleField::SELLER_NAME:
        raw = d.seller_name;
        break;
    case RuleField::BUYER_NAME:
        raw = d.buyer_name;
        break;
    case RuleField::INVOICE_NUMBER:
        raw = d.invoice_number;
        break;
    case RuleField::INVOICE_DATE:
        raw = d.invoice_date;
        break;
    case RuleField::AMOUNT:
        raw = d.total_amount.empty() ? d.amount : d.total_amount;
        break;
    case RuleField::REMARK:
        raw = d.remark;
        break;
    case RuleField::ISSUER:
        raw = d.issuer;
        break;
    case RuleField::CUSTOM:
        raw = rule.custom_value;
        break;
    case RuleField::NONE:
        break;
    }
    if (raw.empty())
        return {};
    return _sanitize_filename(raw);
}

std::string RenameEngine::generate_preview_name(const InvoiceData &invoice_data) const {
    // One snapshot per name: a setter running meanwhile on the interface thread gives either
    // the old or the new settings, never a mix.
    return _generate_name(snapshot(), invoice_data);
}

std::string RenameEngine::_generate_name(const Settings &settings,
                                         const InvoiceData &invoice_data) const {
    std::array<std::string, RULE_COUNT> values;
    std::array<std::string_view, RULE_COUNT> parts;
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = _get_field_value(settings.rules[i], invoice_data);
        parts[i] = values[i];
    }
    return join_name_parts(parts, settings.separator, invoice_data.original_filename);
}

std::string RenameEngine::join_name_parts(const std::array<std::string_view, RULE_COUNT> &parts,
                                          std::string_view separator,
                                          const std::string &original_filename) {
    std::string name;
    bool any = false;
    for (std::string_view part : parts) {
        if (part.empty())
            continue;
        if (any)
            name += separator;
        name += part;
        any = true;
    }
    if (!any)
        return original_filename;
    return name + invoice_parser::extension_of(original_filename);
}

} // namespace rename_engine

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

// Bytes in a UTF-8 sequence led by `lead`; a stray continuation or invalid lead byte counts
// as one, as it would be one unit of a name the file system keeps byte for byte.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    return 1;
}

// Units one code point of `bytes` bytes takes in a name on this host.
constexpr std::size_t name_units(std::size_t bytes) {
#ifdef _WIN32
    return bytes == 4 ? 2 : 1; // beyond the basic plane: a surrogate pair
#else
    return bytes;
#endif
}

// The end of the code point that starts at `i`: a truncated sequence ends at its last
// continuation byte, so a cut never splits what a decoder reads as one character.
std::size_t next_boundary(std::string_view text, std::size_t i) {
    const std::size_t want = sequence_length(static_cast<unsigned char>(text[i]));
    std::size_t end = i + 1;
    while (end < text.size() && end - i < want &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return end;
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

namespace {

// Steps 1 and 2 of the sanitising: what makes a text safe inside a name, before any trimming.
std::string escape_name_text(std::string_view filename) {
    if (filename.find_first_of("/\\:*?\"<>|") == std::string_view::npos &&
        invoice_parser::is_valid_utf8(filename))
        return std::string(filename); // the common case, met for every name on each key press
    // Stray bytes (a custom text typed in a legacy code page) become U+FFFD: a name must be
    // valid text on every file system, and the pattern engine accepts only UTF-8.
    std::string text = invoice_parser::is_valid_utf8(filename)
                           ? std::string(filename)
                           : invoice_parser::to_utf8(invoice_parser::to_u32(filename));
    for (const RenameEngine::Escape &e : RenameEngine::ESCAPE_MAP)
        replace_every(text, e.from, e.to);
    static const invoice_parser::Regex invalid_chars(RenameEngine::INVALID_CHARS);
    return invalid_chars.replace_all(text, "");
}

} // namespace

std::string RenameEngine::_sanitize_filename(std::string_view filename) {
    std::string text = escape_name_text(filename);

    const auto first = text.find_first_not_of(" .");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" .");
    text = text.substr(first, last - first + 1);
    return invoice_parser::cp_prefix(text, MAX_PART_LENGTH);
}

std::size_t RenameEngine::_name_length(std::string_view name) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t end = next_boundary(name, i);
        units += name_units(end - i);
        i = end;
    }
    return units;
}

std::string RenameEngine::_fit_name_length(std::string_view stem, std::string_view extension) {
    const std::size_t fixed = COUNTER_ROOM.size() + _name_length(extension);
    const std::size_t room = fixed < MAX_NAME_LENGTH ? MAX_NAME_LENGTH - fixed : 0;
    std::size_t units = 0;
    for (std::size_t i = 0; i < stem.size();) {
        const std::size_t end = next_boundary(stem, i);
        units += name_units(end - i);
        if (units > room)
            return std::string(stem.substr(0, i));
        i = end;
    }
    return std::string(stem);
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
    // The separator is cleaned like the parts, so that the joined name is safe as a whole: a
    // "/" between two parts would otherwise make a path of the name.
    const std::string safe_separator = escape_name_text(separator);
    std::string name;
    bool any = false;
    for (std::string_view part : parts) {
        if (part.empty())
            continue;
        if (any)
            name += safe_separator;
        name += part;
        any = true;
    }
    if (!any)
        return original_filename;
    const std::string extension = invoice_parser::extension_of(original_filename);
    std::string fitted = _fit_name_length(name, extension);
    // An extension too long to leave room for any of the name: the file's own name is the
    // one that is known to be acceptable.
    if (fitted.empty())
        return original_filename;
    return fitted + extension;
}

} // namespace rename_engine

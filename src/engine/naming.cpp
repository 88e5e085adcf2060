// Name generation: slots, sanitising and the joined name.
#include "rename_engine.h"

#include "path_rules.h"
#include "regex_pattern.h"
#include "text_util.h"

#include <algorithm>

namespace rename_engine {

namespace {

struct FieldNames {
    RuleField field;
    std::string_view member;
    std::string_view display;
};

// Declaration order: the order of the rule drop-downs.
constexpr std::array<FieldNames, RULE_FIELD_COUNT> FIELD_NAMES{{
    {RuleField::NONE, "NONE", "无"},
    {RuleField::SELLER_NAME, "SELLER_NAME", "销售方名称"},
    {RuleField::BUYER_NAME, "BUYER_NAME", "购买方名称"},
    {RuleField::INVOICE_NUMBER, "INVOICE_NUMBER", "发票号码"},
    {RuleField::INVOICE_DATE, "INVOICE_DATE", "开票日期"},
    {RuleField::AMOUNT, "AMOUNT", "价税合计"},
    {RuleField::REMARK, "REMARK", "备注"},
    {RuleField::ISSUER, "ISSUER", "开票人"},
    {RuleField::AMOUNT_WITHOUT_TAX, "AMOUNT_WITHOUT_TAX", "金额(不含税)"},
    {RuleField::TAX_AMOUNT, "TAX_AMOUNT", "税额"},
    {RuleField::INVOICE_CODE, "INVOICE_CODE", "发票代码"},
    {RuleField::INVOICE_TYPE, "INVOICE_TYPE", "发票类型"},
    {RuleField::SERIAL, "SERIAL", "序号"},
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

std::string_view buyer_naming_form(const InvoiceData &record) {
    const std::string &printed = invoice_parser::printed_buyer(record);
    return printed.find("公司") == std::string::npos ? std::string_view(printed)
                                                     : std::string_view(record.buyer_name);
}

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

// Characters that show nothing or steer how text is shown: controls (NUL, tab, new line,
// escape), format and bidi controls (U+202E turns a name around), zero-width characters, line
// and paragraph separators, tags. In a name they cut it (NUL), break the command line's
// tab-separated lines, or disguise the extension.
bool is_invisible(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
           (c >= 0xE0000 && c <= 0xE007F);
}

bool has_invisible(std::string_view text) {
    // Only a control byte or a byte of a longer sequence can start one.
    if (std::all_of(text.begin(), text.end(),
                    [](unsigned char b) { return b >= 0x20 && b < 0x7F; }))
        return false;
    const std::u32string code_points = invoice_parser::to_u32(text);
    return std::any_of(code_points.begin(), code_points.end(), is_invisible);
}

// Steps 1 and 2 of the sanitising: what makes a text safe inside a name, before any trimming.
std::string escape_name_text(std::string_view filename) {
    if (filename.find_first_of("/\\:*?\"<>|") == std::string_view::npos &&
        invoice_parser::is_valid_utf8(filename) && !has_invisible(filename))
        return std::string(filename); // the common case, met for every name on each key press
    // Stray bytes (a custom text typed in a legacy code page) become U+FFFD: a name must be
    // valid text on every file system, and the pattern engine accepts only UTF-8.
    std::u32string code_points = invoice_parser::to_u32(filename);
    std::erase_if(code_points, is_invisible);
    std::string text = invoice_parser::to_utf8(code_points);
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

std::string RenameEngine::_fit_part(std::string part, bool *cut) {
    if (cut)
        *cut = false;
    if (invoice_parser::cp_length(part) <= MAX_SHOWN_PART)
        return part;
    std::u32string cps = invoice_parser::to_u32(part);
    cps.resize(MAX_SHOWN_PART);
    // The last boundary in the second half: a space or a mark between words; a text without
    // any (Chinese runs on) is cut where the limit falls.
    static constexpr std::u32string_view BOUNDARIES = U" ,，;；、。：_-／（(";
    std::size_t end = cps.size();
    for (std::size_t i = cps.size(); i > MAX_SHOWN_PART / 2; --i)
        if (BOUNDARIES.find(cps[i - 1]) != std::u32string_view::npos) {
            end = i - 1;
            break;
        }
    cps.resize(end);
    while (!cps.empty() && (cps.back() == U' ' || cps.back() == U'.'))
        cps.pop_back();
    if (cut)
        *cut = true;
    return invoice_parser::to_utf8(cps) + std::string(CUT_MARK);
}

std::string invoice_type_name(const InvoiceData &record) {
    if (!record.invoice_type.empty())
        return record.invoice_type;
    // An XML invoice or a receipt names its kind in its own words: the same short type.
    const std::string &kind = record.invoice_kind;
    if (kind.starts_with("数电发票（增值税专用发票）"))
        return "数电专票";
    if (kind.starts_with("数电发票（普通发票）"))
        return "数电普票";
    if (kind == "电子发票（铁路电子客票）")
        return "铁路电子客票";
    if (!kind.empty())
        return kind;
    // Read from a picture's printed text: its type is not told apart.
    if (!record.recognised.empty() || record.recognised_page.width > 0)
        return "图片";
    return {};
}

std::string serial_text(std::size_t position, std::size_t count) {
    const std::string digits = std::to_string(position);
    const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
    return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

std::string RenameEngine::_get_field_value(const RenameRule &rule, const InvoiceData &invoice_data,
                                           bool *cut) const {
    if (cut)
        *cut = false;
    const InvoiceData &d = invoice_data;
    std::string_view raw;
    std::string type;
    switch (rule.field) {
    case RuleField::SELLER_NAME:
        raw = d.seller_name;
        break;
    case RuleField::BUYER_NAME:
        raw = buyer_naming_form(d);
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
    case RuleField::AMOUNT_WITHOUT_TAX:
        raw = d.amount;
        break;
    case RuleField::TAX_AMOUNT:
        raw = d.tax_amount;
        break;
    case RuleField::INVOICE_CODE:
        raw = d.invoice_code;
        break;
    case RuleField::INVOICE_TYPE:
        type = invoice_type_name(d);
        raw = type;
        break;
    case RuleField::SERIAL:
        break;
    case RuleField::CUSTOM:
        raw = rule.custom_value;
        break;
    case RuleField::NONE:
        break;
    }
    if (raw.empty())
        return {};
    // The user's own text is theirs to keep long; only what was read is cut to be readable.
    if (rule.field == RuleField::CUSTOM)
        return _sanitize_filename(raw);
    return _fit_part(_sanitize_filename(raw), cut);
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

namespace {

// Windows keeps these names for devices, whatever follows a dot: "CON.pdf" cannot be a file
// there. A mark after the word keeps a folder portable, so it is added on every system.
std::string mark_device_name(std::string name) {
    const std::size_t dot = name.find('.');
    std::string word = name.substr(0, dot);
    while (!word.empty() && word.back() == ' ')
        word.pop_back();
    const std::string lower = invoice_parser::ascii_lower(word);
    static constexpr std::array<std::string_view, 4> plain{"con", "prn", "aux", "nul"};
    const bool numbered = lower.size() == 4 &&
                          (lower.starts_with("com") || lower.starts_with("lpt")) &&
                          lower[3] >= '1' && lower[3] <= '9';
    if (!numbered && std::find(plain.begin(), plain.end(), lower) == plain.end())
        return name;
    // Built anew rather than inserted into: GCC 12 at -O3 warns falsely (-Wrestrict) on insert.
    std::string marked = word;
    marked += '_';
    marked.append(name, word.size(), std::string::npos);
    return marked;
}

} // namespace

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
    return mark_device_name(fitted + extension);
}

} // namespace rename_engine

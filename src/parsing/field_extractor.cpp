#include "field_extractor.h"

#include "pdf_cell_rules.h"
#include "receipt_fields.h"
#include "regex_pattern.h"
#include "text_util.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

namespace invoice_parser {
namespace {

using Match = Regex::Match;

// Unicode whitespace, as the patterns' `\s`: is_space plus NEL (U+0085), which is White_Space
// in Unicode and which PCRE2 matches too. After normalisation only the space and the line feed
// are left of it. (PCRE2's `\s` also takes U+180E, which Unicode no longer counts as whitespace;
// normalisation keeps that one as an ordinary character.)
bool is_white(char32_t cp) {
    return is_space(cp) || cp == 0x85;
}

// The leftmost match, or none. A text that drives a pattern past the engine's backtracking
// limit counts as no match for that pattern rather than failing the whole extraction.
std::optional<Match> find_first(const Regex &re, std::string_view text) {
    try {
        return re.search(text);
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
}

// Python's str.zfill for digit text: "0" in front up to `width` code points.
std::string zero_fill(std::string text, std::size_t width) {
    const std::size_t len = cp_length(text);
    if (len < width)
        text.insert(0, width - len, '0');
    return text;
}

// The number that a run of decimal digits (any script) writes, in ASCII without leading zeros.
std::string digits_value(std::string_view digits) {
    const std::string ascii = ascii_digits(digits);
    const std::size_t first = ascii.find_first_not_of('0');
    if (first == std::string::npos)
        return ascii.empty() ? std::string() : std::string("0");
    return ascii.substr(first);
}

// Month or day of a composed date: its value in ASCII, two digits at least.
std::string two_digits(std::string_view digits) {
    return zero_fill(digits_value(digits), 2);
}

std::string cut_before_contact_words(const std::string &name) {
    static const Regex CUT(R"re(纳税人识别号|开户行账号|开户行|地址|电话)re");
    const auto m = find_first(CUT, name);
    return m ? name.substr(0, m->start()) : name;
}

// A pattern that opens with a label and may then scan far from it, such as a run of any
// characters up to a bracket, a digit or 公司. Searched from every position, a text holding the
// label many times over costs the square of its length; tried only where a label stands, at the
// first LABELS_TRIED of them, each attempt seeing at most `reach` bytes, it costs a bounded
// amount. Real invoices have a dozen labels at most and matches of a line or two; their fields
// come from the first or second label.
struct Labelled {
    Regex re;
    std::vector<std::string_view> labels;
    std::size_t reach;
};
constexpr std::size_t LABELS_TRIED = 64;
// Bytes an attempt may see; the sample invoices' matches need 97 at most. Within it an attempt
// costs at most the square of it, where a part that fails is retried from each place it could
// have ended instead.
constexpr std::size_t MATCH_REACH = 1024;

// The leftmost match of a Labelled pattern within those bounds, or none. An attempt that
// exceeds the engine's limit is no match at that label.
std::optional<Match> find_first(const Labelled &p, std::string_view text) {
    std::vector<std::size_t> next;
    next.reserve(p.labels.size());
    for (std::string_view label : p.labels)
        next.push_back(text.find(label));
    for (std::size_t tried = 0; tried < LABELS_TRIED; ++tried) {
        std::size_t which = 0;
        for (std::size_t i = 1; i < next.size(); ++i)
            if (next[i] < next[which])
                which = i;
        const std::size_t at = next[which];
        if (at == std::string_view::npos)
            return std::nullopt;
        next[which] = text.find(p.labels[which], at + 1);
        const std::size_t end = p.reach < text.size() - at ? at + p.reach : text.size();
        try {
            if (auto m = p.re.match_at(text.substr(0, end), at))
                return m;
        } catch (const std::runtime_error &) {
        }
    }
    return std::nullopt;
}

// Leftmost match of each pattern in turn; the first value that `candidate` makes of a match
// (nullopt: rejected, the next pattern gets its turn) is the field's value.
// `source`, when given, names the pattern that gave the value ("pattern 2 of 4").
template <typename Pattern, std::size_t N, typename Candidate>
std::string first_accepted(const Pattern (&patterns)[N], std::string_view text,
                           Candidate &&candidate, std::string *source = nullptr,
                           std::size_t first_number = 1, std::size_t count = N) {
    for (std::size_t i = 0; i < N; ++i) {
        const auto m = find_first(patterns[i], text);
        if (!m)
            continue;
        if (std::optional<std::string> value = candidate(*m)) {
            // A tagged line is a table cell's text, which the page's row rules tagged.
            if (source && m->view(0).starts_with("【"))
                *source = "table cell: " + std::string(m->view(0));
            else if (source)
                *source = "pattern " + std::to_string(first_number + i) + " of " +
                          std::to_string(count) + ": \"" + std::string(m->view(0)) + "\"";
            return *value;
        }
    }
    return {};
}

// The value of the first tagged line with this label, up to the line's end, or none.
std::optional<std::string> tagged(std::string_view text, std::string_view label) {
    const std::size_t at = text.find(label);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t from = at + label.size();
    const std::size_t end = text.find('\n', from);
    return std::string(text.substr(from, end == std::string_view::npos ? end : end - from));
}

// Every value of the tagged lines with this label, in order.
std::vector<std::string> all_tagged(std::string_view text, std::string_view label) {
    std::vector<std::string> out;
    for (std::size_t at = text.find(label); at != std::string_view::npos;
         at = text.find(label, at + 1)) {
        const std::size_t from = at + label.size();
        const std::size_t end = text.find('\n', from);
        out.emplace_back(text.substr(from, end == std::string_view::npos ? end : end - from));
    }
    return out;
}

void note(std::string *source, std::string text) {
    if (source)
        *source = std::move(text);
}

std::string from_cell(std::string_view label, std::string_view value) {
    return "table cell: " + std::string(label) + std::string(value);
}

// A name that a pattern took from a heading or a label rather than from a name: 购买方信息
// read as 买方 + 信息, 买方 + 销售方 of a column of party words.
bool label_not_name(std::string_view name) {
    for (std::string_view word : {"信息", "销售方", "销方", "纳税人", "统一社会信用代码", "密码",
                                  "备注", "地址", "电话", "开户行"})
        if (name.starts_with(word))
            return true;
    return false;
}

// The 合计 line of the running text: the amount, then the tax, "***" or nothing. A value
// without a yen sign shows its decimals; 价税合计 is another row.
const Regex &total_row_line() {
    static const Regex re(
        R"re((?<!税)合\s*计\s*((?:-?\s*[¥￥]\s*)?+-?[\d,]++\.\d{2}+|-?\s*[¥￥]\s*-?[\d,]++\.?+\d*+)[ \t]+(?:((?:-?\s*[¥￥]\s*)?+-?[\d,]++\.\d{2}+|-?\s*[¥￥]\s*-?[\d,]++\.?+\d*+)|(\*{2,}|免税|不征税)))re");
    return re;
}

bool is_no_tax(std::string_view value) {
    return value == "***" || value.find("免税") != std::string_view::npos ||
           value.find("不征税") != std::string_view::npos ||
           (value.size() >= 2 && value.find_first_not_of('*') == std::string_view::npos);
}

std::optional<double> amount_of(const std::string &text) {
    return text.empty() ? std::nullopt : parse_decimal(text);
}

// Whole cents, so that sums compare exactly.
long long cents(double value) {
    return std::llround(value * 100);
}

// The amounts' second reading: where amount + tax differs from the total, every other value
// the text prints for the three (each 合计 cell, column sum and 合计 line) is tried, the first
// consistent set winning; where none is consistent the values stay as read and the record
// says so. A missing total is the sum of amount and tax.
void settle_amounts(std::string_view text, InvoiceData &data, bool no_tax, FieldSources *sources) {
    const auto say = [&](const char *field, std::string what) {
        if (sources)
            sources->push_back({field, std::move(what)});
    };
    if (data.total_amount.empty() && !data.amount.empty() && !data.tax_amount.empty()) {
        const auto a = amount_of(data.amount), t = amount_of(data.tax_amount);
        if (a && t) {
            data.total_amount = format_amount(*a + *t);
            say("total_amount", "amount + tax (no total printed)");
        }
    }
    const auto amount = amount_of(data.amount), total = amount_of(data.total_amount);
    const auto tax = no_tax ? std::optional<double>(0) : amount_of(data.tax_amount);
    if (!amount || !total || !tax)
        return;
    const auto consistent = [](double a, double t, double sum) {
        return cents(a) + cents(t) == cents(sum);
    };
    if (consistent(*amount, *tax, *total)) {
        say("check", no_tax ? "amount = total (no tax)" : "amount + tax = total");
        return;
    }
    const InvoiceFieldExtractor ex;
    constexpr std::size_t MOST = 6; // values tried per field
    const auto add = [&](std::vector<std::string> &to, const std::string &value) {
        if (!value.empty() && to.size() < MOST &&
            std::find(to.begin(), to.end(), value) == to.end())
            to.push_back(value);
    };
    std::vector<std::string> amounts{data.amount}, taxes{no_tax ? "0.00" : data.tax_amount},
        totals{data.total_amount};
    for (const std::string &v : all_tagged(text, CELL_AMOUNT))
        add(amounts, ex._clean_amount(v));
    for (const std::string &v : all_tagged(text, COLUMN_AMOUNT))
        add(amounts, ex._clean_amount(v));
    for (const std::string &v : all_tagged(text, CELL_TAX))
        add(taxes, is_no_tax(v) ? "0.00" : ex._clean_amount(v));
    for (const std::string &v : all_tagged(text, COLUMN_TAX))
        add(taxes, is_no_tax(v) ? "0.00" : ex._clean_amount(v));
    std::vector<Match> rows;
    try {
        rows = total_row_line().find_all(text);
    } catch (const std::runtime_error &) {
    }
    for (const auto &m : rows) {
        add(amounts, ex._clean_amount(m.view(1)));
        add(taxes, m.has(3) ? "0.00" : ex._clean_amount(m.view(2)));
    }
    for (const std::string &v : all_tagged(text, "【价税合计金额】"))
        add(totals, ex._clean_amount(v));
    for (const std::string &T : totals)
        for (const std::string &a : amounts)
            for (const std::string &t : taxes) {
                const auto x = amount_of(a), y = amount_of(t), z = amount_of(T);
                if (!x || !y || !z || cents(*z) == 0 || !consistent(*x, *y, *z))
                    continue;
                say("check", "amount + tax = total after a second reading (first read " +
                                 data.amount + " + " + (no_tax ? "no tax" : data.tax_amount) +
                                 " against " + data.total_amount + ")");
                data.amount = a;
                data.total_amount = T;
                if (!(no_tax && t == "0.00"))
                    data.tax_amount = t;
                return;
            }
    std::string reason = "金额 " + data.amount +
                         (no_tax ? "（免税）" : " + 税额 " + data.tax_amount) + " ≠ 价税合计 " +
                         data.total_amount;
    say("check", "FAILED: " + reason);
    data.checks.push_back(std::move(reason));
}

// Labels printed with a space between their characters (发 票 号 码, 开 票 日 期, 小 写), as
// some issuers space them out to fill a box, read as the labels they are.
std::string join_spaced_labels(const std::string &text) {
    static const Regex SPACED(
        "发 ?票 ?号 ?码|发 ?票 ?代 ?码|开 ?票 ?日 ?期|开 ?票 ?时 ?间|价 ?税 ?合 ?计|小 ?写|大 ?写");
    if (text.find(' ') == std::string::npos)
        return text;
    return SPACED.replace_all(text, [](const Match &m) {
        std::string label;
        for (char c : m.view(0))
            if (c != ' ')
                label += c;
        return label;
    });
}

} // namespace

namespace {

// A name found in the text made ASCII for the patterns, with the full-width parentheses back
// where the invoice prints them: 神州优车（福建）信息技术有限公司 as printed.
std::string printed_brackets(const std::string &name, std::string_view original) {
    if (name.find_first_of("()") == std::string::npos)
        return name;
    std::string wide;
    for (const char c : name)
        wide += c == '(' ? "（" : c == ')' ? "）" : std::string(1, c);
    return original.find(wide) != std::string_view::npos ? wide : name;
}

} // namespace

// The type the title names, in the words of the 发票类型 slot. The title is often crossed by
// the seal's words (电子发票（增 国统值一发税票监 制专用发票）), so its last words are looked
// for; a digital invoice is told from an older one by its 20-digit number.
std::string invoice_type_of(std::string_view text, const std::string &number) {
    const bool digital = number.size() == 20;
    if (text.find("电子客票") != std::string_view::npos)
        return "铁路电子客票";
    if (text.find("通行费") != std::string_view::npos)
        return "通行费";
    if (text.find("专用发票") != std::string_view::npos)
        return digital ? "数电专票" : "增值税专用发票";
    if (text.find("普通发票") != std::string_view::npos)
        return digital ? "数电普票" : "增值税普通发票";
    return {};
}

InvoiceData InvoiceFieldExtractor::extract(std::string_view text) const {
    return extract(text, nullptr);
}

InvoiceData InvoiceFieldExtractor::extract(std::string_view text, FieldSources *sources) const {
    InvoiceData data;
    if (text.empty())
        return data;
    try {
        const std::string t = join_spaced_labels(join_spaced_digits(_normalize_text(text)));
        if (read_fiscal_receipt(t, data, sources))
            return data;
        std::string from[9];
        data.invoice_number = _extract_invoice_number(t, &from[0]);
        data.invoice_code = _extract_invoice_code(t);
        data.invoice_date = _extract_invoice_date(t, &from[1]);
        data.buyer_name = _extract_buyer_name(t, &from[2], &data.buyer_name_printed);
        data.seller_name = _extract_seller_name(t, &from[3]);
        data.total_amount = _extract_total_amount(t, &from[4]);
        data.amount = _extract_amount(t, &from[5]);
        data.tax_amount = _extract_tax_amount(t, &from[6]);
        data.issuer = _extract_issuer(t, &from[7]);
        // The remark as printed: the 备注 box's own text, before the full-width punctuation is
        // made ASCII for the patterns.
        // The first box with text, where a page prints more than one (a list's 备注 column).
        if (std::vector<std::string> boxes = all_tagged(text, CELL_REMARK); !boxes.empty()) {
            std::string printed = boxes.front();
            for (const std::string &box : boxes)
                if (!strip(box).empty()) {
                    printed = box;
                    break;
                }
            data.remark = is_valid_utf8(printed) ? printed : to_utf8(to_u32(printed));
            from[8] = from_cell(CELL_REMARK, data.remark);
        } else {
            data.remark = _extract_remark(t, &from[8]);
        }
        _clean_data(data);
        data.seller_name = printed_brackets(data.seller_name, text);
        data.invoice_type = invoice_type_of(t, data.invoice_number);
        data.buyer_name_printed = printed_brackets(data.buyer_name_printed, text);
        const char *names[] = {"invoice_number", "invoice_date", "buyer_name",
                               "seller_name",    "total_amount", "amount",
                               "tax_amount",     "issuer",       "remark"};
        if (sources)
            for (std::size_t i = 0; i < 9; ++i)
                sources->push_back({names[i], from[i].empty() ? "not found" : from[i]});
        const bool no_tax = data.tax_amount.empty() && from[6].starts_with("no tax");
        settle_amounts(t, data, no_tax, sources);
    } catch (...) {
        // Only an exhausted memory gets here; the caller still gets a record.
        return InvoiceData{};
    }
    return data;
}

std::string InvoiceFieldExtractor::_normalize_text(std::string_view text) const {
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = to_utf8(to_u32(text));
        text = repaired;
    }
    // One pass over the bytes: a line's text is written as soon as it has a visible character,
    // so blank lines and whitespace at the line ends never reach the output.
    std::string out;
    out.reserve(text.size());
    bool line_has_text = false, newline_pending = false, space_pending = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        std::string_view bytes = text.substr(i, len);
        i += len;
        switch (cp) {
        case U'\uFF1A':
            bytes = ":";
            break;
        case U'\uFF08':
            bytes = "(";
            break;
        case U'\uFF09':
            bytes = ")";
            break;
        case U'\uFF0C':
            bytes = ",";
            break;
        case U'\u3002':
            bytes = ".";
            break;
        default:
            break;
        }
        if (cp == U'\n') {
            newline_pending = newline_pending || line_has_text;
            line_has_text = space_pending = false;
        } else if (is_white(cp)) {
            space_pending = line_has_text;
        } else {
            if (!line_has_text && newline_pending)
                out.push_back('\n');
            if (space_pending)
                out.push_back(' ');
            out.append(bytes);
            line_has_text = true;
            newline_pending = space_pending = false;
        }
    }
    return out;
}

std::string InvoiceFieldExtractor::_extract_invoice_number(std::string_view text,
                                                           std::string *source) const {
    static const Regex PATTERNS[] = {
        Regex(R"re(【发票号码】\s*(\d+))re"),
        Regex(R"re(发票号码[：:\s]*([0-9]{18,22}))re"),
        Regex(R"re(发票号码[：:\s]*([0-9]{12}))re"),
        Regex(R"re(发票号码[：:\s]*([0-9]{8,10}))re"),
        Regex(R"re(统一发票监\s+(\d+)\w*\s*国)re"),
        Regex(R"re(发票代码\s*:\s*([0-9]{8,12}))re"),
        Regex(R"re(\b(\d{20,21})\b)re"),
        Regex(R"re(\b(\d{12})\b)re"),
    };
    return first_accepted(
        PATTERNS, text, [](const Match &m) -> std::optional<std::string> { return m.group(1); },
        source);
}

std::string InvoiceFieldExtractor::_extract_invoice_code(std::string_view text) const {
    static const Regex PATTERN(R"re(发票代码[：:\s]*([0-9]{12}|[0-9]{10})(?![0-9]))re");
    const auto m = PATTERN.search(text);
    return m ? m->group(1) : std::string();
}

std::string InvoiceFieldExtractor::_extract_invoice_date(std::string_view text,
                                                         std::string *source) const {
    static const Regex PATTERNS[] = {
        Regex(R"re(【开票日期】\s*(\d{4}-\d{2}-\d{2}))re"),
        Regex(R"re(开票日期[：:\s]*(\d{4})\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日?)re"),
        Regex(R"re(开票日期[：:\s]*(\d{4}[年\-/]\d{1,2}[月\-/]\d{1,2}[日]?))re"),
        Regex(R"re(开票时间[：:\s]*(\d{4}[年\-/]\d{1,2}[月\-/]\d{1,2}[日]?))re"),
        Regex(R"re(开票日期[：:\s]*(\d{4})\s*年\s*(\d)\s*(\d)\s*月\s*(\d)\s*(\d)\s*日?)re"),
    };
    static const Regex FALLBACK(R"re((20[12]\d)\s+(\d{1,2})\s+(\d{1,2})\s)re");

    // The first pattern that matches settles the date; its group count says how to read it.
    for (const Regex &p : PATTERNS) {
        const auto m = find_first(p, text);
        if (!m)
            continue;
        note(source, "pattern " + std::to_string(&p - PATTERNS + 1) + " of 5: \"" +
                         std::string(m->view(0)) + "\"");
        if (m->group_count() == 5)
            return m->group(1) + "-" + two_digits(m->group(2) + m->group(3)) + "-" +
                   two_digits(m->group(4) + m->group(5));
        if (m->group_count() >= 3 && !m->view(2).empty() && !m->view(3).empty())
            return m->group(1) + "-" + two_digits(m->view(2)) + "-" + two_digits(m->view(3));
        return _normalize_date(m->view(1));
    }
    // Digits kept as captured: only the padding is added.
    if (const auto m = find_first(FALLBACK, text)) {
        note(source, "fallback pattern: \"" + std::string(m->view(0)) + "\"");
        return m->group(1) + "-" + zero_fill(m->group(2), 2) + "-" + zero_fill(m->group(3), 2);
    }
    return {};
}

std::string InvoiceFieldExtractor::_extract_buyer_name(std::string_view text, std::string *source,
                                                       std::string *printed) const {
    static const Regex PATTERNS[] = {
        Regex(R"re(【购买方】\s*([^\n【】]+))re"),
        Regex(
            R"re(购(?:方|货)?[^\x{4e00}-\x{9fa5}]*名[称]*[：:\s]*([\x{4e00}-\x{9fa5}\(\)（）、]+))re"),
        // A 名称 label after 买方 is skipped: 购买方名称:某某有限公司 names the buyer.
        Regex(R"re(买方(?:名称)?[：:\s]*([\x{4e00}-\x{9fa5}\(\)（）、]+))re"),
    };
    static const Regex COMPANY(R"re(公司|有限公司|股份有限公司)re");

    // Every buyer but a private person comes out as "<name>公司" with its legal form dropped;
    // `printed` receives the name as the invoice prints it.
    const auto folded = [printed](std::string_view found) -> std::optional<std::string> {
        const std::string name = strip(found);
        if (name == "个人") {
            if (printed)
                *printed = name;
            return name;
        }
        if (label_not_name(name))
            return std::nullopt;
        const std::string rest = COMPANY.replace_all(name, "");
        if (cp_length(rest) >= 2) {
            if (printed)
                *printed = name;
            return rest + "公司";
        }
        return std::nullopt;
    };
    // The 名称 box of the buyer's block, whatever the name's last word.
    if (const auto boxed = tagged(text, CELL_BUYER))
        if (auto name = folded(*boxed)) {
            note(source, from_cell(CELL_BUYER, *boxed));
            return *name;
        }
    // A page whose boxes were not found: its 名称 line.
    if (const auto line = tagged(text, LINE_BUYER))
        if (auto name = folded(*line)) {
            note(source, "名称 line: " + std::string(LINE_BUYER) + *line);
            return *name;
        }
    return first_accepted(
        PATTERNS, text, [&](const Match &m) { return folded(m.view(1)); }, source, 1, 3);
}

std::string InvoiceFieldExtractor::_extract_seller_name(std::string_view text,
                                                        std::string *source) const {
    static const Regex TAGGED(R"re(【销售方】\s*([^\n【】]+))re");
    static const Regex EDGE_COLONS(R"re(^[：:\s]+|[：:\s]+$)re");
    static const Regex BUSINESS_ENDING(
        R"re((公司|饭店|餐厅|餐饮店|酒店|宾馆|超市|商店|企业|中心|店|馆|社|部|所|院|站|厂)$)re");
    static const Labelled LABELLED{
        Regex(
            R"re(销(?:方|货)?[^\x{4e00}-\x{9fa5}]*名[称]*[：:\s]*([\x{4e00}-\x{9fa5}\(\)（）、a-zA-Z]+公司[^\n]*))re"),
        {"销"},
        MATCH_REACH};

    // The 名称 box of the seller's block: a shop, a person or a branch whatever its last word.
    if (const auto boxed = tagged(text, CELL_SELLER)) {
        const std::string name =
            EDGE_COLONS.replace_all(cut_before_contact_words(strip(*boxed)), "");
        if (cp_length(name) >= 2) {
            note(source, from_cell(CELL_SELLER, *boxed));
            return name;
        }
    }
    // A page whose boxes were not found: its seller's 名称 line.
    if (const auto line = tagged(text, LINE_SELLER)) {
        const std::string name = EDGE_COLONS.replace_all(strip(*line), "");
        if (cp_length(name) >= 2) {
            note(source, "名称 line: " + std::string(LINE_SELLER) + *line);
            return name;
        }
    }
    if (const auto m = find_first(TAGGED, text)) {
        const std::string name =
            EDGE_COLONS.replace_all(cut_before_contact_words(strip(m->view(1))), "");
        if (find_first(BUSINESS_ENDING, name)) {
            note(source, "pattern 1 of 2: \"" + std::string(m->view(0)) + "\"");
            return name;
        }
    }
    const auto m = find_first(LABELLED, text);
    if (!m)
        return {};
    note(source, "pattern 2 of 2: \"" + std::string(m->view(0)) + "\"");
    const std::string name = cut_before_contact_words(strip(m->view(1)));
    static constexpr std::string_view COMPANY = "公司";
    const std::size_t last = name.rfind(COMPANY);
    if (last != std::string::npos)
        return name.substr(0, last + COMPANY.size());
    return {};
}

std::string InvoiceFieldExtractor::_extract_total_amount(std::string_view text,
                                                         std::string *source) const {
    static const Labelled PATTERNS[] = {
        {Regex(R"re(【价税合计金额】\s*(-?[\d,]+\.?\d*))re"), {"【价税合计金额】"}, MATCH_REACH},
        {Regex(R"re(价税合计[^\d¥]*\([^)]+\)\s*¥?\s*(-?[\d,]+\.?\d*))re"),
         {"价税合计"},
         MATCH_REACH},
        {Regex(R"re(价税合计[^\d¥]*[）)]\s*¥?\s*(-?[\d,]+\.?\d*))re"), {"价税合计"}, MATCH_REACH},
        {Regex(R"re(价税合计[（(]?大?写[）)]?[^\d]*¥?\s*(-?[\d,]+\.?\d*))re"),
         {"价税合计"},
         MATCH_REACH},
        {Regex(R"re([小大二]写[）)]\s*¥?\s*(-?[\d,]+\.?\d*))re"),
         {"小写", "大写", "二写"},
         MATCH_REACH},
    };
    // A railway e-ticket prints no 价税合计: its fare, or on a refund ticket the refund fee, is
    // the total. The ￥ amount may come before or after its label in reading order.
    static const Labelled FARE[] = {
        {Regex(R"re((?:票价|退票费)[:\s]*[¥￥]\s*([\d,]+\.?\d*))re"),
         {"票价", "退票费"},
         MATCH_REACH},
        // Possessive: a long run of digits must not be tried again at every length.
        {Regex(R"re([¥￥]\s*+([\d,]++\.?+\d*+)\s*+(?:票价|退票费))re"), {"¥", "￥"}, MATCH_REACH},
    };
    // A total whose size lies outside (0, 10 000 000) is a misread (a zero cell, a run of
    // digits), not a total; the test reads the value after rounding, so 9999999.999 fails. A
    // red-letter invoice's total is negative.
    const auto in_range = [this](const Match &m) -> std::optional<std::string> {
        std::string cleaned = _clean_amount(m.view(1));
        const std::optional<double> value = parse_decimal(cleaned);
        if (value && std::fabs(*value) > 0 && std::fabs(*value) < 10000000)
            return cleaned;
        return std::nullopt;
    };
    std::string total = first_accepted(PATTERNS, text, in_range, source);
    if (total.empty() && text.find("铁路") != std::string_view::npos) {
        total = first_accepted(FARE, text, in_range, source);
        if (source && !total.empty())
            *source = "railway fare " + *source;
    }
    return total;
}

std::string InvoiceFieldExtractor::_extract_amount(std::string_view text,
                                                   std::string *source) const {
    // The printed 合计 cell first, then the 合计 line of the running text, then the column's
    // sum; the patterns last.
    if (const auto boxed = tagged(text, CELL_AMOUNT))
        if (std::string value = _clean_amount(*boxed); !value.empty()) {
            note(source, from_cell(CELL_AMOUNT, *boxed));
            return value;
        }
    if (const auto m = find_first(total_row_line(), text))
        if (std::string value = _clean_amount(m->view(1)); !value.empty()) {
            note(source, "合计 line: \"" + std::string(m->view(0)) + "\"");
            return value;
        }
    if (const auto summed = tagged(text, COLUMN_AMOUNT))
        if (std::string value = _clean_amount(*summed); !value.empty()) {
            note(source, "sum of the 金额 column: " + std::string(COLUMN_AMOUNT) + *summed);
            return value;
        }
    static const Regex PATTERNS[] = {
        Regex(R"re(合\s*计[¥￥\s]*(-?[\d,]+\.?\d*))re"),
        Regex(R"re(金额[：:\s]*[¥￥]?\s*(-?[\d,]+\.?\d*))re"),
    };
    // The first match settles the field, even when it cleans to nothing.
    return first_accepted(
        PATTERNS, text,
        [this](const Match &m) -> std::optional<std::string> { return _clean_amount(m.view(1)); },
        source);
}

std::string InvoiceFieldExtractor::_extract_tax_amount(std::string_view text,
                                                       std::string *source) const {
    // As the amount; *** or 免税 where the tax is printed means no tax: empty, not 0.00.
    const auto none = [&](std::string what) {
        note(source, "no tax: " + what);
        return std::string();
    };
    if (const auto boxed = tagged(text, CELL_TAX)) {
        if (is_no_tax(*boxed))
            return none(from_cell(CELL_TAX, *boxed));
        if (std::string value = _clean_amount(*boxed); !value.empty()) {
            note(source, from_cell(CELL_TAX, *boxed));
            return value;
        }
    }
    if (const auto m = find_first(total_row_line(), text)) {
        if (m->has(3))
            return none("合计 line: \"" + std::string(m->view(0)) + "\"");
        if (std::string value = _clean_amount(m->view(2)); !value.empty()) {
            note(source, "合计 line: \"" + std::string(m->view(0)) + "\"");
            return value;
        }
    }
    if (const auto summed = tagged(text, COLUMN_TAX)) {
        if (is_no_tax(*summed))
            return none("the 税额 column: " + std::string(COLUMN_TAX) + *summed);
        if (std::string value = _clean_amount(*summed); !value.empty()) {
            note(source, "sum of the 税额 column: " + std::string(COLUMN_TAX) + *summed);
            return value;
        }
    }
    static const Regex PATTERNS[] = {
        Regex(R"re(税\s*额[¥\s]*(-?[\d,]+\.?\d*))re"),
        Regex(R"re(税额[：:\s]*¥?\s*(-?[\d,]+\.?\d*))re"),
    };
    return first_accepted(
        PATTERNS, text,
        [this](const Match &m) -> std::optional<std::string> { return _clean_amount(m.view(1)); },
        source);
}

std::string InvoiceFieldExtractor::_extract_issuer(std::string_view text,
                                                   std::string *source) const {
    // Payee and reviewer stand in when no issuer is printed.
    static const Regex PATTERNS[] = {
        Regex(R"re(【开票人】\s*([^\s\n]+))re"),
        Regex(R"re(开\s*票\s*人[：:\s]*([^\s\n]{1,15}))re"),
        Regex(R"re(收款人[：:\s]*([^\s\n]{2,10}))re"),
        Regex(R"re(复核人[：:\s]*([^\s\n]{2,10}))re"),
    };
    return first_accepted(
        PATTERNS, text,
        [](const Match &m) -> std::optional<std::string> { return strip(m.view(1)); }, source);
}

std::string InvoiceFieldExtractor::_extract_remark(std::string_view text,
                                                   std::string *source) const {
    if (const auto boxed = tagged(text, CELL_REMARK)) {
        note(source, from_cell(CELL_REMARK, *boxed));
        return strip(*boxed);
    }
    static const Regex REMARK(R"re(备\s*注\s*([^\n]{0,100}))re");
    static const Regex WHITESPACE(R"re(\s+)re");
    // Another label is never the remark: an empty 备注 box followed by the 开票人 line, or the
    // label after a remark on the same line, ends it.
    static const Regex NEXT_LABEL(
        R"re((?:^|\s)(?:开\s*票\s*人|收\s*款\s*人|复\s*核\s*人?|销\s*售\s*方)\s*[:：(（])re");
    const auto m = find_first(REMARK, text);
    if (!m)
        return {};
    std::string remark = std::string(m->view(1));
    if (const auto label = find_first(NEXT_LABEL, remark))
        remark.resize(label->start());
    note(source, "pattern 1 of 1: \"" + std::string(m->view(0)) + "\"");
    // Nor is a party block's line, or the 密码区's cipher, that a text without its boxes puts
    // after the label.
    static const Regex BLOCK_LINE(
        R"re(^(?:名\s*称|纳税人识别号|统一社会信用代码|地\s*址|电\s*话|开户行及账号)\s*[:：])re");
    static const Regex CIPHER(R"re(^(?=(?:[^<>*+/]*[<>*+/]){3})[0-9<>+\-*/]{20,}$)re");
    remark = strip(remark);
    if (find_first(BLOCK_LINE, remark) || find_first(CIPHER, remark)) {
        note(source,
             "pattern 1 of 1 gave another block's line: \"" + std::string(m->view(0)) + "\"");
        return {};
    }
    return WHITESPACE.replace_all(remark, " ");
}

std::string InvoiceFieldExtractor::_normalize_date(std::string_view date_str) const {
    if (date_str.empty())
        return {};
    // Only digits and dashes are kept, 年 and 月 becoming dashes and 日 vanishing.
    std::string kept;
    std::u32string part;
    std::vector<std::u32string> parts(1);
    for (char32_t cp : to_u32(date_str)) {
        if (cp == U'年' || cp == U'月')
            cp = U'-';
        if (cp == U'-') {
            kept.push_back('-');
            parts.emplace_back();
        } else if (digit_value(cp) >= 0) {
            append_utf8(kept, cp);
            parts.back().push_back(cp);
        }
    }
    if (parts.size() >= 3) {
        const std::string year = to_utf8(std::u32string_view(parts[0]).substr(0, 4));
        const std::string month = digits_value(to_utf8(parts[1]));
        const std::string day = digits_value(to_utf8(parts[2]));
        if (!year.empty() && !month.empty() && !day.empty())
            return year + "-" + zero_fill(month, 2) + "-" + zero_fill(day, 2);
    }
    return kept;
}

std::string InvoiceFieldExtractor::_clean_amount(std::string_view amount) const {
    if (amount.empty())
        return {};
    std::string kept;
    bool has_digit = false, negative = false;
    int dots = 0;
    for (char32_t cp : to_u32(amount)) {
        if (!has_digit && dots == 0 && (cp == U'-' || cp == U'－' || cp == U'−')) {
            negative = true;
        } else if (cp == U'.') {
            ++dots;
            kept.push_back('.');
        } else if (digit_value(cp) >= 0) {
            has_digit = true;
            append_utf8(kept, cp);
        }
    }
    if (!has_digit || dots > 1)
        return {};
    const std::optional<double> value = parse_decimal(kept);
    // A run of digits beyond the double range is no amount that can be written.
    if (!value || !std::isfinite(*value))
        return {};
    return format_amount(negative && *value != 0 ? -*value : *value);
}

void InvoiceFieldExtractor::_clean_data(InvoiceData &data) const {
    // `spaced`: a run of white space becomes one space rather than nothing, so that a remark
    // keeps its words apart (2026-02-08 06:24:10, not 2026-02-0806:24:10).
    const auto clean = [](std::string &value, bool spaced = false) {
        if (value.empty())
            return;
        std::u32string cps;
        for (char32_t cp : to_u32(value))
            if (!is_white(cp))
                cps.push_back(cp);
            else if (spaced && !cps.empty() && cps.back() != U' ')
                cps.push_back(U' ');
        const auto edge = [](char32_t cp) { return cp == U':' || cp == U'：' || cp == U' '; };
        std::size_t b = 0, e = cps.size();
        while (b < e && edge(cps[b]))
            ++b;
        while (e > b && edge(cps[e - 1]))
            --e;
        cps = cps.substr(b, e - b);
        if (spaced) {
            // A space beside a lone character spaces out wide print (2024 年 0 1 月): only a
            // space between two words stays.
            std::u32string joined;
            std::size_t word_start = 0;
            for (std::size_t i = 0; i <= cps.size(); ++i) {
                if (i < cps.size() && cps[i] != U' ')
                    continue;
                const std::u32string_view word(cps.data() + word_start, i - word_start);
                const std::size_t next_end = std::min(cps.find(U' ', i + 1), cps.size());
                joined += word;
                if (i < cps.size() && word.size() >= 2 && next_end - (i + 1) >= 2)
                    joined += U' ';
                word_start = i + 1;
            }
            cps = std::move(joined);
        }
        value = to_utf8(cps);
    };
    clean(data.seller_name);
    clean(data.buyer_name);
    clean(data.buyer_name_printed);
    clean(data.invoice_number);
    clean(data.issuer);
    clean(data.remark, true);
}

} // namespace invoice_parser

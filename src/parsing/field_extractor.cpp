#include "field_extractor.h"

#include "regex_pattern.h"
#include "text_util.h"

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

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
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
template <typename Pattern, std::size_t N, typename Candidate>
std::string first_accepted(const Pattern (&patterns)[N], std::string_view text,
                           Candidate &&candidate) {
    for (const Pattern &p : patterns) {
        const auto m = find_first(p, text);
        if (!m)
            continue;
        if (std::optional<std::string> value = candidate(*m))
            return *value;
    }
    return {};
}

} // namespace

InvoiceData InvoiceFieldExtractor::extract(std::string_view text) const {
    InvoiceData data;
    if (text.empty())
        return data;
    try {
        const std::string t = _normalize_text(text);
        data.invoice_number = _extract_invoice_number(t);
        data.invoice_date = _extract_invoice_date(t);
        data.buyer_name = _extract_buyer_name(t);
        data.seller_name = _extract_seller_name(t);
        data.total_amount = _extract_total_amount(t);
        data.amount = _extract_amount(t);
        data.tax_amount = _extract_tax_amount(t);
        data.issuer = _extract_issuer(t);
        data.remark = _extract_remark(t);
        _clean_data(data);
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

std::string InvoiceFieldExtractor::_extract_invoice_number(std::string_view text) const {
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
    return first_accepted(PATTERNS, text,
                          [](const Match &m) -> std::optional<std::string> { return m.group(1); });
}

std::string InvoiceFieldExtractor::_extract_invoice_date(std::string_view text) const {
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
        if (m->group_count() == 5)
            return m->group(1) + "-" + two_digits(m->group(2) + m->group(3)) + "-" +
                   two_digits(m->group(4) + m->group(5));
        if (m->group_count() >= 3 && !m->view(2).empty() && !m->view(3).empty())
            return m->group(1) + "-" + two_digits(m->view(2)) + "-" + two_digits(m->view(3));
        return _normalize_date(m->view(1));
    }
    // Digits kept as captured: only the padding is added.
    if (const auto m = find_first(FALLBACK, text))
        return m->group(1) + "-" + zero_fill(m->group(2), 2) + "-" + zero_fill(m->group(3), 2);
    return {};
}

std::string InvoiceFieldExtractor::_extract_buyer_name(std::string_view text) const {
    static const Regex PATTERNS[] = {
        Regex(R"re(【购买方】\s*([^\n【】]+))re"),
        Regex(
            R"re(购(?:方|货)?[^\x{4e00}-\x{9fa5}]*名[称]*[：:\s]*([\x{4e00}-\x{9fa5}\(\)（）、]+))re"),
        // A 名称 label after 买方 is skipped: 购买方名称:某某有限公司 names the buyer.
        Regex(R"re(买方(?:名称)?[：:\s]*([\x{4e00}-\x{9fa5}\(\)（）、]+))re"),
    };
    static const Regex COMPANY(R"re(公司|有限公司|股份有限公司)re");

    // Every buyer but a private person comes out as "<name>公司" with its legal form dropped.
    return first_accepted(PATTERNS, text, [](const Match &m) -> std::optional<std::string> {
        const std::string name = strip(m.view(1));
        if (name == "个人")
            return name;
        const std::string rest = COMPANY.replace_all(name, "");
        if (cp_length(rest) >= 2)
            return rest + "公司";
        return std::nullopt;
    });
}

std::string InvoiceFieldExtractor::_extract_seller_name(std::string_view text) const {
    static const Regex TAGGED(R"re(【销售方】\s*([^\n【】]+))re");
    static const Regex EDGE_COLONS(R"re(^[：:\s]+|[：:\s]+$)re");
    static const Regex BUSINESS_ENDING(
        R"re((公司|饭店|餐厅|餐饮店|酒店|宾馆|超市|商店|企业|中心|店|馆|社|部|所|院|站|厂)$)re");
    static const Labelled LABELLED{
        Regex(
            R"re(销(?:方|货)?[^\x{4e00}-\x{9fa5}]*名[称]*[：:\s]*([\x{4e00}-\x{9fa5}\(\)（）、a-zA-Z]+公司[^\n]*))re"),
        {"销"},
        MATCH_REACH};

    if (const auto m = find_first(TAGGED, text)) {
        const std::string name =
            EDGE_COLONS.replace_all(cut_before_contact_words(strip(m->view(1))), "");
        if (find_first(BUSINESS_ENDING, name))
            return name;
    }
    const auto m = find_first(LABELLED, text);
    if (!m)
        return {};
    const std::string name = cut_before_contact_words(strip(m->view(1)));
    static constexpr std::string_view COMPANY = "公司";
    if (ends_with(name, COMPANY))
        return name;
    const std::size_t last = name.rfind(COMPANY);
    if (last != std::string::npos)
        return name.substr(0, last + COMPANY.size());
    return {};
}

std::string InvoiceFieldExtractor::_extract_total_amount(std::string_view text) const {
    static const Labelled PATTERNS[] = {
        {Regex(R"re(【价税合计金额】\s*([\d,]+\.?\d*))re"), {"【价税合计金额】"}, MATCH_REACH},
        {Regex(R"re(价税合计[^\d¥]*\([^)]+\)\s*¥?\s*([\d,]+\.?\d*))re"), {"价税合计"}, MATCH_REACH},
        {Regex(R"re(价税合计[^\d¥]*[）)]\s*¥?\s*([\d,]+\.?\d*))re"), {"价税合计"}, MATCH_REACH},
        {Regex(R"re(价税合计[（(]?大?写[）)]?[^\d]*¥?\s*([\d,]+\.?\d*))re"),
         {"价税合计"},
         MATCH_REACH},
        {Regex(R"re([小大二]写[）)]\s*¥?\s*([\d,]+\.?\d*))re"),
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
    // A total outside (0, 10 000 000) is a misread (a zero cell, a run of digits), not a total;
    // the test reads the value after rounding, so 9999999.999 fails.
    const auto in_range = [this](const Match &m) -> std::optional<std::string> {
        std::string cleaned = _clean_amount(m.view(1));
        const std::optional<double> value = parse_decimal(cleaned);
        if (value && *value > 0 && *value < 10000000)
            return cleaned;
        return std::nullopt;
    };
    std::string total = first_accepted(PATTERNS, text, in_range);
    if (total.empty() && text.find("铁路") != std::string_view::npos)
        total = first_accepted(FARE, text, in_range);
    return total;
}

std::string InvoiceFieldExtractor::_extract_amount(std::string_view text) const {
    static const Regex PATTERNS[] = {
        Regex(R"re(合\s*计[¥\s]*([\d,]+\.?\d*))re"),
        Regex(R"re(金额[：:\s]*¥?\s*([\d,]+\.?\d*))re"),
    };
    // The first match settles the field, even when it cleans to nothing.
    return first_accepted(PATTERNS, text, [this](const Match &m) -> std::optional<std::string> {
        return _clean_amount(m.view(1));
    });
}

std::string InvoiceFieldExtractor::_extract_tax_amount(std::string_view text) const {
    static const Regex PATTERNS[] = {
        Regex(R"re(税\s*额[¥\s]*([\d,]+\.?\d*))re"),
        Regex(R"re(税额[：:\s]*¥?\s*([\d,]+\.?\d*))re"),
    };
    return first_accepted(PATTERNS, text, [this](const Match &m) -> std::optional<std::string> {
        return _clean_amount(m.view(1));
    });
}

std::string InvoiceFieldExtractor::_extract_issuer(std::string_view text) const {
    // Payee and reviewer stand in when no issuer is printed.
    static const Regex PATTERNS[] = {
        Regex(R"re(【开票人】\s*([^\s\n]+))re"),
        Regex(R"re(开\s*票\s*人[：:\s]*([^\s\n]{1,15}))re"),
        Regex(R"re(收款人[：:\s]*([^\s\n]{2,10}))re"),
        Regex(R"re(复核人[：:\s]*([^\s\n]{2,10}))re"),
    };
    return first_accepted(PATTERNS, text, [](const Match &m) -> std::optional<std::string> {
        return strip(m.view(1));
    });
}

std::string InvoiceFieldExtractor::_extract_remark(std::string_view text) const {
    static const Regex REMARK(R"re(备\s*注\s*([^\n]{0,100}))re");
    static const Regex WHITESPACE(R"re(\s+)re");
    const auto m = find_first(REMARK, text);
    if (!m)
        return {};
    return WHITESPACE.replace_all(strip(m->view(1)), " ");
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
    bool has_digit = false;
    int dots = 0;
    for (char32_t cp : to_u32(amount)) {
        if (cp == U'.') {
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
    return format_amount(*value);
}

void InvoiceFieldExtractor::_clean_data(InvoiceData &data) const {
    const auto clean = [](std::string &value) {
        if (value.empty())
            return;
        std::u32string cps;
        for (char32_t cp : to_u32(value))
            if (!is_white(cp))
                cps.push_back(cp);
        const auto edge = [](char32_t cp) { return cp == U':' || cp == U'：' || cp == U' '; };
        std::size_t b = 0, e = cps.size();
        while (b < e && edge(cps[b]))
            ++b;
        while (e > b && edge(cps[e - 1]))
            --e;
        value = to_utf8(std::u32string_view(cps).substr(b, e - b));
    };
    clean(data.seller_name);
    clean(data.buyer_name);
    clean(data.invoice_number);
    clean(data.issuer);
    clean(data.remark);
}

} // namespace invoice_parser

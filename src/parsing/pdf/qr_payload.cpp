/*
 * Turns the text of a QR code into a QrPayload or rejects it as a whole. The text is trimmed,
 * bounded in length and character set, and split at commas; the required fields are then checked
 * before any is stored, so a caller never gets a half-filled record. Until that copy the fields
 * are views into the caller's text.
 */
#include "qr_payload.h"

#include <algorithm>
#include <vector>

namespace invoice_parser {
namespace {

// A record is a line of a hundred-odd characters; anything much longer is something else.
constexpr std::size_t MAX_PAYLOAD = 512;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
    // True for an empty view, which lets an empty invoice code pass; callers that need digits
    // check the size as well.
    return std::all_of(s.begin(), s.end(), is_digit);
}

bool printable_ascii(std::string_view s) {
    // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
    // 0x7e).
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Has no overflow check: the callers pass at most four characters, already known to be digits.
int number_of(std::string_view digits) {
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// "20171006" or "2017-10-06" as "2017-10-06"; empty when neither form or no calendar day.
std::string read_date(std::string_view s) {
    std::string_view y, m, d;
    if (s.size() == 8 && all_digits(s)) {
        y = s.substr(0, 4), m = s.substr(4, 2), d = s.substr(6, 2);
    } else if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
        y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
        if (!all_digits(y) || !all_digits(m) || !all_digits(d))
            return {};
    } else {
        return {};
    }
    const int year = number_of(y), month = number_of(m), day = number_of(d);
    // February is given 29 days here; the leap test below then refuses the 29th in common years,
    // so 2000-02-29 passes and 1900-02-29 does not.
    static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > DAYS[month - 1])
        return {};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap)
        return {};
    return std::string(y) + "-" + std::string(m) + "-" + std::string(d);
}

// "759", "742.9" or "-742.93" with two decimals; nullopt when no such amount. Written out from
// the digits themselves, so no binary rounding can touch it.
std::optional<std::string> read_amount(std::string_view s) {
    // An empty amount is valid and stays empty, unlike a malformed one, so the record is still
    // accepted.
    if (s.empty())
        return std::string();
    std::string sign;
    if (s.front() == '-') {
        sign = "-";
        s.remove_prefix(1);
    }
    const std::size_t dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    // A dot needs digits on both sides: "5" passes, while "5." and ".5" are refused.
    if (whole.empty() || whole.size() > 15 || !all_digits(whole) || fraction.size() > 2 ||
        !all_digits(fraction) || (dot != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    // Keeps the last digit, so "000" becomes "0" and "007.5" ends up as "7.50".
    while (whole.size() > 1 && whole.front() == '0')
        whole.remove_prefix(1);
    std::string out = sign + std::string(whole) + "." + std::string(fraction);
    // Pads to two decimals: "759." gains "00" and "742.9" gains one zero.
    out.append(2 - fraction.size(), '0');
    if (out == "-0.00")
        out = "0.00";
    return out;
}

// The fields between commas, spaces around each removed: some issuers write an empty 发票代码 or
// 校验码 as one space.
std::vector<std::string_view> split_fields(std::string_view s) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = s.find(',');
        std::string_view field = s.substr(0, comma);
        while (!field.empty() && field.front() == ' ')
            field.remove_prefix(1);
        while (!field.empty() && field.back() == ' ')
            field.remove_suffix(1);
        fields.push_back(field);
        // Must come before the step past the comma: npos + 1 wraps to 0, and the loop would never
        // end. The field is already stored, so a trailing comma yields a final empty field.
        if (comma == std::string_view::npos)
            return fields;
        s.remove_prefix(comma + 1);
    }
}

} // namespace

bool qr_amount_is_total(std::string_view type) {
    return type == "31" || type == "32" || type == "51";
}

std::optional<QrPayload> parse_qr_payload(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (text.empty() || text.size() > MAX_PAYLOAD || !printable_ascii(text))
        return std::nullopt;
    const std::vector<std::string_view> f = split_fields(text);
    // Version to date are required; 校验码 and the check value may be missing at the end.
    if (f.size() < 6 || f.size() > 12)
        return std::nullopt;
    const auto two_digits = [](std::string_view s) { return s.size() == 2 && all_digits(s); };
    if (!two_digits(f[0]) || !two_digits(f[1]) || f[2].size() > 12 || !all_digits(f[2]) ||
        f[3].size() < 8 || f[3].size() > 20 || !all_digits(f[3]))
        return std::nullopt;
    const std::optional<std::string> amount = read_amount(f[4]);
    std::string date = read_date(f[5]);
    if (!amount || date.empty())
        return std::nullopt;

    QrPayload p;
    p.version = f[0];
    p.type = f[1];
    p.invoice_code = f[2];
    p.invoice_number = f[3];
    (qr_amount_is_total(p.type) ? p.total_amount : p.amount) = *amount;
    p.invoice_date = std::move(date);
    // Fields past the eighth are tolerated but survive only in raw.
    if (f.size() > 6)
        p.check_code = f[6];
    if (f.size() > 7)
        p.check_value = f[7];
    p.raw = text;
    return p;
}

} // namespace invoice_parser

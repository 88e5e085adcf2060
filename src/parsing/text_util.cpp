/*
 * Converts between UTF-8 and code points, and builds the whitespace, digit and amount helpers on
 * top. Decoding goes through `decode_one`, whose zero return marks a malformed byte; its callers
 * differ in what they do then: `to_u32` substitutes U+FFFD, `ascii_digits` copies the byte, and
 * `is_valid_utf8` gives up. Amounts pass through `ascii_digits` before parsing, so full-width and
 * other Unicode digits count as figures. The functions share only a constant table and keep no
 * state.
 */
#include "text_util.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace invoice_parser {
namespace {

// The zero of every run of ten Unicode decimal digits (Unicode 14).
constexpr std::array<char32_t, 66> DIGIT_ZEROS = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,
    0xC66,   0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

// Decodes one sequence at text[i]; returns its length, or 0 when malformed.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t &cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len;
    // The smallest code point that needs this length, checked at the end to refuse overlong forms.
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; without this test the loop would
    // read past the view.
    if (i + len > text.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E5 B0 8F goes 0x5, 0x170, 0x5C0F, which is 小.
        cp = (cp << 6) | (b & 0x3F);
    }
    // C0 AF would decode to 0x2F, below the minimum 0x80, and is refused; so are surrogates and
    // values above the Unicode range.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

std::u32string to_u32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        const std::size_t n = decode_one(text, i, cp);
        if (n == 0) {
            out.push_back(0xFFFD);
            // Stepping a single byte keeps a valid character that follows a broken sequence; a
            // sequence cut short after two bytes therefore gives two U+FFFD.
            ++i;
        } else {
            out.push_back(cp);
            i += n;
        }
    }
    return out;
}

// The code point is not checked: a surrogate would be written as three bytes that `decode_one`
// refuses. 年 (U+5E74) becomes E5 B9 B4.
void append_utf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text)
        append_utf8(out, cp);
    return out;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        const std::size_t n = decode_one(text, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Counts the bytes that are not continuation bytes, without validating: 年1 has four bytes and
// length 2.
std::size_t cp_length(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Cuts just before the lead byte of character n + 1, so no character is split; a text of n
// characters or fewer comes back whole.
std::string cp_prefix(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == n)
                return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

bool is_space(char32_t cp) {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string strip(std::string_view text) {
    const std::u32string cps = to_u32(text);
    std::size_t b = 0, e = cps.size();
    while (b < e && is_space(cps[b]))
        ++b;
    while (e > b && is_space(cps[e - 1]))
        --e;
    // Valid text with nothing to trim is returned as it stands. Otherwise the result is encoded
    // anew, so malformed bytes come out as U+FFFD even when no whitespace was removed.
    if (b == 0 && e == cps.size() && is_valid_utf8(text))
        return std::string(text);
    return to_utf8(std::u32string_view(cps).substr(b, e - b));
}

int digit_value(char32_t cp) {
    if (cp >= U'0' && cp <= U'9')
        return static_cast<int>(cp - U'0');
    if (cp < 0x660)
        return -1;
    // The entry before the first zero above `cp` is the nearest zero at or below it, which
    // requires the table to stay sorted. U+FF15 finds 0xFF10 and gives 5; U+FF1A lies ten above it
    // and gives -1.
    auto it = std::upper_bound(DIGIT_ZEROS.begin(), DIGIT_ZEROS.end(), cp);
    if (it == DIGIT_ZEROS.begin())
        return -1;
    --it;
    return cp - *it < 10 ? static_cast<int>(cp - *it) : -1;
}

std::string ascii_digits(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = decode_one(text, i, cp);
        if (n == 0) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        const int d = cp < 0x80 ? -1 : digit_value(cp);
        if (d >= 0)
            out.push_back(static_cast<char>('0' + d));
        else
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

// Takes an optional sign, digits and at most one point; spaces, thousands separators and empty
// text give nullopt.
std::optional<double> parse_decimal(std::string_view text) {
    const std::string ascii = ascii_digits(text);
    std::string_view s = ascii;
    if (s.empty())
        return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        // The sign is removed by hand because from_chars accepts no plus; a second sign then fails
        // the character test below.
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars would also take "inf", "nan" and exponents; a plain decimal is all we read.
    if (s.empty() || s.find_first_not_of("0123456789.") != std::string_view::npos ||
        std::count(s.begin(), s.end(), '.') > 1 || s == ".")
        return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ptr != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too small for a double reads as zero, too large as infinity.
        const std::string_view whole = s.substr(0, s.find('.'));
        value = whole.find_first_not_of('0') == std::string_view::npos ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

// Rounds the stored binary value, so 2.675, held slightly below that, prints as 2.67. The largest
// double needs 309 digits before the point, which fits the buffer.
std::string format_amount(double value) {
    std::array<char, 400> buf{};
    const auto [ptr, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 2);
    if (ec != std::errc())
        return {};
    return std::string(buf.data(), ptr);
}

// Closes up figures printed one character per word: "1 2 3 . 4 5" becomes "123.45". Text without a
// space is copied byte for byte; otherwise malformed bytes turn into U+FFFD.
std::string join_spaced_digits(std::string_view text) {
    if (text.find(' ') == std::string_view::npos)
        return std::string(text);
    const std::u32string s = to_u32(text);
    // A line feed bounds a word, but the loop below steps over a space alone, so a run never joins
    // two lines.
    const auto apart = [&](std::size_t p) { return s[p] == U' ' || s[p] == U'\n'; };
    // A one-character word that is a digit or a point.
    const auto single = [&](std::size_t p) {
        return p < s.size() && (digit_value(s[p]) >= 0 || s[p] == U'.') &&
               (p == 0 || apart(p - 1)) && (p + 1 == s.size() || apart(p + 1));
    };
    const auto figure = [&](std::size_t p) { return digit_value(s[p]) >= 0 || s[p] == U'.'; };
    // The run's first figure may end a word that is no figure (发票号码:2 4 3 3 ...).
    const auto starts = [&](std::size_t p) {
        // The 2 in ":2 4 3" may start a run, but the 2 in "12 4 3" may not, as it belongs to a
        // longer figure.
        return single(p) || (p > 0 && figure(p) && !apart(p - 1) && !figure(p - 1) &&
                             p + 1 < s.size() && apart(p + 1));
    };
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t end = i; // the run's last word
        int points = s[i] == U'.' ? 1 : 0, decimals = 0, words = 1;
        // A run ends after two decimals or before a second point, so that a neighbouring figure
        // stays apart: "1 . 2 5 3" gives "1.25 3".
        if (starts(i))
            while (end + 2 < s.size() && s[end + 1] == U' ' && single(end + 2) && decimals < 2) {
                const bool point = s[end + 2] == U'.';
                if (point && points > 0)
                    break;
                points += point ? 1 : 0;
                decimals += !point && points > 0 ? 1 : 0;
                end += 2;
                ++words;
            }
        // Two single figures side by side, as in "1 2", may be separate values and keep their
        // space.
        if (words >= 3) {
            // Words in a run are one character wide with one space between, so every second
            // position holds a figure.
            for (std::size_t k = i; k <= end; k += 2)
                out.push_back(s[k]);
            i = end + 1;
            continue;
        }
        out.push_back(s[i]);
        ++i;
    }
    return to_utf8(out);
}

} // namespace invoice_parser

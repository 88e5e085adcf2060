#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text helpers that count and cut in code points, as every length and cut of the system does.
namespace invoice_parser {

// Decodes UTF-8; a malformed sequence gives U+FFFD for each bad byte.
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view text);
void append_utf8(std::string &out, char32_t cp);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view text);

std::size_t cp_length(std::string_view text);
// The first n code points.
std::string cp_prefix(std::string_view text, std::size_t n);

// Whitespace as the patterns' \s sees it: Unicode separators, next line (U+0085) and the
// ASCII controls tab, line feed, vertical tab, form feed and carriage return.
bool is_space(char32_t cp);
std::string strip(std::string_view text);

// Decimal value of a Unicode decimal digit (category Nd), or -1.
int digit_value(char32_t cp);
// Every Unicode decimal digit replaced by its ASCII digit; everything else kept.
std::string ascii_digits(std::string_view text);

// A figure printed one glyph at a time on a wide pitch comes apart into one-character words
// ("1 2 3 4 5 6 7 8", "¥ 1 0 6 . 0 0"): runs of at least three such words, each a decimal
// digit or a point (the first may end a label's word, 号码:2 4 3 3), are joined again, a run
// ending after the second decimal of an amount.
// Shorter runs stay as they are (the date 2023 1 5).
std::string join_spaced_digits(std::string_view text);

// Reads a decimal number (Unicode digits allowed, optional sign, optional fraction) into the
// nearest double; nullopt when the text is not such a number.
std::optional<double> parse_decimal(std::string_view text);
// Two decimals, correctly rounded from the exact binary value (ties to even).
std::string format_amount(double value);

} // namespace invoice_parser

#pragma once

#include <optional>
#include <string_view>

namespace invoice_parser::pdf {

// The ideograph that a Kangxi radical (U+2F00-U+2FD5) or CJK radical supplement character stands
// for, by its compatibility decomposition; every other character unchanged. Some issuing systems
// map their label glyphs to these look-alikes, which no pattern matches.
char32_t mend_radical(char32_t cp);

// The character that a glyph name of the form uniXXXX or uXXXX..uXXXXXX names (a suffix after a
// period ignored), if any.
std::optional<char32_t> unicode_from_glyph_name(std::string_view name);

} // namespace invoice_parser::pdf

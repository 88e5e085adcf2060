/*
 * Runs mend_radical and unicode_from_glyph_name over tables of input and expected result, one test
 * for each, with no state shared between the two.
 */
#include "pdf/glyph_unicode.h"

#include <gtest/gtest.h>

namespace {

using invoice_parser::pdf::mend_radical;
using invoice_parser::pdf::unicode_from_glyph_name;

TEST(GlyphUnicode, RadicalsBecomeTheirIdeographs) {
    const std::pair<char32_t, char32_t> cases[] = {
        {0x2F26, U'子'},
        {0x2F24, U'大'},
        {0x2FA6, U'金'},
        {0x2F00, U'一'},
        {0x2F08, U'人'},
        {0x2F45, U'方'},
        {0x2FD5, 0x9FA0},
        {0x2E9F, U'母'},
        {0x2EF3, 0x9F9F},
        // Unchanged: radicals without a decomposition, ideographs, full-width forms.
        {0x2E80, 0x2E80},
        {0x2EA0, 0x2EA0},
        {0x2FD6, 0x2FD6},
        {U'子', U'子'},
        {0xFF11, 0xFF11},
        {0xFF21, 0xFF21},
        {'A', 'A'}};
    // The cast to unsigned makes a failure print the input as a hex number, 2f26 for the first
    // row.
    for (auto [in, out] : cases)
        EXPECT_EQ(mend_radical(in), out) << std::hex << static_cast<unsigned>(in);
}

TEST(GlyphUnicode, NamesOfTheUniAndUForms) {
    // The rows expect hex digits in either case and a suffix after a dot to be ignored. A
    // surrogate (D800), a value above 10FFFF, too few digits or a trailing letter must give
    // nullopt.
    const std::pair<const char *, std::optional<char32_t>> cases[] = {
        {"uni4E2D", U'中'},         {"uni4e2d", U'中'},        {"uni4E2D.alt", U'中'},
        {"u4E2D", U'中'},           {"u1F600", 0x1F600},       {"u10FFFF", 0x10FFFF},
        {"u110000", std::nullopt},  {"uniD800", std::nullopt}, {"uni4E2", std::nullopt},
        {"uni4E2DX", std::nullopt}, {"u12", std::nullopt},     {"A", std::nullopt},
        {"g123", std::nullopt},     {"", std::nullopt},        {"uniZZZZ", std::nullopt}};
    for (auto [name, cp] : cases)
        EXPECT_EQ(unicode_from_glyph_name(name), cp) << name;
}

} // namespace

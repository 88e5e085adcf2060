/*
 * Pins down the text helpers and the regex wrapper by input and expected output, with no files or
 * fixtures. The helpers work on UTF-8 text but count, strip and convert by code point, so the
 * inputs mix ASCII, CJK, full-width digits and characters outside the BMP. The Regex cases fix
 * what patterns may rely on: Unicode classes, Python's treatment of anchors and empty matches, and
 * an exception in place of unbounded backtracking.
 */
#include "regex_pattern.h"
#include "text_util.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace invoice_parser;

TEST(TextUtil, CodePointsOutsideTheBasicPlane) {
    const std::string text = "a😀票b"; // U+1F600 takes four bytes, 票 three
    EXPECT_EQ(cp_length(text), 4u);
    EXPECT_EQ(cp_prefix(text, 2), "a😀");
    EXPECT_EQ(cp_prefix(text, 10), text);
    EXPECT_EQ(to_utf8(to_u32(text)), text);
    EXPECT_EQ(to_u32("\xff"), std::u32string(1, 0xFFFD));
    // ED A0 80 has the shape of a three-byte sequence but decodes to U+D800, which UTF-8 forbids.
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80")); // a surrogate
}

TEST(TextUtil, StripUsesUnicodeWhitespace) {
    EXPECT_EQ(strip("\u3000\u00a0 \t\r\n票\u3000x \n"), "票\u3000x");
    EXPECT_EQ(strip("\u3000"), "");
    EXPECT_EQ(strip("\u200b票"), "\u200b票"); // a zero-width space is not whitespace
}

TEST(TextUtil, DigitsOfAnyScript) {
    EXPECT_EQ(ascii_digits("２０２３年"), "2023年");
    EXPECT_EQ(ascii_digits("٣.٥"), "3.5"); // Arabic-Indic
    EXPECT_EQ(ascii_digits("𝟏𝟐"), "12");   // mathematical bold, outside the BMP
    EXPECT_EQ(ascii_digits("①²"), "①²");   // numbers, but not decimal digits
    EXPECT_EQ(digit_value(U'９'), 9);
    EXPECT_EQ(digit_value(U'a'), -1);
}

// Figures printed glyph by glyph on a wide pitch come back whole; other short words stay.
TEST(TextUtil, FiguresPrintedApartAreJoined) {
    struct Case {
        const char *in, *out;
    };
    // Runs of three single digits are joined, as 3 4 5 to 345, while pairs such as 0 3 or 1 2 are
    // left.
    const Case cases[] = {
        {"发票号码: 1 2 3 4 5 6 7 8", "发票号码: 12345678"},
        {"发票号码:2 4 3 3 2 0", "发票号码:243320"}, // the first digit ends the label's word
        {"合 计 ¥ 1 0 0 . 0 0 ¥ 6 . 0 0", "合 计 ¥ 100.00 ¥ 6.00"},
        {"1 0 0 . 0 0 6 . 0 0", "100.00 6.00"}, // an amount ends after two decimals
        {"2 0 2 4 年 0 3 月 0 5 日", "2024 年 0 3 月 0 5 日"},
        {"2023 1 5", "2023 1 5"}, // two one-digit words: a date, not a figure apart
        {"次 1 100.00 6 %", "次 1 100.00 6 %"},
        {"1 2\n3 4 5", "1 2\n345"}, // never across lines
        {"１ ２ ３", "１２３"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(join_spaced_digits(c.in), c.out) << c.in;
}

TEST(TextUtil, AmountsRoundTiesToEvenOnTheExactDouble) {
    struct Case {
        const char *in, *out;
    };
    // 2.675 and 1.005 are stored just below the written value, so they round down; 0.125 and 0.375
    // are exact ties and go to the even digit, 0.12 and 0.38.
    const Case cases[] = {{"2.675", "2.67"},   {"0.125", "0.12"},    {"0.375", "0.38"},
                          {"1130", "1130.00"}, {"１２.５", "12.50"}, {"1.005", "1.00"},
                          {"-3.5", "-3.50"}};
    for (const auto &c : cases) {
        const auto v = parse_decimal(c.in);
        ASSERT_TRUE(v) << c.in;
        EXPECT_EQ(format_amount(*v), c.out) << c.in;
    }
    // Out-of-range values still parse: 1e-401 underflows to zero and 1e400 becomes infinity, so a
    // caller that needs a finite amount has to test for it.
    EXPECT_EQ(format_amount(*parse_decimal("0." + std::string(400, '0') + "1")), "0.00");
    EXPECT_TRUE(std::isinf(*parse_decimal("1" + std::string(400, '0'))));
    for (const char *bad : {"", "abc", "1e5", "inf", "nan", "1.2.3", ".", "+"})
        EXPECT_FALSE(parse_decimal(bad)) << bad;
}

TEST(RegexWrapper, PythonSemantics) {
    static const Regex digits(R"(\d+)");
    const auto m = digits.search("票号０１２x34");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(), "０１２");

    static const Regex space(R"(\s+)");
    EXPECT_EQ(space.replace_all("a\u3000\u00a0b\r\nc", " "), "a b c");

    static const Regex boundary(R"(\b\d{3}\b)");
    EXPECT_FALSE(boundary.contains("号123元")); // a digit touching CJK has no boundary
    EXPECT_TRUE(boundary.contains("号 123 元"));

    static const Regex dollar(R"(x$)");
    EXPECT_TRUE(dollar.contains("ax\n"));
    EXPECT_FALSE(dollar.contains("ax\n\n"));

    static const Regex dot(R"(a.b)");
    EXPECT_FALSE(dot.contains("a\nb"));

    static const Regex range(R"([\x{4e00}-\x{9fa5}]+)");
    EXPECT_EQ(range.search("ab发票cd")->group(), "发票");

    static const Regex lazy_opt(R"(x*)");
    // x* also matches the empty string, even right after a real match: empty before a and b, x
    // itself, empty before d, empty at the end, which makes five dashes.
    EXPECT_EQ(lazy_opt.replace_all("abxd", "-"), "-a-b--d-");

    static const Regex group(R"((a)|(b))");
    const auto g = group.search("b");
    EXPECT_FALSE(g->has(1));
    EXPECT_EQ(g->group(1), "");
    EXPECT_EQ(g->group(2), "b");
}

TEST(RegexWrapper, HostileInputIsBoundedNotHung) {
    static const Regex nested(R"((a+)+$)");
    // The a's can be split between the nested pluses in exponentially many ways, and the ! makes
    // each of them fail at $, so the search has to give up by throwing.
    const std::string text = std::string(40, 'a') + "!";
    EXPECT_THROW((void)nested.search(text), std::runtime_error);
}

TEST(RegexWrapper, InvalidUtf8NeverMatchesButDoesNotStopTheSearch) {
    static const Regex word(R"(\w+)");
    const std::string subject = "\xff\xfe票据";
    const auto m = word.search(subject);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(), "票据");
    static const Regex any(R"(.)");
    EXPECT_FALSE(any.contains("\xff"));
}

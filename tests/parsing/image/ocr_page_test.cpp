/*
 * These tests check the steps between recognised characters and an invoice record, without running
 * the recogniser: lines are built by hand with known boxes and confidences, and pictures are drawn
 * from rectangles. They follow the path of a page: misread symbols are repaired, lines become
 * placed glyphs, dark runs become ruling segments, and the two together give tables. Later tests
 * find a value's place among the lines, merge text values into a record that may already hold a
 * code's, and word the doubts that remain. Expected boxes follow from the line helper's 20-pixel
 * character step.
 */
#include "image/ocr_page.h"

#include "ocr_lines.h"

#include "pdf/table_finder.h"
#include "pdf/text_layout.h"
#include "text_util.h"

#include <gtest/gtest.h>

namespace {

using namespace invoice_parser;
using namespace invoice_parser::image;

using test_support::line;

// The lines are 24 pixels tall and are scaled to nine points, so one pixel is 9/24 = 0.375 points.
// The last two start at 260 and 262, and that offset must not break them into two lines of text.
TEST(OcrPage, LinesBecomeThePageTextAPdfWouldGive) {
    const std::vector<OcrLine> lines = {line("名称: 上海行其智科技有限公司", 100, 200),
                                        line("开票人: 陈乐", 100, 260), line("¥17.14", 400, 262)};
    const double scale = points_per_pixel(lines);
    EXPECT_DOUBLE_EQ(scale, 9.0 / 24);
    // Characters of one word join though their ink leaves gaps; a blank character's width
    // between words stays a space; lines a few pixels apart are one line of the page.
    EXPECT_EQ(pdf::layout_text(glyphs_from_lines(lines, scale), true),
              "名称: 上海行其智科技有限公司\n开票人: 陈乐 ¥17.14");
}

// The line's text with a blank between the recogniser's words.
std::string spaced(const OcrLine &l) {
    std::string out;
    for (const OcrSymbol &s : l.symbols) {
        // The first symbol also starts a word, so the check for empty output keeps a blank from
        // leading the text.
        if (s.word_start && !out.empty())
            out += ' ';
        append_utf8(out, s.cp);
    }
    return out;
}

TEST(OcrPage, TheUsualMisreadsOfTheFormAreRepaired) {
    struct Case {
        std::string read, repaired;
    };
    const Case cases[] = {
        {"合计 将 2309.01 革 138.54", "合计 ¥ 2309.01 ¥ 138.54"},
        {"(小写) 对 2,447.55", "（小写） ¥ 2,447.55"},
        {"138.54 |", "138.54"},
        // Not before an amount with decimals, or part of a longer word: as read.
        {"项 1 2309.01", "项 1 2309.01"},
        {"金额 2309.01", "金额 2309.01"},
        {"对 2309", "对 2309"},
        {"对 2309.1", "对 2309.1"},
        {"对 2309.012", "对 2309.012"},
        {"a 2309.01", "a 2309.01"},
        {"Y28.30", "¥28.30"},
        {"神州优车(福建)信息", "神州优车（福建）信息"},
        {"(小写) ¥ 30.00", "（小写） ¥ 30.00"},
        {"ZKTeco (JDF800)", "ZKTeco (JDF800)"},
    };
    for (const Case &c : cases) {
        // The helper leaves 26 pixels of white between the ink of two words, from x + 17 to x +
        // 43. The loop below narrows that to 4 and keeps the word starts, so the repair sees a
        // misread sign close to its figure.
        std::vector<OcrLine> lines = {line(c.read, 0, 0)};
        // Glued to the amount as printed, one character's width apart at most.
        for (std::size_t i = 1; i < lines[0].symbols.size(); ++i)
            if (lines[0].symbols[i].word_start)
                lines[0].symbols[i].x0 = lines[0].symbols[i - 1].x1 + 4;
        clean_symbols(lines);
        ASSERT_EQ(lines.size(), 1u) << c.read;
        EXPECT_EQ(spaced(lines[0]), c.repaired) << c.read;
    }
    // A line left with no symbols after the repair is dropped from the list, not kept as an empty
    // line.
    std::vector<OcrLine> only_bars = {line("| |", 0, 0)};
    clean_symbols(only_bars);
    EXPECT_TRUE(only_bars.empty());
}

// A label is known by its first character and by being set one character to a line; the rest is
// then replaced as a whole. That is how 购世信息, a character short, regains both 买 and 方, and how the
// extra 了 in 信了 or S in 方S disappears. 钠 and 所 match no label's first character, so nothing is
// guessed from what follows them.
TEST(OcrPage, LabelsSetDownTheSideAreReadAsTheFormPrintsThem) {
    struct Case {
        std::string cell, repaired;
    };
    const Case cases[] = {
        {"购\n世\n信\n息", "购\n买\n方\n信\n息"},
        {"销\n全\n信了\n息", "销\n售\n方\n信\n息"},
        {"销\n售\n方", "销\n售\n方"},
        {"销\n售\n万", "销\n售\n方"},
        // The first character tells the labels apart: a misread one is left alone.
        {"钠\n售\n方\n信\n息", "钠\n售\n方\n信\n息"},
        // Running text is no label, however close.
        {"购买方信息", "购买方信息"},
        {"名称:某某公司\n地址:某地", "名称:某某公司\n地址:某地"},
        {"销\n全\n广", "销\n售\n方"},
        {"购\n区\n方S", "购\n买\n方"},
        {"备\n汪", "备\n注"},
        {"所\n注", "所\n注"},
    };
    for (const Case &c : cases) {
        // The second cell has no value, and must still have none after the repair instead of
        // turning into an empty string.
        std::vector<Table> tables = {{{c.cell, std::nullopt}}};
        repair_form_labels(tables);
        EXPECT_EQ(tables[0][0][0], c.repaired) << c.cell;
        EXPECT_FALSE(tables[0][0][1]);
    }
}

// With no line there is no print height to scale by, so the page is taken as rendered at 200 dots
// an inch: 72 points an inch over 200 pixels gives 0.36 points a pixel.
TEST(OcrPage, NoLinesGiveTheRenderedPageScale) {
    EXPECT_DOUBLE_EQ(points_per_pixel({}), 72.0 / 200);
}

// A white picture with dark rectangles drawn on it.
struct Rect {
    int x0, y0, x1, y1; // inclusive-exclusive
};
// Rectangles are not clipped, so each must lie inside the picture. One that ran past the right
// edge would darken the start of the next row, and one past the bottom would write outside the
// buffer.
GrayImage picture(int w, int h, const std::vector<Rect> &dark) {
    GrayImage g{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 255)};
    for (const Rect &r : dark)
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x)
                g.pixels[static_cast<std::size_t>(y) * w + x] = 0;
    return g;
}

// A segment runs along the middle of its dark run, so rows 50 to 52, given as 50 to 53, lie at (50
// + 53) / 2 = 51.5. In the slanting case the second piece is exactly 60 pixels long and is still
// kept, so the least length is inclusive.
TEST(OcrPage, RulingLinesAreLongThinDarkRuns) {
    struct Case {
        const char *what;
        std::vector<Rect> dark;
        std::vector<pdf::Segment> expected; // at one point per pixel
    };
    const Case cases[] = {
        {"a thin horizontal line", {{10, 50, 110, 51}}, {{10, 50.5, 110, 50.5}}},
        {"a three-pixel line is one segment along its middle",
         {{10, 50, 110, 53}},
         {{10, 51.5, 110, 51.5}}},
        {"a vertical line", {{30, 20, 31, 90}}, {{30.5, 20, 30.5, 90}}},
        {"a gap of two pixels is bridged",
         {{10, 50, 60, 51}, {62, 50, 110, 51}},
         {{10, 50.5, 110, 50.5}}},
        {"a gap of four pixels splits it into two short runs",
         {{10, 50, 60, 51}, {64, 50, 110, 51}},
         {}},
        {"a character's stroke is too short", {{10, 50, 40, 52}, {20, 40, 22, 70}}, {}},
        {"a filled area is no line", {{10, 10, 110, 40}}, {}},
        {"a line slanting one pixel gives two pieces that the table finder snaps together",
         {{0, 50, 62, 51}, {60, 51, 120, 52}},
         {{0, 50.5, 62, 50.5}, {60, 51.5, 120, 51.5}}},
    };
    for (const Case &c : cases) {
        // At least 60 pixels long and at most 4 thick, at a scale of 1 so that the expected values
        // can be read as pixels. The four-pixel gap leaves runs of 50 and 46, both too short,
        // which is why that case expects nothing.
        const auto segments = ruling_segments(picture(120, 100, c.dark), 60, 4, 1.0);
        // The count is asserted first because the loop indexes both lists together; the order of
        // the segments is therefore part of what is checked.
        ASSERT_EQ(segments.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_DOUBLE_EQ(segments[i].x0, c.expected[i].x0) << c.what;
            EXPECT_DOUBLE_EQ(segments[i].y0, c.expected[i].y0) << c.what;
            EXPECT_DOUBLE_EQ(segments[i].x1, c.expected[i].x1) << c.what;
            EXPECT_DOUBLE_EQ(segments[i].y1, c.expected[i].y1) << c.what;
        }
    }
}

// The size promises 10,000 pixels and the buffer holds 10. The size must be compared with the
// buffer before any pixel is read, and a mismatch gives an empty result.
TEST(OcrPage, AWrongSizedPictureGivesNoLines) {
    GrayImage broken{100, 100, std::vector<std::uint8_t>(10, 0)};
    EXPECT_TRUE(ruling_segments(broken, 10, 3, 1.0).empty());
}

// A stripe on every second row makes MAX_RULING_SEGMENTS + 5 lines, each long enough to count.
// Past the limit the answer is no segments at all, not the first MAX_RULING_SEGMENTS of them.
TEST(OcrPage, APageOfStripesIsNoForm) {
    std::vector<Rect> stripes;
    for (int y = 0; y < 2 * static_cast<int>(MAX_RULING_SEGMENTS) + 10; y += 2)
        stripes.push_back({0, y, 100, y + 1});
    EXPECT_TRUE(
        ruling_segments(picture(100, 2 * MAX_RULING_SEGMENTS + 10, stripes), 50, 3, 1.0).empty());
}

TEST(OcrPage, ARuledPictureGivesTheTableItsWordsSitIn) {
    // Two cells side by side: 名称 | 某某公司, ruled two pixels thick.
    const GrayImage ruled = picture(400, 120,
                                    {{10, 10, 390, 12},
                                     {10, 100, 390, 102},
                                     {10, 10, 12, 102},
                                     {150, 10, 152, 102},
                                     {388, 10, 390, 102}});
    // 名称 takes x from 40 to 80, between the rules at 10 and 150, and 某某公司 takes 200 to 280,
    // between those at 150 and 388. Their tops differ by two pixels, as they may in one row of a
    // real scan.
    const std::vector<OcrLine> lines = {line("名称", 40, 40), line("某某公司", 200, 42)};
    const double scale = points_per_pixel(lines);
    pdf::PageContent content;
    content.glyphs = glyphs_from_lines(lines, scale);
    // Glyphs and segments must share one scale, or the words would not fall inside their cells.
    // The limits follow from the 24-pixel line height: 24 * 3 / 2 = 36 for the length and 24 / 4 =
    // 6 for the thickness.
    content.segments = ruling_segments(ruled, 36, 6, scale);
    const auto tables = pdf::find_tables(content);
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].size(), 1u);
    ASSERT_EQ(tables[0][0].size(), 2u);
    EXPECT_EQ(tables[0][0][0], "名称");
    EXPECT_EQ(tables[0][0][1], "某某公司");
}

// The confidence of a place is the lowest among its characters, and its box is the union of their
// ink boxes. The wrapped name has ten characters at 90 and three at 70, so it gets 70; its left
// edge, 103, comes from the second line and its right edge, 377, from the first. The date is
// matched in its printed form, so 2024-05-17 covers the eleven characters of 2024年05月17日.
TEST(OcrPage, ValuesAreFoundWhereTheyStand) {
    std::vector<OcrLine> lines = {line("名称: 深圳慧差旅数字信息有", 100, 100, 90),
                                  line("限公司", 100, 130, 70),
                                  line("开票日期: 2024年05月17日", 500, 100, 96),
                                  line("合计 ¥2309.01", 100, 300, 88),
                                  line("名称: 上海科之锐人才咨询有限公司", 100, 400),
                                  line("名称: 滴滴出行科技有限公司", 100, 600)};
    // Blanks give no symbol, so 合, 计, ¥ and 2 take indexes 0 to 3. This one weak digit must bring
    // the whole amount down from 88 to 40.
    lines[3].symbols[4].confidence = 40; // the 3 of 2309.01
    struct Case {
        std::string value;
        std::size_t characters;
        int confidence, x0, top, x1, bottom;
    };
    const Case cases[] = {
        // A name the cell wraps onto a second line is found in both.
        {"深圳慧差旅数字信息有限公司", 13, 70, 103, 100, 377, 152},
        {"2024-05-17", 11, 96, 623, 100, 837, 122},
        {"2309.01", 7, 40, 183, 300, 317, 322},
        // Numbers are printed whole: no piece of another line completes them.
        {"2309.05", 0, 0, 0, 0, 0, 0},
        {"2309.02", 0, 0, 0, 0, 0, 0},
        {"2309.02", 0, 0, 0, 0, 0, 0},
        {"某某公司", 0, 0, 0, 0, 0, 0},
        // A name read with a character short is not made up of pieces from all over the page.
        {"上海科之锐人才咨询公司", 0, 0, 0, 0, 0, 0},
        {"上海科之锐人才咨询有限公司", 13, 95, 183, 400, 437, 422},
    };
    for (const Case &c : cases) {
        const FieldPlace p = locate_value(lines, c.value);
        EXPECT_EQ(p.symbols.size(), c.characters) << c.value;
        // A value not found is told by its empty symbol list; the zeros beside it in the table are
        // fillers and are not compared.
        if (c.characters == 0)
            continue;
        EXPECT_EQ(p.confidence, c.confidence) << c.value;
        EXPECT_EQ((std::vector<int>{p.x0, p.top, p.x1, p.bottom}),
                  (std::vector<int>{c.x0, c.top, c.x1, c.bottom}))
            << c.value;
    }
}

// The pointer leads into the record's own list, so it holds only while that record lives and its
// list is not changed. Null means the field has no reading at all, which differs from a reading
// whose confidence is -1.
const RecognisedField *reading(const InvoiceData &d, const std::string &field) {
    for (const RecognisedField &r : d.recognised)
        if (r.field == field)
            return &r;
    return nullptr;
}

// A value already in the record is kept and the text fills only the empty fields. Where the two
// differ, the difference is noted in the check, but a code's value is not marked doubtful for it.
TEST(OcrPage, TheCodeWinsAndTheTextIsCheckedAgainstIt) {
    const std::vector<OcrLine> lines = {line("发票号码: 24957000000018626539", 100, 100),
                                        line("销售方 深圳慧差旅数字信息有限公司", 100, 200, 45),
                                        line("¥2309.01 ¥138.54 ¥2447.56", 100, 300)};
    InvoiceData text;
    text.invoice_number = "24957000000018626589"; // a digit misread
    text.seller_name = "深圳慧差旅数字信息有限公司";
    text.amount = "2309.01";
    text.tax_amount = "138.54";
    text.total_amount = "2447.56"; // misread, against the code's 2447.55
    text.issuer = "刘莉";          // not among the lines

    // Only these two fields are filled beforehand, so they alone count as coming from the code.
    // The amount and tax add up to 2309.01 + 138.54 = 2447.55, the code's total and not the
    // misread 2447.56, so neither gets a check.
    InvoiceData record;
    record.invoice_number = "24957000000018626539";
    record.total_amount = "2447.55";
    merge_printed_fields(text, lines, record);

    EXPECT_EQ(record.invoice_number, "24957000000018626539");
    EXPECT_EQ(record.total_amount, "2447.55");
    EXPECT_EQ(record.seller_name, "深圳慧差旅数字信息有限公司");
    EXPECT_EQ(record.amount, "2309.01");
    EXPECT_EQ(record.issuer, "刘莉");
    EXPECT_TRUE(record.invoice_date.empty());

    // The code's values say so, with the confidence of the print where it was found.
    struct Case {
        std::string field;
        bool from_code;
        int confidence;
        bool doubtful;
        std::string check, reason;
    };
    // A confidence of -1 means the value was not found among the lines. The total has it because
    // the lines print only 2447.56, yet it is not doubted, as the code gives it; the issuer, known
    // from the text alone, is. The seller is found, but at 45 that is too weak to go unmarked.
    const Case cases[] = {
        {"invoice_number", true, 95, false,
         "二维码为 24957000000018626539，文字识别为 24957000000018626589",
         "取自二维码；二维码为 24957000000018626539，文字识别为 24957000000018626589"},
        {"total_amount", true, -1, false, "二维码为 2447.55，文字识别为 2447.56",
         "取自二维码；二维码为 2447.55，文字识别为 2447.56"},
        {"seller_name", false, 45, true, "", "置信度 45"},
        {"amount", false, 95, false, "", "置信度 95"},
        {"tax_amount", false, 95, false, "", "置信度 95"},
        {"issuer", false, -1, true, "", "未在图中找到"},
    };
    for (const Case &c : cases) {
        const RecognisedField *r = reading(record, c.field);
        ASSERT_NE(r, nullptr) << c.field;
        EXPECT_EQ(r->from_code, c.from_code) << c.field;
        EXPECT_EQ(r->confidence, c.confidence) << c.field;
        EXPECT_EQ(r->doubtful, c.doubtful) << c.field;
        EXPECT_EQ(r->check, c.check) << c.field;
        EXPECT_EQ(doubt_reason(*r), c.reason) << c.field;
    }
    // The copy leaves the record as it was. With its check cleared, only the source of the value
    // is left to name.
    RecognisedField agreeing = *reading(record, "invoice_number");
    agreeing.check.clear();
    EXPECT_EQ(doubt_reason(agreeing), "取自二维码");
    // The date was in neither the code nor the text, so it gets no entry, not an entry marked
    // doubtful.
    EXPECT_EQ(reading(record, "invoice_date"), nullptr);
    // 销售方 and the blank take four steps of 20 pixels, so the name's ink starts at 100 + 80 + 3 =
    // 183, and its thirteenth character ends at 100 + 320 + 17 = 437. The box covers the name
    // without the label before it.
    const RecognisedField *seller = reading(record, "seller_name");
    EXPECT_EQ((std::vector<int>{seller->x0, seller->top, seller->x1, seller->bottom}),
              (std::vector<int>{183, 200, 437, 222}));
}

// The extractor gives the buyer with its 有限公司 folded to 公司: it is found where the page
// prints it whole. A seller is given as printed: one that lacks 有限 is not found.
TEST(OcrPage, AFoldedBuyerIsFoundWhereItsNameIsPrinted) {
    const std::vector<OcrLine> lines = {line("名称: 深圳市购机汇网络有限公司", 100, 100, 97),
                                        line("名称: 上海科之锐人才咨询有限责任公司", 100, 200, 93),
                                        line("名称: 广州晶东贸易有限公司", 100, 300, 91)};
    struct Case {
        std::string buyer, seller;
        int buyer_confidence, seller_confidence;
        bool buyer_doubtful, seller_doubtful;
    };
    // The second buyer shows that 有限责任公司 is matched by a folded 公司 as well. The second seller is
    // shortened in the same way and must come back as not found, with -1 and a doubt: the
    // allowance is made for buyers only.
    const Case cases[] = {
        {"深圳市购机汇网络公司", "广州晶东贸易有限公司", 97, 91, false, false},
        {"上海科之锐人才咨询公司", "广州晶东贸易公司", 93, -1, false, true},
    };
    for (const Case &c : cases) {
        InvoiceData text, record;
        text.buyer_name = c.buyer;
        text.seller_name = c.seller;
        merge_printed_fields(text, lines, record);
        const RecognisedField *buyer = reading(record, "buyer_name");
        const RecognisedField *seller = reading(record, "seller_name");
        ASSERT_NE(buyer, nullptr) << c.buyer;
        ASSERT_NE(seller, nullptr) << c.seller;
        EXPECT_EQ(buyer->confidence, c.buyer_confidence) << c.buyer;
        EXPECT_EQ(buyer->doubtful, c.buyer_doubtful) << c.buyer;
        EXPECT_EQ(seller->confidence, c.seller_confidence) << c.seller;
        EXPECT_EQ(seller->doubtful, c.seller_doubtful) << c.seller;
        // Finding the longer printed name does not change the value; the record keeps the folded
        // form it was given.
        EXPECT_EQ(record.buyer_name, c.buyer);
    }
}

// The amount (from the code) and no tax read, the total taken where the amount stands: the
// 价税合计 row's figure was not read, and the amount is not shown as the total unmarked. A
// total read in its own row, as a page without tax prints it, stands.
TEST(OcrPage, AnAmountIsNotShownAsTheTotalUnmarked) {
    const std::vector<OcrLine> lines = {line("合 计 ¥214.25", 100, 300, 96),
                                        line("价税合计（小写）¥214.25", 100, 340, 94)};
    // Both runs use the same figures and lines, and only the box given for the total differs. In
    // the first it is the amount's own box at top 300, so the total is the amount read twice; in
    // the second it is 40 pixels lower, in the total's row.
    const PixelBox sum_row{150, 300, 260, 322}, total_row{300, 340, 410, 362};
    for (const auto &[total_box, doubtful] : {std::pair{sum_row, true}, {total_row, false}}) {
        InvoiceData text, record;
        record.amount = "214.25"; // the code's
        text.amount = "214.25";
        text.total_amount = "214.25";
        SettledPlaces places;
        places["amount"] = {sum_row, 96};
        places["total_amount"] = {total_box, 96};
        // The settled places say which print each value was taken from. The figure alone could not
        // tell, since 214.25 stands in both rows.
        merge_printed_fields(text, lines, record, places);
        const RecognisedField *total = reading(record, "total_amount");
        ASSERT_NE(total, nullptr);
        EXPECT_EQ(total->doubtful, doubtful);
        EXPECT_EQ(total->check, doubtful ? "价税合计未读到，214.25 为金额" : "");
        // An unmarked total must also leave the note for the whole record empty, so no other field
        // may raise a doubt here.
        EXPECT_EQ(recognition_doubts(record).empty(), !doubtful) << recognition_doubts(record);
    }
}

// With no code to lean on, the values are tested against each other: amount plus tax must equal
// the total to the cent, and with no tax the amount must equal the total itself. A sum that fails
// casts doubt on every figure in it, as it can't tell which was misread: 100.00 + 6.00 against
// 106.01 marks all three. An eight-digit number passes and a nine-digit one does not.
TEST(OcrPage, ValuesReadOnlyFromTheTextMustAgreeWithEachOther) {
    struct Case {
        const char *what;
        InvoiceData text;
        std::vector<std::string> doubtful;
    };
    // An empty string stands for a value that was not read, so one helper builds full and partial
    // records alike.
    const auto with = [](std::string number, std::string date, std::string amount, std::string tax,
                         std::string total) {
        InvoiceData d;
        d.invoice_number = number;
        d.invoice_date = date;
        d.amount = amount;
        d.tax_amount = tax;
        d.total_amount = total;
        return d;
    };
    const Case cases[] = {
        {"all agree", with("12345678", "2024-05-17", "100.00", "6.00", "106.00"), {}},
        {"the sum is off by a cent",
         with("12345678", "2024-05-17", "100.00", "6.00", "106.01"),
         {"amount", "tax_amount", "total_amount"}},
        {"no tax read, the amount short of the total",
         with("12345678", "2024-05-17", "100.00", "", "106.00"),
         {"amount", "total_amount"}},
        {"no tax printed (***), amount and total one",
         with("12345678", "2024-05-17", "19.05", "", "19.05"),
         {}},
        {"a number of nine digits",
         with("123456789", "2024-05-17", "", "", "106.00"),
         {"invoice_number"}},
        {"a thirteenth month", with("12345678", "2024-13-17", "", "", ""), {"invoice_date"}},
    };
    for (const Case &c : cases) {
        // Every value printed clearly, so that only the checks can doubt it.
        std::vector<OcrLine> lines = {
            line(c.text.invoice_number + " " + c.text.invoice_date, 0, 0),
            line(c.text.amount + " " + c.text.tax_amount + " " + c.text.total_amount, 0, 40)};
        InvoiceData record;
        merge_printed_fields(c.text, lines, record);
        std::vector<std::string> doubtful;
        for (const RecognisedField &r : record.recognised) {
            if (r.doubtful)
                doubtful.push_back(r.field);
            // The lines are built at the default confidence of 95 and hold every value, so a doubt
            // here can come only from a failed check, and the two must appear together.
            EXPECT_EQ(r.doubtful, !r.check.empty()) << c.what << ": " << r.field;
        }
        // The lists are compared in order, so the expected fields must be named in the order the
        // merge records them.
        EXPECT_EQ(doubtful, c.doubtful) << c.what;
    }
}

// Only doubtful fields are named, so the invoice number stays out although it has a check. A check
// is given as the reason ahead of the confidence: the total was read at 90, but the note shows
// that 1.00 + 0.06 is not 1.07. Without a check the reason is the confidence, or, at -1, that the
// value was not found in the picture. A record with no readings gives an empty note.
TEST(OcrPage, TheNoteNamesEachDoubtfulFieldAndWhy) {
    InvoiceData d;
    EXPECT_EQ(recognition_doubts(d), "");
    d.recognised = {
        {"seller_name", 45, 0, 0, 1, 1, true, ""},
        {"invoice_number", 100, 0, 0, 1, 1, false, "二维码为 1，文字识别为 2"},
        {"issuer", -1, 0, 0, 0, 0, true, ""},
        {"total_amount", 90, 0, 0, 1, 1, true, "金额 1.00 + 税额 0.06 ≠ 价税合计 1.07"}};
    EXPECT_EQ(recognition_doubts(d),
              "识别可能有误：销售方名称（置信度 45）、开票人（未在图中找到）、"
              "价税合计（金额 1.00 + 税额 0.06 ≠ 价税合计 1.07）");
}

} // namespace

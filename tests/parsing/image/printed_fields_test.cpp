/*
 * Checks how figures, party names and the issuer are settled from lines of recognised text, with
 * no picture or real recogniser involved. Each settling test lays out lines at chosen page
 * positions, hands them over with the extractor's first values, and compares those values
 * afterwards, since they are corrected in place. Boxes and confidences come back through a
 * separate map keyed by field name. Where reading again matters, a recording fake takes the
 * recogniser's place, so a test can check which part was asked for, at what scale and how often;
 * elsewhere an empty reader is passed.
 */
#include "image/printed_fields.h"

#include "ocr_lines.h"

#include <gtest/gtest.h>

namespace {

using namespace invoice_parser;
using namespace invoice_parser::image;

using test_support::line;

// The symbols of a line, left to right, as a row.
std::vector<const OcrSymbol *> row_of(const OcrLine &l) {
    // The row borrows its symbols by address, so the line must outlive it and its symbols must not
    // be reallocated meanwhile. The caller passes lines held in a constant table, which meets
    // this.
    std::vector<const OcrSymbol *> row;
    for (const OcrSymbol &s : l.symbols)
        row.push_back(&s);
    return row;
}

// The line with a narrow blank (half a character) before its character `at`, where the model
// splits a figure into two words.
OcrLine split_before(OcrLine l, std::size_t at) {
    // The index is not checked and must name an existing symbol. For ¥2309.01 and 5 it is the
    // decimal point, counting ¥ as 0, so the figure falls into ¥2309 and .01.
    l.symbols[at].word_start = true;
    // Everything from the split onward moves by the same 8, so only one gap widens and the spacing
    // inside the second half stays as it was.
    for (std::size_t k = at; k < l.symbols.size(); ++k) {
        l.symbols[k].x0 += 8;
        l.symbols[k].x1 += 8;
    }
    return l;
}

TEST(PrintedFields, FiguresOfARowAndTheReadingsTheyAllow) {
    struct Case {
        const char *what;
        OcrLine read;
        std::vector<std::string> tokens;
        std::vector<std::pair<long long, int>> readings; // of the first token: cents, cost
        bool yen;
    };
    // A cost of 0 marks the figure taken as printed, and a higher one marks a repair. 3275.81
    // gives 327581 cents at 0, and 275.81 without its first digit at 2. A lost point makes 475
    // mean 4.75, that is 475 cents, at 2. For 05.81 the printed form is refused, so only the
    // repaired 581 is left.
    const Case cases[] = {
        {"after ¥, as read", line("合计 ¥2309.01", 0, 0), {"2309.01"}, {{230901, 0}}, true},
        {"¥ read as 3, the digits run on: also without the first digit",
         line("合计 3275.81", 0, 0),
         {"3275.81"},
         {{327581, 0}, {27581, 2}},
         false},
        {"digits split by a narrow blank are one figure",
         split_before(line("¥2309.01", 0, 0), 5),
         {"2309.01"},
         {{230901, 0}},
         true},
        {"the decimal point lost", line("¥475", 0, 0), {"475"}, {{475, 2}}, true},
        {"a thousands comma, and a full-width point",
         line("¥1,234．56", 0, 0),
         {"1,234.56"},
         {{123456, 0}},
         true},
        {"a red-letter invoice's negative figure",
         line("¥-8.87", 0, 0),
         {"-8.87"},
         {{-887, 0}},
         true},
        {"a unit price of many decimals is no amount",
         line("6.88507284", 0, 0),
         {"6.88507284"},
         {},
         false},
        {"a leading zero is no figure as read", line("05.81", 0, 0), {"05.81"}, {{581, 2}}, false},
        {"two figures a cell apart",
         line("¥520.33        ¥67.65", 0, 0),
         {"520.33", "67.65"},
         {{52033, 0}},
         true},
    };
    for (const Case &c : cases) {
        // The row points into the table's own line, not into a temporary, so the symbols are still
        // there while the tokens are examined.
        const auto tokens = amount_tokens(row_of(c.read), 24);
        std::vector<std::string> texts;
        for (const AmountToken &t : tokens)
            texts.push_back(to_utf8(t.text));
        EXPECT_EQ(texts, c.tokens) << c.what;
        // The expectation above does not stop the test when it fails, so an empty result has to be
        // skipped here before the first token is used.
        if (tokens.empty())
            continue;
        // The flag tells whether a ¥ was recognised before the figure. It is false for 3275.81,
        // where the sign itself was taken for a digit.
        EXPECT_EQ(tokens[0].yen, c.yen) << c.what;
        // Readings are compared as a sequence, so their order counts too: the reading as printed
        // comes before the repaired one.
        std::vector<std::pair<long long, int>> readings;
        for (const AmountReading &r : amount_readings(tokens[0]))
            readings.emplace_back(r.cents, r.cost);
        EXPECT_EQ(readings, c.readings) << c.what;
    }
}

// A fake recogniser reading a part again: what it returns at each scale, and the calls made.
struct Rereads {
    // Boxes are copied into the record, so they can be examined after the settling call has
    // returned.
    std::vector<std::pair<PixelBox, int>> calls;
    // Unless a test replaces it, every reading again finds nothing, which stands for a recogniser
    // that cannot help.
    std::function<std::vector<OcrLine>(const PixelBox &, int)> give = [](const PixelBox &, int) {
        return std::vector<OcrLine>{};
    };
    Reread reader() {
        // The callback holds a pointer to this object, which must therefore stay alive and in
        // place while the callback is used. The answer function is looked up at each call, so it
        // may also be replaced after the callback was made.
        return [this](const PixelBox &part, int scale) {
            calls.emplace_back(part, scale);
            return give(part, scale);
        };
    }
};

// The order is amount, tax, total, and all three are plain strings, so a swapped pair would still
// compile. An empty string stands for a value that is not known.
InvoiceData amounts(std::string amount, std::string tax, std::string total) {
    InvoiceData d;
    d.amount = std::move(amount);
    d.tax_amount = std::move(tax);
    d.total_amount = std::move(total);
    return d;
}

TEST(PrintedFields, AmountsAreChosenSoThatAmountAndTaxMakeTheTotal) {
    struct Case {
        const char *what;
        std::vector<OcrLine> lines;
        // Three sets of values: those known from the invoice's code, those the extractor took from
        // the text, and those expected once settled. The first set is often partial, with only a
        // total or only an amount.
        InvoiceData code, text, settled;
    };
    // The deciding rule is amount + tax = total. 275.81 + 35.85 = 311.66 picks the reading without
    // the false 3, and 475.25 + 4.75 = 480.00 restores the lost point. With 55.75 + 7.34 = 63.09
    // against 63.00 nothing agrees, and even the code's 55.75 is not filled in. A correct sum is
    // not enough: 50.00 + 56.00 = 106.00 is refused for its tax, and 256.31 + 15.65 = 271.96
    // yields to printed figures.
    const Case cases[] = {
        {"¥ read as 3 before the amount, the code's total",
         {line("合 计       3275.81     ¥35.85", 0, 300),
          line("价税合计（大写） 叁佰壹拾壹圆陆角陆分 （小写）¥311.66", 0, 360)},
         amounts("", "", "311.66"),
         amounts("3275.81", "35.85", "311.66"),
         amounts("275.81", "35.85", "311.66")},
        {"the tax's decimal point lost, the code's total",
         {line("合 计       ¥475.25     ¥475", 0, 300),
          line("价税合计（大写） 肆佰捌拾圆整 （小写）¥480.00", 0, 360)},
         amounts("", "", "480.00"),
         amounts("475.25", "", "480.00"),
         amounts("475.25", "4.75", "480.00")},
        {"the code's amount (an older form), the total misread by the extractor",
         {line("合 计       ¥55.75     ¥7.25", 0, 300),
          line("价税合计（大写） 陆拾叁圆整 （小写）¥63.00", 0, 360)},
         amounts("55.75", "", ""),
         amounts("", "7.25", "3.00"),
         amounts("55.75", "7.25", "63.00")},
        {"a tax printed as ***: none, amount and total one",
         {line("合 计       ¥19.05     ***", 0, 300),
          line("价税合计（大写） 壹拾玖圆零伍分 （小写）¥19.05", 0, 360)},
         amounts("19.05", "", ""),
         amounts("", "", "19.05"),
         amounts("19.05", "", "19.05")},
        {"the 合计 label misread: the row above the total with figures after ¥",
         {line("各-和守     ¥2309.01   ¥138.54", 0, 300),
          line("价税合计（大写） 贰仟肆佰肆拾柒圆伍角伍分 （小写）¥2447.55", 0, 340)},
         amounts("", "", "2447.55"),
         amounts("", "", "2447.55"),
         amounts("2309.01", "138.54", "2447.55")},
        {"a red-letter invoice",
         {line("合 计       ¥-100.00     ¥-6.00", 0, 300),
          line("价税合计（大写） （负数）壹佰零陆圆整 （小写）¥-106.00", 0, 360)},
         amounts("", "", ""),
         amounts("-100.00", "-6.00", "-106.00"),
         amounts("-100.00", "-6.00", "-106.00")},
        {"a misread tax is not made good by making another figure up",
         {line("合 计       ¥55.75     ¥7.34", 0, 300),
          line("价税合计（大写） 陆拾叁圆整 （小写）¥63.00", 0, 360)},
         amounts("55.75", "", ""),
         amounts("", "7.34", "63.00"),
         amounts("", "7.34", "63.00")},
        {"a value worked out by the extractor but printed nowhere gives way to the figures",
         {line("合 计       ¥256.31     7.69", 0, 300),
          line("价税合计（大写） 贰佰陆拾肆圆整 （小写）E264.00", 0, 360)},
         amounts("256.31", "", ""),
         amounts("", "15.65", "271.96"),
         amounts("256.31", "7.69", "264.00")},
        {"the decimal point set a little apart",
         {line("合 计       ¥24.07     ***", 0, 300),
          split_before(line("价税合计（大写） 贰拾肆圆零柒分 （小写）¥24.07", 0, 360), 24)},
         amounts("24.07", "", ""),
         amounts("", "", "24.00"),
         amounts("24.07", "", "24.07")},
        {"a tax larger than any rate allows is no tax: nothing agrees, the text stands",
         {line("合 计       ¥50.00     ¥56.00", 0, 300),
          line("价税合计（大写） 壹佰零陆圆整 （小写）¥106.00", 0, 360)},
         amounts("", "", ""),
         amounts("50.00", "56.00", "106.00"),
         amounts("50.00", "56.00", "106.00")},
        {"the tax stands right of the amount: read the other way round, nothing agrees",
         {line("合 计       ¥6.00     ¥100.00", 0, 300),
          line("价税合计（大写） 壹佰零陆圆整 （小写）¥106.00", 0, 360)},
         amounts("", "", ""),
         amounts("", "", ""),
         amounts("", "", "")},
    };
    for (const Case &c : cases) {
        // Settling writes into its argument, so each case works on a copy and the table stays
        // constant.
        InvoiceData text = c.text;
        SettledPlaces places;
        // The empty reader rules out reading again: these results must come from the given lines
        // and the code's values alone.
        settle_amounts(c.lines, {}, c.code, text, places);
        EXPECT_EQ(text.amount, c.settled.amount) << c.what;
        EXPECT_EQ(text.tax_amount, c.settled.tax_amount) << c.what;
        EXPECT_EQ(text.total_amount, c.settled.total_amount) << c.what;
    }
}

// The item row prints the amount too: the box is the 合计 row's, where the sum stands.
TEST(PrintedFields, AnAmountIsBoxedInTheRowOfItsSum) {
    // Both 275.81 and 35.85 are printed twice, at heights 240 and 300, so finding the right text
    // is not enough to find the right box.
    const std::vector<OcrLine> lines = {
        line("项目名称     金额     税率     税额", 0, 200),
        line("*住宿服务*住宿费     275.81     13%     35.85", 0, 240),
        line("合 计               ¥275.81           ¥35.85", 0, 300),
        line("价税合计（大写） 叁佰壹拾壹圆陆角陆分 （小写）¥311.66", 0, 360)};
    // These values already agree, 275.81 + 35.85 = 311.66, so the test is about the boxes and not
    // about any correction.
    InvoiceData text = amounts("275.81", "35.85", "311.66");
    SettledPlaces places;
    settle_amounts(lines, {}, amounts("275.81", "", ""), text, places);
    // Presence is asserted before the lookup, because indexing the map with a missing key would
    // insert an empty entry and compare its box instead.
    ASSERT_TRUE(places.count("amount"));
    // The character 2 has code 50, and 50 % 5 is 0, so the expected top is exactly 300. A box from
    // the item row would lie near 240.
    EXPECT_EQ(places["amount"].box.top, 300 + static_cast<int>(U'2' % 5));
    ASSERT_TRUE(places.count("tax_amount"));
    EXPECT_GE(places["tax_amount"].box.top, 300);
    ASSERT_TRUE(places.count("total_amount"));
    EXPECT_GE(places["total_amount"].box.top, 360);
}

TEST(PrintedFields, RowsAreReadAgainEnlargedOnlyWhereNothingAgrees) {
    const std::vector<OcrLine> lines = {
        line("合 计               ¥75.81           ¥5.83", 0, 300),
        line("价税合计（大写） 叁佰壹拾壹圆陆角陆分 （小写）¥11.66", 0, 360)};
    // Twice the size, the sum row reads right; the total row as before.
    Rereads rereads;
    // The height test tells the two rows apart: the sum row stands at 300, the total row at 360.
    // The answer is given at the page's own position, 300, and not at twice that, although the
    // part was enlarged.
    rereads.give = [](const PixelBox &part, int scale) {
        if (scale == 2 && part.top < 330)
            return std::vector<OcrLine>{
                line("合 计               ¥275.81           ¥35.85", 0, 300)};
        return std::vector<OcrLine>{};
    };
    // As first read, 75.81 + 5.83 = 81.64, which is neither the text's 11.66 nor the code's
    // 311.66, so reading again is called for.
    InvoiceData text = amounts("75.81", "5.83", "11.66");
    SettledPlaces places;
    settle_amounts(lines, rereads.reader(), amounts("", "", "311.66"), text, places);
    EXPECT_EQ(text.amount, "275.81");
    EXPECT_EQ(text.tax_amount, "35.85");
    EXPECT_EQ(text.total_amount, "311.66");
    // Asserted exactly: a third call would mean that the larger size was tried although 275.81 +
    // 35.85 already made 311.66.
    ASSERT_EQ(rereads.calls.size(), 2u); // the two rows, at twice the size: that settled it
    for (const auto &[part, scale] : rereads.calls) {
        EXPECT_EQ(scale, 2);
        EXPECT_GT(part.x1, part.x0);
        EXPECT_GT(part.bottom, part.top);
    }

    // A reading that agrees is not read again.
    Rereads none;
    // No value from the code is passed here, so the three printed figures have to confirm one
    // another by themselves.
    InvoiceData agreeing = amounts("275.81", "35.85", "311.66");
    settle_amounts({line("合 计      ¥275.81      ¥35.85", 0, 300),
                    line("价税合计（大写） 叁佰 （小写）¥311.66", 0, 360)},
                   none.reader(), {}, agreeing, places);
    EXPECT_TRUE(none.calls.empty());

    // Nothing agrees even enlarged thrice: the text stands, after both sizes were tried.
    Rereads useless;
    // The same unreadable rows as at first, but now the fake returns nothing at either size.
    InvoiceData stays = amounts("75.81", "5.83", "11.66");
    settle_amounts(lines, useless.reader(), amounts("", "", "311.66"), stays, places);
    EXPECT_EQ(stays.amount, "75.81");
    EXPECT_EQ(stays.tax_amount, "5.83");
    // Four calls are two rows at two sizes. The assertion also guards the access to the last call
    // below.
    ASSERT_EQ(useless.calls.size(), 4u);
    // The last call being at three times the size shows that the smaller enlargement is tried
    // first.
    EXPECT_EQ(useless.calls.back().second, 3);
}

TEST(PrintedFields, NamesAreCleanedOfTheFormSMisreads) {
    struct Case {
        std::u32string read;
        std::string cleaned;
    };
    // The repairs shown are narrow: odd brackets become full-width parentheses, stray marks at the
    // ends go, a tax number run on after 公司 is cut, and single misread characters inside company
    // words are put right. 公可 becomes 公司, yet 公寓 stays, so not every word beginning with 公 is
    // altered. A text of marks alone ends up empty.
    const Case cases[] = {
        {U"中科建丘〈洛阳》自动化科技有限公司", "中科建丘（洛阳）自动化科技有限公司"},
        {U";中铁文化旅游投资集团有限公司", "中铁文化旅游投资集团有限公司"},
        {U"“深圳市博运通餐饮有限公司|", "深圳市博运通餐饮有限公司"},
        {U"重庆小租网络科技有限公司91500000MRA5YWWD87F", "重庆小租网络科技有限公司"},
        {U"上海科之锐人才咨询有限公可", "上海科之锐人才咨询有限公司"},
        {U"上海科之锐人才咨询有眼公司", "上海科之锐人才咨询有限公司"},
        {U"中国平安财产保险股伤有限公司", "中国平安财产保险股份有限公司"},
        {U"湖北十优信息科技发展有限贵任公司", "湖北十优信息科技发展有限责任公司"},
        {U"华为终端公可", "华为终端公司"},
        // Not a company word misread: as read.
        {U"深圳市某某公寓", "深圳市某某公寓"},
        {U"南明区大度口个体餐馆太升店", "南明区大度口个体餐馆太升店"},
        {U"个人", "个人"},
        {U"::;", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cleaned_name(c.read), c.cleaned) << to_utf8(c.read);
}

struct PartyCase {
    const char *what;
    std::vector<OcrLine> lines;
    // The extractor's values before settling. They stand only where the lines offer no name, as in
    // the case of the column titles.
    InvoiceData text;
    std::string seller, buyer;
};

// The seller comes first, then the buyer, the same order as the expected values at the end of a
// case.
InvoiceData parties(std::string seller, std::string buyer) {
    InvoiceData d;
    d.seller_name = std::move(seller);
    d.buyer_name = std::move(buyer);
    return d;
}

TEST(PrintedFields, PartiesAreReadFromTheirNameCells) {
    // The parties are told apart by position: right and left where they stand side by side, below
    // and above the total otherwise. The 名杯 case lists its line at 560 before the total at 500, so
    // it is the height that counts, not the list order. Expected buyers are in a shortened form:
    // 有限公司 becomes 公司, and 某某采购部 gains 公司, while 个人 and the sellers stay as printed.
    const PartyCase cases[] = {
        {"the digital form: side by side, the buyer's on the left",
         {line("名称: 上海科之锐人才咨询 有限公司", 100, 200),
          line("名称: 深圳慧差旅数字信息有限公司", 900, 200),
          line("统一社会信用代码/纳税人识别号: 91310000764286520D", 100, 260)},
         parties("", "地址公司"),
         "深圳慧差旅数字信息有限公司",
         "上海科之锐人才咨询公司"},
        {"the older form: the buyer's block above the total, the seller's below; a word of the "
         "next cell run on is no part of the name",
         {line("购 名 称: 中铁文化旅游投资集团有限公司       密 035570206603052", 40, 200),
          line("价税合计（大写） 贰佰贰拾圆陆角捌分 （小写）¥220.68", 40, 500),
          line("销 名 称: 南京滴滴出行科技有限公司     上全", 40, 560)},
         parties("南京滴滴出行科技有限公司上全", "人中铁文化旅游投资集团公司"),
         "南京滴滴出行科技有限公司",
         "中铁文化旅游投资集团公司"},
        {"名称 with a character misread before its colon",
         {line("名杯: 华为终端有限公司", 40, 560), line("价税合计 （小写）¥4319.00", 40, 500)},
         parties("", ""),
         "华为终端有限公司",
         ""},
        {"the label lost: the line above the block's 纳税人识别号",
         {line("名 上海科之锐人才咨询有限公司", 40, 200),
          line("纳税人识别号: 91310000764286520D", 60, 236),
          line("价税合计（大写） 贰佰贰拾圆陆角捌分 （小写）¥220.68", 40, 500),
          line("4: 南京滴滴出行科技有限公司", 40, 560), line("91320105MA201JN20M", 220, 596)},
         parties("", ""),
         "南京滴滴出行科技有限公司",
         "上海科之锐人才咨询公司"},
        {"the buyer's name ending in 采购部 is no block word for the seller's label",
         {line("购 名称: 某某采购部        名称: 深圳慧差旅数字信息有限公司", 100, 200),
          line("统一社会信用代码/纳税人识别号: 91310000764286520D", 100, 260)},
         parties("", ""),
         "深圳慧差旅数字信息有限公司",
         "某某采购部公司"},
        {"a private buyer",
         {line("名称: 个人", 100, 200), line("名称: 华为终端有限公司", 900, 200)},
         parties("", ""),
         "华为终端有限公司",
         "个人"},
        {"column titles are no party's labels",
         {line("项目名称     规格型号", 100, 300),
          line("货物或应税劳务、服务名称 规格型号", 100, 400)},
         parties("北京飞天下航空服务有限公司", "中铁文化旅游投资集团公司"),
         "北京飞天下航空服务有限公司",
         "中铁文化旅游投资集团公司"},
    };
    for (const PartyCase &c : cases) {
        InvoiceData text = c.text;
        SettledPlaces places;
        settle_parties(c.lines, 1800, {}, text, places);
        EXPECT_EQ(text.seller_name, c.seller) << c.what;
        EXPECT_EQ(text.buyer_name, c.buyer) << c.what;
        // A box is demanded only where settling changed the seller's name. Where the extractor's
        // value stands, no line need have supplied it.
        if (!c.seller.empty() && c.seller != c.text.seller_name) {
            EXPECT_TRUE(places.count("seller_name")) << c.what;
        }
    }
}

TEST(PrintedFields, ANameCellThatFailsItsChecksIsReadAgainEnlarged) {
    // Unsure of its characters, and not ending as a name does.
    const std::vector<OcrLine> lines = {line("名称: 深圳慧差旅数字信息有限公", 900, 200, 40),
                                        line("名称: 上海科之锐人才咨询有限公司", 100, 200)};
    Rereads rereads;
    // The first enlargement still yields a cut name at confidence 30, so the search has to go on.
    // Only at three times the size does the whole name appear. Answers start at the part's left
    // edge, as text found inside it would.
    rereads.give = [](const PixelBox &part, int scale) {
        return scale == 3 ? std::vector<OcrLine>{line("深圳慧差旅数字信息有限公司", part.x0, 200)}
                          : std::vector<OcrLine>{line("深圳慧差旅数字信", part.x0, 200, 30)};
    };
    InvoiceData text = parties("", "");
    SettledPlaces places;
    settle_parties(lines, 1800, rereads.reader(), text, places);
    EXPECT_EQ(text.seller_name, "深圳慧差旅数字信息有限公司");
    // This line is second in the list but further left, at 100 against 900, which makes it the
    // buyer's.
    EXPECT_EQ(text.buyer_name, "上海科之锐人才咨询公司");
    // Two calls in all, so the buyer's cell, which ends in 公司 and was given no low confidence, is
    // left alone.
    ASSERT_EQ(rereads.calls.size(), 2u); // the seller's cell, twice then three times the size
    EXPECT_EQ(rereads.calls[0].second, 2);
    EXPECT_EQ(rereads.calls[1].second, 3);
    // The cell's part begins after the label and its colon, on the label's line.
    EXPECT_GT(rereads.calls[0].first.x0, lines[0].symbols[2].x1);
    // Together with the next check this makes the part span the height 212, which lies within the
    // line printed at 200.
    EXPECT_LT(rereads.calls[0].first.top, 200 + 12);
    EXPECT_GT(rereads.calls[0].first.bottom, 200 + 12);
}

TEST(PrintedFields, TheIssuerIsTheNameAfterItsLabel) {
    struct Case {
        const char *what;
        std::vector<OcrLine> lines;
        std::string text, settled;
    };
    // The label is recognised with one of its characters lost or misread: 票人, 开系人 and 开人 all lead
    // to the issuer. 收款人 also ends in 人 but must not pass for it. The last two cases differ in
    // this: 熊静 is printed as the 收款人 and is dropped, while 马穗容 is contradicted by nothing and is
    // kept.
    const Case cases[] = {
        {"as printed",
         {line("收款人: 王陆   复核: 李思   开票人: 王梅   销售方:(章)", 0, 700)},
         "",
         "王梅"},
        {"its 开 lost",
         {line("收款人: 熊静; 复核人: 谌皋;", 0, 700), line("票人: 陈钢", 0, 760)},
         "熊静;",
         "陈钢"},
        {"its 票 misread", {line("收 款 人: 杜洪亮     开 系 人: 于秋红", 0, 700)}, "", "于秋红"},
        {"its 票 lost",
         {line("复 核: 李国芳     开 人: 张群辉     销 售 方:", 0, 700)},
         "",
         "张群辉"},
        {"a stray mark before the name", {line("开票人: ”王兴华", 0, 700)}, "”王兴华", "王兴华"},
        {"the name left out, the row's next label is no name",
         {line("收款人: 彭超梅  复核: 卓小粒  开景人: 销售方:", 0, 700)},
         "",
         ""},
        {"no 开票人 read: the 收款人 is no issuer",
         {line("收款人: 熊静;  复核人: 谌皋;", 0, 700)},
         "熊静;",
         ""},
        {"no 开票人 read: the extractor's name stands, its marks dropped",
         {line("备注", 0, 700)},
         ",马穗容",
         "马穗容"},
    };
    for (const Case &c : cases) {
        InvoiceData text;
        // The extractor's value goes in first, because settling may replace it, clean it or empty
        // it.
        text.issuer = c.text;
        SettledPlaces places;
        settle_issuer(c.lines, {}, text, places);
        EXPECT_EQ(text.issuer, c.settled) << c.what;
    }
}

TEST(PrintedFields, AnUnsureIssuerIsReadAgainAndKeptDoubtedWhereThatFails) {
    // The last argument is the confidence of the characters, and 45 is low enough here to have the
    // name read again.
    const std::vector<OcrLine> lines = {line("开票人: 蒙字琴", 0, 700, 45)};
    Rereads sharper;
    sharper.give = [](const PixelBox &part, int) {
        return std::vector<OcrLine>{line("蒙宇琴", part.x0, 700, 90)};
    };
    InvoiceData text;
    SettledPlaces places;
    settle_issuer(lines, sharper.reader(), text, places);
    EXPECT_EQ(text.issuer, "蒙宇琴");
    // One call suffices: the first answer comes with confidence 90, so no larger size is tried.
    EXPECT_EQ(sharper.calls.size(), 1u);
    // The confidence reported is that of the reading that was kept, not the 45 of the line first
    // read.
    EXPECT_EQ(places["issuer"].confidence, 90);

    // Its label cut short at the end of the line, the name not read: the place after it.
    Rereads after;
    // The answer still carries the rest of the label, 人 and its colon, which has to be removed to
    // leave the name.
    after.give = [](const PixelBox &part, int) {
        return std::vector<OcrLine>{line("人: 吴学会", part.x0, 700, 90)};
    };
    InvoiceData cut;
    settle_issuer({line("收款人: 朱莉   复核: 罗娟   开票", 0, 700)}, after.reader(), cut, places);
    EXPECT_EQ(cut.issuer, "吴学会");
    ASSERT_EQ(after.calls.size(), 1u);
    // The line ends at 开票, so there is no name to take a width from. The part must reach at least
    // 80 past its start, five characters at the width of 16 that the split helper above implies.
    EXPECT_GE(after.calls[0].first.x1 - after.calls[0].first.x0, 4 * 20);

    Rereads useless;
    InvoiceData unsure;
    settle_issuer(lines, useless.reader(), unsure, places);
    EXPECT_EQ(unsure.issuer, "蒙字琴");
    // The map still holds an entry from the earlier calls, so this also shows that settling
    // overwrites a field's place instead of keeping the first one.
    EXPECT_EQ(places["issuer"].confidence, 45); // doubted for it
    EXPECT_EQ(useless.calls.size(), 2u);
}

} // namespace

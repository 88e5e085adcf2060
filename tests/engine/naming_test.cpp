#include "plan.h"
#include "rename_engine.h"

#include "text_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using invoice_parser::cp_length;
using rename_engine::get_all_rule_fields;
using rename_engine::get_rule_field_by_name;
using rename_engine::InvoiceData;
using rename_engine::RenameEngine;
using rename_engine::RenameRule;
using rename_engine::RuleField;

// The two amounts differ so that a name shows which one was used, and the extension is in upper
// case so that a change of case would be seen.
InvoiceData sample_record() {
    InvoiceData d;
    d.seller_name = "A";
    d.buyer_name = "B公司";
    d.invoice_number = "24312000000012345678";
    d.invoice_date = "2024-01-15";
    d.total_amount = "1130.00";
    d.amount = "1000.00";
    d.remark = "备注文本";
    d.issuer = "张三";
    d.original_filename = "scan.PDF";
    return d;
}

TEST(RuleFieldTest, DisplayValuesInDropDownOrderAndLookup) {
    const std::vector<std::string> expected = {
        "无",     "销售方名称",   "购买方名称", "发票号码", "开票日期", "价税合计", "备注",
        "开票人", "金额(不含税)", "税额",       "发票代码", "发票类型", "序号",     "自定义内容"};
    EXPECT_EQ(get_all_rule_fields(), expected);
    for (const std::string &name : expected)
        EXPECT_EQ(rename_engine::display_value(get_rule_field_by_name(name)), name);
    EXPECT_EQ(get_rule_field_by_name("发票号码"), RuleField::INVOICE_NUMBER);
    EXPECT_EQ(rename_engine::member_name(RuleField::INVOICE_NUMBER), "INVOICE_NUMBER");
    // Exact match only: no trimming, no member names.
    EXPECT_EQ(get_rule_field_by_name("发票号码 "), RuleField::NONE);
    EXPECT_EQ(get_rule_field_by_name("INVOICE_NUMBER"), RuleField::NONE);
    EXPECT_EQ(get_rule_field_by_name(""), RuleField::NONE);
}

TEST(RenameEngineTest, DefaultsAndOutOfRangeSlotsIgnored) {
    RenameEngine engine;
    EXPECT_EQ(engine.separator(), "_");
    EXPECT_EQ(engine.save_directory(), "");
    for (const RenameRule &r : engine.rules())
        EXPECT_EQ(r, RenameRule{});
    // Valid slots run from 0 to 5, so 6 is the first one past the end. Both calls must leave the
    // rules untouched and not write outside them.
    engine.set_rule(6, RuleField::SELLER_NAME);
    engine.set_rule(-1, RuleField::SELLER_NAME);
    for (const RenameRule &r : engine.rules())
        EXPECT_EQ(r, RenameRule{});
    engine.set_rule(5, RuleField::CUSTOM, "x");
    EXPECT_EQ(engine.rules()[5], (RenameRule{RuleField::CUSTOM, "x"}));
    // Kept exactly as given, outer spaces included, unlike the texts that go into a file name.
    engine.set_save_directory("  /some dir ");
    EXPECT_EQ(engine.save_directory(), "  /some dir ");
}

TEST(SanitizeTest, Cases) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"A/B:C", "A／B：C"},
        {R"(\/:*?"<>|)", "＼／：＊？＂＜＞｜"},
        {" . name . ", "name"},
        {"..  ..", ""},
        {"\tna\tme\n", "name"},                   // controls go wherever they are
        {"\u3000name\u3000", "\u3000name\u3000"}, // ideographic space stays
        {"a. b", "a. b"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RenameEngine::_sanitize_filename(c.in), c.out) << c.in;
}

TEST(SanitizeTest, CutsAt200CodePointsWithoutStrippingAfterTheCut) {
    // A character outside the Basic Multilingual Plane counts once, not as two UTF-16 units.
    const std::string emoji = "\U0001F600";
    // 125 pairs make 250 code points. The cut at 200 leaves 100 pairs of 4 + 3 bytes, that is 700
    // bytes, which is the prefix expected below.
    std::string text;
    for (int i = 0; i < 125; ++i)
        text += emoji + "中";
    const std::string cut = RenameEngine::_sanitize_filename(text);
    EXPECT_EQ(cp_length(cut), 200U);
    EXPECT_EQ(cut, text.substr(0, 100 * (emoji.size() + std::string("中").size())));

    // The space is code point 200, so it becomes the last character once the y's are gone. It
    // stays because stripping comes before the cut; callers cannot count on a cleaned text not
    // ending in a space.
    const std::string spaced = std::string(199, 'x') + " " + std::string(50, 'y');
    EXPECT_EQ(RenameEngine::_sanitize_filename(spaced), std::string(199, 'x') + " ");
}

TEST(SanitizeTest, MalformedUtf8BecomesReplacementCharacter) {
    // The byte 0xFF cannot occur in UTF-8. The slash after it is still replaced, so one bad byte
    // does not stop the cleaning. It also ends the hex escape, which would otherwise swallow a
    // following b.
    EXPECT_EQ(RenameEngine::_sanitize_filename("a\xff/b"), "a\uFFFD／b");
}

TEST(GeneratePreviewNameTest, Cases) {
    struct Case {
        const char *what;
        std::vector<RenameRule> rules;
        std::string separator;
        InvoiceData data;
        std::string expected;
    };
    const InvoiceData base = sample_record();
    InvoiceData only_amount = base;
    only_amount.total_amount.clear();
    InvoiceData no_amounts = only_amount;
    no_amounts.amount.clear();
    InvoiceData slashed = base;
    slashed.seller_name = "A/B:C";
    InvoiceData dotted = base;
    dotted.seller_name = " .. ";
    InvoiceData no_ext = base;
    no_ext.original_filename = "scan";
    InvoiceData long_seller = base;
    long_seller.seller_name = std::string(199, 's') + " " + std::string(50, 't');
    InvoiceData empty_record;

    const RenameRule seller{RuleField::SELLER_NAME, {}};
    const RenameRule date{RuleField::INVOICE_DATE, {}};
    const RenameRule amount{RuleField::AMOUNT, {}};
    const std::vector<Case> cases = {
        {"all NONE keeps the current name", {}, "_", base, "scan.PDF"},
        {"all NONE, empty record", {}, "_", empty_record, ""},
        {"three slots, extension case kept",
         {seller, date, amount},
         "_",
         base,
         "A_2024-01-15_1130.00.PDF"},
        {"every field kind",
         {{RuleField::BUYER_NAME, {}},
          {RuleField::INVOICE_NUMBER, {}},
          {RuleField::REMARK, {}},
          {RuleField::ISSUER, {}},
          {RuleField::CUSTOM, "报销"},
          {RuleField::NONE, {}}},
         "-",
         base,
         "B公司-24312000000012345678-备注文本-张三-报销.PDF"},
        {"amount falls back to amount", {amount}, "_", only_amount, "1000.00.PDF"},
        {"both amounts empty: slot skipped", {seller, amount}, "_", no_amounts, "A.PDF"},
        {"slash and colon become fullwidth", {seller}, "_", slashed, "A／B：C.PDF"},
        {"value of spaces and dots skipped with its separator",
         {date, seller, amount},
         "_",
         dotted,
         "2024-01-15_1130.00.PDF"},
        {"empty custom skipped", {{RuleField::CUSTOM, ""}, seller}, "_", base, "A.PDF"},
        {"custom text cleaned", {{RuleField::CUSTOM, " a?b. "}}, "_", base, "a？b.PDF"},
        {"empty separator", {seller, date}, "", base, "A2024-01-15.PDF"},
        {"long separator inserted whole, cleaned like a part",
         {seller, date, seller},
         " // ",
         base,
         "A ／／ 2024-01-15 ／／ A.PDF"},
        {"plain separator kept", {seller, date}, " - ", base, "A - 2024-01-15.PDF"},
        {"same field twice", {seller, seller}, "_", base, "A_A.PDF"},
        {"no extension", {seller}, "_", no_ext, "A"},
        {"slot positions keep order with gaps",
         {{RuleField::NONE, {}}, date, {RuleField::NONE, {}}, seller},
         "_",
         base,
         "2024-01-15_A.PDF"},
        // Beyond 60 characters a field is cut where a word ends, or at 60, with a mark.
        {"a long value is cut to 60 with a mark",
         {seller, date},
         "_",
         long_seller,
         std::string(60, 's') + "…_2024-01-15.PDF"},
    };
    for (const Case &c : cases) {
        RenameEngine engine;
        for (std::size_t i = 0; i < c.rules.size(); ++i)
            engine.set_rule(static_cast<int>(i), c.rules[i].field, c.rules[i].custom_value);
        engine.set_separator(c.separator);
        EXPECT_EQ(engine.generate_preview_name(c.data), c.expected) << c.what;
    }
}

// The joined name is cut so that it, the largest counter and the extension fit the file
// system: 255 bytes on Linux (a Chinese character takes three), 255 UTF-16 units on Windows.
// Names hold no character that cuts them (NUL), breaks a tab-separated line, or changes how
// they are shown; a Windows device name gets a mark on every system.
TEST(GeneratePreviewNameTest, InvisibleCharactersAndDeviceNames) {
    struct Case {
        std::string seller;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::string("A\0B", 3), "AB.pdf"},
        {"A\tB\nC\r\x1b[31m\x7f", "ABC[31m.pdf"},
        {"\u202Efdp.exe", "fdp.exe.pdf"},
        {"A\u200BB\u200DC\uFEFF\u2066D\u00AD", "ABCD.pdf"},
        {"\u0085line\u2028para\u2029", "linepara.pdf"},
        {"  CON ", "CON_.pdf"},
        {"nul", "nul_.pdf"},
        {"Com1", "Com1_.pdf"},
        {"LPT9.backup", "LPT9_.backup.pdf"},
        {"AUX\t", "AUX_.pdf"},
        {"CONSOLE", "CONSOLE.pdf"},
        {"COM0", "COM0.pdf"},
        {"PRN公司", "PRN公司.pdf"},
    };
    RenameEngine engine;
    engine.set_rule(0, RuleField::SELLER_NAME);
    for (const Case &c : cases) {
        InvoiceData d;
        d.seller_name = c.seller;
        d.original_filename = "x.pdf";
        EXPECT_EQ(engine.generate_preview_name(d), c.expected) << c.seller;
    }
    // The separator is cleaned the same way.
    engine.set_rule(1, RuleField::CUSTOM, "b");
    engine.set_separator("\t\u202E-");
    InvoiceData d;
    d.seller_name = "a";
    d.original_filename = "x.pdf";
    EXPECT_EQ(engine.generate_preview_name(d), "a-b.pdf");
}

// The joined name is cut so that it, the largest counter and the extension fit the file
// system: 255 bytes on Linux (a Chinese character takes three), 255 UTF-16 units on Windows.
TEST(GeneratePreviewNameTest, CutToFitTheFileSystemWithRoomForACounter) {
    const std::string han = "销";
    const std::string emoji = "\U0001F600"; // four bytes, two UTF-16 units
    std::string long_han;
    for (int i = 0; i < 200; ++i)
        long_han += han;
    std::string long_emoji;
    for (int i = 0; i < 200; ++i)
        long_emoji += emoji;
    // Builds a text from whole characters. The string constructor that takes a count repeats a
    // single byte, which is of no use for characters of several bytes.
    auto repeat = [](const std::string &unit, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += unit;
        return out;
    };
    // Room for the stem: 255 less "(1000)" and ".pdf".
    constexpr std::size_t ROOM = 255 - 6 - 4;
    struct Case {
        const char *what;
        std::vector<std::string> parts; // custom texts, one per slot
        std::string separator;
        std::string expected_stem;
    };
#ifdef _WIN32
    // In UTF-16 units the room is 245: 200 for the first text, 1 for the separator and 44 of the
    // second text. An emoji takes two units, so 122 fit and one unit stays unused.
    const std::string three_sellers = repeat(han, 200) + "_" + repeat(han, ROOM - 201);
    const std::string emojis = repeat(emoji, ROOM / 2);
#else
    // In bytes, 245 / 3 gives 81 characters, or 243 bytes, so the cut falls inside the first text
    // and no separator appears. For the emoji, 245 / 4 gives 61, or 244 bytes. The bytes left over
    // must not be filled with part of a character.
    const std::string three_sellers = repeat(han, ROOM / 3);
    const std::string emojis = repeat(emoji, ROOM / 4);
#endif
    // The plain texts are split over two slots because one value alone is already cut at 200 code
    // points and could not reach the limit. 200 + 45 is exactly the room of 245, and 200 + 46
    // loses one y.
    const std::vector<Case> cases = {
        {"short names stay whole", {"a", "b"}, "_", "a_b"},
        {"exactly the room stays whole",
         {std::string(200, 'x'), std::string(ROOM - 200, 'x')},
         "",
         std::string(ROOM, 'x')},
        {"one byte over is cut",
         {std::string(200, 'x'), std::string(46, 'y')},
         "",
         std::string(200, 'x') + std::string(45, 'y')},
        {"long seller in three slots, cut between characters",
         {long_han, long_han, long_han},
         "_",
         three_sellers},
        {"characters beyond the basic plane are never split", {long_emoji}, "_", emojis},
    };
    for (const Case &c : cases) {
        RenameEngine engine;
        for (std::size_t i = 0; i < c.parts.size(); ++i)
            engine.set_rule(static_cast<int>(i), RuleField::CUSTOM, c.parts[i]);
        engine.set_separator(c.separator);
        // Only the file name is set: the custom texts do not need the record, and the extension
        // comes from this name.
        InvoiceData d;
        d.original_filename = "scan.pdf";
        const std::string name = engine.generate_preview_name(d);
        EXPECT_EQ(name, c.expected_stem + ".pdf") << c.what;
        // At the limit this is 245 for the stem, 4 for the extension and 6 for the counter,
        // exactly 255. A counter added later therefore needs no second cut.
        EXPECT_LE(RenameEngine::_name_length(name) + RenameEngine::COUNTER_ROOM.size(), 255U)
            << c.what;
        EXPECT_TRUE(invoice_parser::is_valid_utf8(name)) << c.what;
    }
    // The window's preview joins its kept values through the same cut.
    const std::array<std::string_view, RenameEngine::RULE_COUNT> parts = {long_han, long_han};
    // The array's remaining slots are empty views and are skipped. The joined text has 400
    // characters, far over the limit, so both sides really go through the cut. The extension is
    // passed in because its length takes up room too.
    EXPECT_EQ(RenameEngine::join_name_parts(parts, "", "x.ofd"),
              RenameEngine::_fit_name_length(long_han + long_han, ".ofd") + ".ofd");
    // All slots empty: the file's own name, which it already has on disk, is kept whole.
    InvoiceData d;
    // 254 bytes: it fits on disk, but is longer than a joined name may be. Going through the cut
    // would shorten a name that nobody asked to change.
    d.original_filename = std::string(250, 'n') + ".pdf";
    EXPECT_EQ(RenameEngine().generate_preview_name(d), d.original_filename);
}

// Settings change on one thread while another generates names, as the window's interface
// thread and its adding thread do. ThreadSanitizer checks this test for data races; here it
// checks that every name follows one whole set of settings, never a mix.
TEST(RenameEngineConcurrencyTest, SettersWhileGeneratingNames) {
    // Shared by both threads with no lock in the test, so the engine itself has to guard its
    // settings.
    RenameEngine engine;
    InvoiceData d = sample_record();
    d.seller_name = "S";
    d.buyer_name = "B";
    const std::vector<std::string> allowed = {"S_B.PDF",  "S-B.PDF", "B_S.PDF", "B-S.PDF",
                                              "S_S.PDF",  "S-S.PDF", "B_B.PDF", "B-B.PDF",
                                              "scan.PDF", "S.PDF",   "B.PDF"};
    // Atomic because the writer sets it while the main thread reads it in the loop condition.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // Even steps put the buyer in slot 0 and odd steps the seller in slot 1, so the name
            // goes from scan.PDF to B.PDF and then to B and S joined by whichever separator is
            // set.
            const RuleField f = i % 2 ? RuleField::SELLER_NAME : RuleField::BUYER_NAME;
            // The custom text changes length from 0 to 6 so that a string is rewritten while names
            // are being generated. It must not show in the name, since neither slot uses the
            // CUSTOM field.
            engine.set_rule(i % 2, f, std::string(static_cast<std::size_t>(i % 7), 'c'));
            engine.set_separator(i % 3 ? "_" : "-");
        }
        stop = true;
    });
    int generated = 0;
    // Runs at least once, even if the writer is done before the first check.
    while (!stop || generated == 0) {
        const std::string name = engine.generate_preview_name(d);
        // EXPECT and not ASSERT: an early return would destroy a thread that is still joinable,
        // which ends the whole program.
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name;
        ++generated;
    }
    writer.join();
    EXPECT_GT(generated, 0);
}

} // namespace

namespace {

// The buyer in the 购买方名称 slot: a company in the record's folded form, any other name as
// the invoice prints it. 丁俊卿 became 丁俊卿公司 and 南开大学 南开大学公司.
TEST(GeneratePreviewNameTest, BuyerSlotFoldsCompaniesOnlyAndNeverAddsCompany) {
    RenameEngine engine;
    engine.set_rule(0, RuleField::BUYER_NAME);
    const struct {
        const char *folded, *printed, *expected;
    } cases[] = {
        {"丁俊卿公司", "丁俊卿", "丁俊卿.pdf"},
        {"南开大学公司", "南开大学", "南开大学.pdf"},
        {"个人", "个人", "个人.pdf"},
        {"深圳市某某科技公司", "深圳市某某科技有限公司", "深圳市某某科技公司.pdf"},
        // A record with the printed name only (an OFD file's): as it stands.
        {"江苏京利华新材料有限公司", "", "江苏京利华新材料有限公司.pdf"},
        {"王小明", "", "王小明.pdf"},
    };
    for (const auto &c : cases) {
        InvoiceData d;
        d.buyer_name = c.folded;
        d.buyer_name_printed = c.printed;
        d.original_filename = "x.pdf";
        EXPECT_EQ(engine.generate_preview_name(d), c.expected) << c.printed;
    }
}

} // namespace

namespace {

// The parts beyond the six first fields: the amounts apart, the code, the type, and 序号 from
// the list; a long field cut at a word's end with a mark, the user's own text never.
TEST(GeneratePreviewNameTest, MorePartsAndLongFieldsCutAtAWord) {
    InvoiceData d = sample_record();
    d.tax_amount = "130.00";
    d.invoice_code = "044001900111";
    d.invoice_type = "增值税普通发票";
    d.remark =
        "订单号:12345 收款人:王五 复核人:赵六 地址:北京市海淀区中关村大街一号某某大厦十八层东侧 "
        "电话:010-12345678";
    RenameEngine engine;
    const RuleField fields[] = {RuleField::AMOUNT_WITHOUT_TAX, RuleField::TAX_AMOUNT,
                                RuleField::INVOICE_CODE, RuleField::INVOICE_TYPE,
                                RuleField::SERIAL};
    for (std::size_t i = 0; i < std::size(fields); ++i)
        engine.set_rule(static_cast<int>(i), fields[i]);
    EXPECT_EQ(engine.generate_preview_name(d), "1000.00_130.00_044001900111_增值税普通发票.PDF");
    const rename_engine::Proposal p =
        rename_engine::propose_name(engine, d, rename_engine::serial_text(7, 253));
    EXPECT_EQ(p.name, "1000.00_130.00_044001900111_增值税普通发票_007.PDF");
    EXPECT_TRUE(p.missing.empty()) << "序号 is never missing";
    EXPECT_EQ(rename_engine::serial_text(3, 9), "03");
    EXPECT_EQ(rename_engine::serial_text(1000, 1000), "1000");

    InvoiceData photo;
    photo.recognised_page.width = 100;
    EXPECT_EQ(rename_engine::invoice_type_name(photo), "图片");
    // An XML invoice or a receipt has no title read: its own kind in the same short words.
    const struct {
        const char *kind, *type;
    } kinds[] = {{"数电发票（增值税专用发票）", "数电专票"},
                 {"数电发票（普通发票）（红字）", "数电普票"},
                 {"电子发票（铁路电子客票）", "铁路电子客票"},
                 {"财政电子票据", "财政电子票据"}};
    for (const auto &k : kinds) {
        InvoiceData xml;
        xml.invoice_kind = k.kind;
        EXPECT_EQ(rename_engine::invoice_type_name(xml), k.type) << k.kind;
    }

    RenameEngine remark;
    remark.set_rule(0, RuleField::REMARK);
    const rename_engine::Proposal cut = rename_engine::propose_name(remark, d);
    EXPECT_EQ(cut.name, "订单号：12345 收款人：王五 复核人：赵六 "
                        "地址：北京市海淀区中关村大街一号某某大厦十八层东侧 "
                        "电话：010….PDF");
    EXPECT_EQ(cut.cut, std::vector<RuleField>{RuleField::REMARK});
    EXPECT_LE(cp_length(cut.name), RenameEngine::MAX_SHOWN_PART + 5);
    remark.set_rule(0, RuleField::CUSTOM, std::string(100, 'c'));
    EXPECT_EQ(remark.generate_preview_name(d), std::string(100, 'c') + ".PDF");
}

} // namespace

/*
 * Checks how an invoice's QR code completes or overrides the fields read from a PDF's text. The
 * first two tests call qr_fallback_needed and apply_qr_payload directly on hand-built records. The
 * QrParserTest cases write small PDFs with a code drawn on them and run the whole parser or the
 * command line over them, and the last test does the same with the sample invoices. Diagnostics
 * redirects process-wide streams, so where the silence or the single message matters, one must be
 * alive before the call under test.
 */
#include "pdf/qr_fallback.h"
#include "pdf/qr_payload.h"

#include "diagnostics.h"
#include "pdf_fixture.h"
#include "pdf_parser.h"
#include "qr_pages.h"
#include "temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace invoice_parser;
using pdf_fixture::Page;

namespace {

// The diagnostic lines written while one of these lives.
class Diagnostics {
public:
    // Both streams go to the same buffer, so a line counts whichever of the two it was written to.
    Diagnostics() { set_diagnostic_streams(&lines_, &lines_); }
    // lines_ dies with this object, so the global pointers to it have to be dropped first.
    ~Diagnostics() { set_diagnostic_streams(nullptr, nullptr); }
    // A copy's destructor would reset the streams while the first object was still collecting.
    Diagnostics(const Diagnostics &) = delete;
    Diagnostics &operator=(const Diagnostics &) = delete;
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(lines_.str());
        // A last line without a newline still counts, and an empty buffer gives an empty vector,
        // which is how the tests check for silence.
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

private:
    std::ostringstream lines_;
};

// The field after the type, the invoice code, is empty in DIGITAL, and its 742.93 is read as the
// total. In OLDER that field is filled, 182.08 is read as the amount without tax, and the date
// 20171006 comes out as 2017-10-06.
const std::string DIGITAL = "01,32,,25127000000546906425,742.93,2025-12-29,,";
const std::string OLDER = "01,10,033001600111,06675738,182.08,20171006,71262419633629765846,9D64,";

// Mind the argument order: number, date, total, then amount and code, which most callers leave
// empty.
InvoiceData record(std::string number, std::string date, std::string total, std::string amount = "",
                   std::string code = "") {
    InvoiceData d;
    d.invoice_code = std::move(code);
    d.invoice_number = std::move(number);
    d.invoice_date = std::move(date);
    d.total_amount = std::move(total);
    d.amount = std::move(amount);
    // The same name goes into the input and the expected record, so it never affects their
    // comparison; the diagnostic line is searched for it.
    d.original_filename = "发票.pdf";
    return d;
}

} // namespace

TEST(QrFallback, NeededOnlyWhenNumberDateOrTotalIsEmpty) {
    EXPECT_FALSE(qr_fallback_needed(record("06675738", "2017-10-06", "200.00")));
    // One empty field out of the three is enough, so each is emptied in turn while the other two
    // stay filled.
    EXPECT_TRUE(qr_fallback_needed(record("", "2017-10-06", "200.00")));
    EXPECT_TRUE(qr_fallback_needed(record("06675738", "", "200.00")));
    EXPECT_TRUE(qr_fallback_needed(record("06675738", "2017-10-06", "")));
    // The amount without tax alone is no reason to read the code.
    EXPECT_FALSE(qr_fallback_needed(record("06675738", "2017-10-06", "200.00", "")));
}

TEST(QrFallback, FillsWhatTheTextLeftAndTheCodeWinsDisagreements) {
    struct Case {
        const char *what;
        std::string code;
        InvoiceData text, expected;
        std::size_t lines; // diagnostic lines
    };
    // Each expected value is a whole record, so a case also fails when a field it does not mention
    // changes.
    const Case cases[] = {
        {"all empty, digital: the amount is the total", DIGITAL, record("", "", ""),
         record("25127000000546906425", "2025-12-29", "742.93"), 0},
        {"all empty, older type: the amount is no total; the code names the invoice", OLDER,
         record("", "", ""), record("06675738", "2017-10-06", "", "182.08", "033001600111"), 0},
        {"the older type's amount kept when the text gives one", OLDER,
         record("06675738", "2017-10-06", "", "180.00"),
         record("06675738", "2017-10-06", "", "180.00", "033001600111"), 0},
        {"the text's code kept", OLDER,
         record("06675738", "2017-10-06", "", "180.00", "1234567890"),
         record("06675738", "2017-10-06", "", "180.00", "1234567890"), 0},
        {"the text's total kept (only numbers and dates are compared)", DIGITAL,
         record("25127000000546906425", "2025-12-29", "700.00"),
         record("25127000000546906425", "2025-12-29", "700.00"), 0},
        {"agreeing date written otherwise", DIGITAL, record("25127000000546906425", "20251229", ""),
         record("25127000000546906425", "20251229", "742.93"), 0},
        {"number differs", DIGITAL, record("25127000000546906000", "2025-12-29", "742.93"),
         record("25127000000546906425", "2025-12-29", "742.93"), 1},
        {"number and date differ: still one line", OLDER,
         record("71262419", "2017-10-07", "", "182.08"),
         record("06675738", "2017-10-06", "", "182.08", "033001600111"), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto payload = parse_qr_payload(c.code);
        // The payload is dereferenced below, so a text that does not parse has to end the test
        // here.
        ASSERT_TRUE(payload);
        // Made afresh for each case and after the parsing, so that only lines from
        // apply_qr_payload are counted.
        Diagnostics diagnostics;
        // Works on a copy, since the number the text gave is still needed to check the message.
        InvoiceData data = c.text;
        apply_qr_payload(data, *payload);
        EXPECT_EQ(data, c.expected);
        const auto lines = diagnostics.lines();
        // Must be an ASSERT: with no line written, lines[0] below would be out of range.
        ASSERT_EQ(lines.size(), c.lines);
        if (c.lines == 1) {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(lines[0].rfind("[PDF] ", 0), 0U) << lines[0];
            EXPECT_NE(lines[0].find("发票.pdf"), std::string::npos) << lines[0];
            // The line has to show both sides of the disagreement, for instance 71262419 from the
            // text and 06675738 from the code.
            EXPECT_NE(lines[0].find(c.text.invoice_number), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(payload->invoice_number), std::string::npos) << lines[0];
        }
    }
}

// GoogleTest builds a new fixture for each test, so file names need to differ only within one
// test.
class QrParserTest : public ::testing::Test {
protected:
    std::string write(const std::string &name, const Page &page) {
        const std::string path = dir_.path(name);
        pdf_fixture::write_pdf(path, {page});
        return path;
    }
    test_support::TempTree dir_;
};

namespace {

// An invoice page whose text gives what is asked, with the code at the top left.
Page coded_page(const std::string &code, const std::string &number, const std::string &date,
                const std::string &total) {
    // An empty argument leaves out the label together with its value, so the parser sees no trace
    // of that field.
    Page page;
    qr_pages::code_image(page, 20, 20, 60, code);
    page.text(200, 50, "电子发票（普通发票）", pdf_fixture::Font::Song, 16);
    if (!number.empty())
        page.text(400, 90, "发票号码：" + number);
    if (!date.empty())
        page.text(400, 110, "开票日期：" + date);
    // The sum in words is fixed at 742.93; a caller that passes 700.00 changes only the figures.
    if (!total.empty())
        page.text(300, 400, "价税合计（大写）柒佰肆拾贰圆玖角叁分 （小写）￥" + total);
    return page;
}

// The 合计 line of amount and tax that make the code's total 742.93: with it the text's amounts
// check each other, and the code is not needed for them.
Page with_amounts(Page page) {
    // 700.88 + 42.05 = 742.93, so this line fits only pages whose total is 742.93.
    page.text(60, 380, "合 计 ¥700.88 ¥42.05");
    return page;
}

} // namespace

TEST_F(QrParserTest, TheCodeFillsWhatTheTextLacks) {
    Diagnostics diagnostics;
    // Nothing printed but the code.
    InvoiceData data = PDFParser().parse(write("bare.pdf", coded_page(DIGITAL, "", "", "")));
    EXPECT_EQ(data.invoice_number, "25127000000546906425");
    EXPECT_EQ(data.invoice_date, "2025-12-29");
    EXPECT_EQ(data.total_amount, "742.93");
    // The total missing: the digital code gives it; an older code gives the amount instead.
    data = PDFParser().parse(
        write("no-total.pdf", coded_page(DIGITAL, "25127000000546906425", "2025年12月29日", "")));
    EXPECT_EQ(data.total_amount, "742.93");
    data =
        PDFParser().parse(write("older.pdf", coded_page(OLDER, "06675738", "2017年10月06日", "")));
    // The total stays empty because 182.08 excludes the tax; taking it as the total would
    // understate the invoice.
    EXPECT_EQ(data.total_amount, "");
    EXPECT_EQ(data.amount, "182.08");
    EXPECT_EQ(data.invoice_number, "06675738");
    // Filling an empty field is no disagreement, so none of the three parses may write a line.
    EXPECT_TRUE(diagnostics.lines().empty());
}

TEST_F(QrParserTest, TheCodeIsReadOnlyWhenNeededOrAsked) {
    // The text gives all three fields and amounts that agree, with a number the code
    // contradicts: the plain parse does not read the code, so the text stands; reading it makes
    // the code win, with one line.
    const std::string path = write(
        "full.pdf",
        with_amounts(coded_page(DIGITAL, "25127000000546906000", "2025年12月29日", "742.93")));
    {
        // The inner scope ends this collector before the next one starts; otherwise its destructor
        // would detach the later one's streams.
        Diagnostics diagnostics;
        const InvoiceData data = PDFParser().parse(path);
        EXPECT_EQ(data.invoice_number, "25127000000546906000");
        EXPECT_TRUE(diagnostics.lines().empty());
    }
    Diagnostics diagnostics;
    std::optional<QrPayload> qr;
    const InvoiceData data = PDFParser().parse_reading_qr(path, qr);
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->raw, DIGITAL);
    EXPECT_EQ(data.invoice_number, "25127000000546906425");
    EXPECT_EQ(data.total_amount, "742.93");
    EXPECT_EQ(diagnostics.lines().size(), 1U);

    // Agreeing text and code: nothing changes, nothing is said.
    const std::string agreeing =
        write("agree.pdf", coded_page(DIGITAL, "25127000000546906425", "2025年12月29日", "742.93"));
    // From here on lines go to this collector and no longer to the outer one, whose count has
    // already been checked.
    Diagnostics quiet;
    const InvoiceData plain = PDFParser().parse(agreeing);
    EXPECT_EQ(PDFParser().parse_reading_qr(agreeing, qr), plain);
    EXPECT_TRUE(qr);
    EXPECT_TRUE(quiet.lines().empty());
}

// Amounts that cannot check each other (no amount printed) are checked against the code; a
// total that the code contradicts is kept as printed and named.
TEST_F(QrParserTest, TheCodeChecksAmountsTheTextCannot) {
    Diagnostics diagnostics;
    // Without the line from with_amounts the total stands alone, so even the plain parse turns to
    // the code, though no field is empty.
    const InvoiceData differs = PDFParser().parse(write(
        "differs.pdf", coded_page(DIGITAL, "25127000000546906425", "2025年12月29日", "700.00")));
    EXPECT_EQ(differs.total_amount, "700.00");
    EXPECT_EQ(differs.checks, std::vector<std::string>{"二维码金额 742.93 ≠ 价税合计 700.00"});
    const InvoiceData same = PDFParser().parse(
        write("same.pdf", coded_page(DIGITAL, "25127000000546906425", "2025年12月29日", "742.93")));
    EXPECT_EQ(same.checks, std::vector<std::string>{});
}

TEST_F(QrParserTest, NoCodeLeavesTheTextAlone) {
    Page page;
    page.text(400, 90, "发票号码：06675738");
    const std::string path = write("nocode.pdf", page);
    Diagnostics diagnostics;
    // Starts out filled, so that finding it empty afterwards proves that parse_reading_qr clears
    // it when the page has no code.
    std::optional<QrPayload> qr = parse_qr_payload(DIGITAL);
    const InvoiceData data = PDFParser().parse_reading_qr(path, qr);
    EXPECT_FALSE(qr);
    EXPECT_EQ(data, PDFParser().parse(path));
    EXPECT_EQ(data.invoice_number, "06675738");
    EXPECT_TRUE(diagnostics.lines().empty());
}

namespace {

// Returns what the command writes to standard output, or an empty string when the pipe cannot be
// opened. The exit status is dropped, so a failing command shows up only as missing or wrong
// output.
std::string run(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buf[4096];
    // fread returns 0 at the end of the output as well as on an error, and either ends the loop.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    pclose(pipe);
    return out;
}

} // namespace

TEST_F(QrParserTest, CommandLineFieldsWithQr) {
#ifdef _WIN32
    GTEST_SKIP() << "runs the command line through a POSIX shell; scripts/test-windows.sh runs "
                    "it on Windows";
#endif
    const std::string coded = write(
        "coded.pdf",
        with_amounts(coded_page(DIGITAL, "25127000000546906000", "2025年12月29日", "742.93")));
    Page plain;
    plain.text(400, 90, "发票号码：06675738");
    const std::string uncoded = write("plain.pdf", plain);
    // The single quotes keep paths with spaces whole, but a path that itself contains a single
    // quote would break the command.
    const std::string out = run(std::string("'") + INVOICE_CLI_PATH + "' fields --qr '" + coded +
                                "' '" + uncoded + "' 2>/dev/null");
    // The output is one JSON object per file, in the order of the arguments.
    std::istringstream lines(out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << out;
    const auto first = nlohmann::json::parse(line);
    EXPECT_EQ(first["invoice_number"], "25127000000546906425"); // the code won
    // Compares the whole object, so an extra key, such as an empty invoice code, would fail too.
    EXPECT_EQ(first["qr"], nlohmann::json({{"type", "32"},
                                           {"invoice_number", "25127000000546906425"},
                                           {"invoice_date", "2025-12-29"},
                                           {"total_amount", "742.93"},
                                           {"raw", DIGITAL}}));
    ASSERT_TRUE(std::getline(lines, line)) << out;
    const auto second = nlohmann::json::parse(line);
    // With --qr the key is there even when no code was found, and is then null; without the option
    // it is absent.
    EXPECT_TRUE(second.contains("qr"));
    EXPECT_TRUE(second["qr"].is_null());
    EXPECT_EQ(second["invoice_number"], "06675738");
    // Without --qr there is no "qr" and the text stands.
    const auto without = nlohmann::json::parse(
        run(std::string("'") + INVOICE_CLI_PATH + "' fields '" + coded + "' 2>/dev/null"));
    EXPECT_FALSE(without.contains("qr"));
    EXPECT_EQ(without["invoice_number"], "25127000000546906000");
}

// Every real invoice of the samples carries a code that agrees with what it prints; the one that
// does not is the Shenzhen blockchain invoice, whose code is a link. Reading every code says
// nothing and changes no field, but for an older type's amount that the text left empty, which
// it fills with the printed one.
TEST(QrSamples, EveryInvoiceCodeAgreesWithThePrintedValues) {
    const std::string samples = std::string(INVOICE_TEST_DATA) + "/samples/pdf/";
    std::ifstream in(samples + "expected.jsonl");
    ASSERT_TRUE(in) << samples;
    int files = 0, records = 0;
    Diagnostics diagnostics;
    for (std::string line; std::getline(in, line);) {
        const auto expected = nlohmann::json::parse(line);
        const std::string file = expected["file"];
        SCOPED_TRACE(file);
        // Counted before the exception below, which is why files ends one higher than records.
        ++files;
        std::optional<QrPayload> qr;
        const InvoiceData data = PDFParser().parse_reading_qr(samples + file, qr);
        InvoiceData plain = PDFParser().parse(samples + file);
        if (file == "other-shenzhen-dingjunshan-hotel.pdf") {
            EXPECT_FALSE(qr);
            EXPECT_EQ(data, plain);
            continue;
        }
        ASSERT_TRUE(qr);
        // Here the code is expected to add an amount the text lacked. It is checked against the
        // printed one and then copied into plain, so that the comparison below still covers every
        // other field.
        if (plain.amount.empty() && !qr_amount_is_total(qr->type)) {
            EXPECT_EQ(data.amount, expected["amount"]);
            plain.amount = data.amount;
        }
        EXPECT_EQ(data, plain);
        ++records;
        EXPECT_EQ(qr->invoice_number, expected["invoice_number"]);
        EXPECT_EQ(qr->invoice_date, expected["invoice_date"]);
        if (qr_amount_is_total(qr->type))
            EXPECT_EQ(qr->total_amount, expected["total_amount"]);
        else
            EXPECT_EQ(qr->amount, expected["amount"]);
    }
    // Exact counts catch a shortened list; adding a sample means raising them.
    EXPECT_EQ(files, 23);
    EXPECT_EQ(records, 22);
    EXPECT_TRUE(diagnostics.lines().empty());
}

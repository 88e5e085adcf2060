// The real invoices of tests/data/samples/pdf against what they print (expected.jsonl).
#include "diagnostics.h"
#include "dispatch.h"
#include "pdf_parser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace invoice_parser {
namespace {

// The trailing slash lets file names be appended directly.
const std::string SAMPLES = std::string(INVOICE_TEST_DATA) + "/samples/pdf/";

// Names print full-width parentheses; the extractor writes ASCII ones.
std::string ascii_parentheses(std::string text) {
    // Each search restarts at the beginning and still ends, because every pass removes one wide
    // parenthesis and the replacement contains none.
    for (const auto &[wide, narrow] : {std::pair{"（", "("}, std::pair{"）", ")"}})
        for (std::size_t at; (at = text.find(wide)) != std::string::npos;)
            text.replace(at, std::string_view(wide).size(), narrow);
    return text;
}

// A name without a branch falls through to the buyer. A field added to the list in the test below
// needs its own branch here, or it is compared with the wrong value.
std::string field_of(const InvoiceData &d, std::string_view field) {
    if (field == "invoice_number")
        return d.invoice_number;
    if (field == "invoice_date")
        return d.invoice_date;
    if (field == "total_amount")
        return d.total_amount;
    if (field == "seller_name")
        return d.seller_name;
    return d.buyer_name;
}

TEST(PdfSamples, KeyFieldsMatchThePrintedInvoice) {
    std::ifstream in(SAMPLES + "expected.jsonl");
    ASSERT_TRUE(in) << SAMPLES;
    std::ostringstream diagnostics;
    // Both streams go to the local buffer so that any message printed while parsing fails the test
    // at its end. The redirection comes after the ASSERT, which could otherwise return with the
    // streams still pointing at a destroyed object.
    set_diagnostic_streams(&diagnostics, &diagnostics);
    int files = 0;
    for (std::string line; std::getline(in, line);) {
        // Each line must hold a whole JSON value; a blank line makes parse throw.
        const auto expected = nlohmann::json::parse(line);
        const std::string file = expected["file"];
        const InvoiceData got = parse_invoice(SAMPLES + file);
        ++files;
        EXPECT_EQ(got.original_filename, file);
        for (const char *field :
             {"invoice_number", "invoice_date", "total_amount", "seller_name", "buyer_name"}) {
            const std::string want = expected[field];
            const std::string have = field_of(got, field);
            // Both sides are normalised, so a difference in parenthesis width alone is no failure.
            EXPECT_EQ(ascii_parentheses(have), ascii_parentheses(want)) << file << " " << field;
        }
    }
    set_diagnostic_streams(nullptr, nullptr);
    // The count stops a shortened list from passing unnoticed. It has to change whenever a line is
    // added to or removed from expected.jsonl.
    EXPECT_EQ(files, 23);
    EXPECT_EQ(diagnostics.str(), "");
}

// The lines of a remark box are joined as they are: the space between two entries printed on
// lines of their own ("…;" and the next) is not compared.
std::string no_space_after_entries(std::string text) {
    for (std::size_t at = text.find("; "); at != std::string::npos; at = text.find("; ", at))
        text.erase(at + 1, 1);
    return text;
}

// Each run of white space one space, as the remark keeps it.
std::string single_spaces(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool white = c == ' ' || c == '\t' || c == '\n';
        if (!white)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Every value the invoice prints, as expected.jsonl writes it (written from the invoices, never
// from this program's output): amount and tax (empty where *** stands), the buyer in the naming
// rule's form and as printed, the seller as printed (its full-width parentheses too), the
// issuer as printed and the remark as printed with each run of its whitespace one space.
// Each value is read from its own box, so none may run into a neighbour's.
TEST(PdfSamples, EveryPrintedFieldMatches) {
    std::ifstream in(SAMPLES + "expected.jsonl");
    ASSERT_TRUE(in) << SAMPLES;
    std::ostringstream diagnostics;
    set_diagnostic_streams(&diagnostics, &diagnostics);
    int files = 0;
    for (std::string line; std::getline(in, line);) {
        const auto e = nlohmann::json::parse(line);
        const std::string file = e["file"];
        const InvoiceData got = parse_invoice(SAMPLES + file);
        ++files;
        const std::pair<std::string, std::string> fields[] = {
            {got.amount, e["amount"]},
            {got.tax_amount, e["tax_amount"]},
            {got.issuer, e["issuer_printed"]},
            {no_space_after_entries(got.remark),
             no_space_after_entries(single_spaces(e["remark_printed"].get<std::string>()))},
            {got.seller_name, e["seller_name"]},
            {ascii_parentheses(got.buyer_name), ascii_parentheses(e["buyer_name"])},
            {invoice_parser::printed_buyer(got), e["buyer_name_printed"]},
        };
        const char *names[] = {"amount", "tax_amount", "issuer",          "remark",
                               "seller", "buyer",      "buyer as printed"};
        for (std::size_t i = 0; i < std::size(fields); ++i)
            EXPECT_EQ(fields[i].first, fields[i].second) << file << " " << names[i];
        // The printed values agree with each other: nothing to mark.
        EXPECT_EQ(got.checks, std::vector<std::string>{}) << file;
    }
    set_diagnostic_streams(nullptr, nullptr);
    EXPECT_EQ(files, 23);
    EXPECT_EQ(diagnostics.str(), "");
}

// The railway e-ticket, every value it prints: no seller, no issuer, no amount or tax apart
// from the fare, which is the total.
TEST(PdfSamples, RailwayTicketGivesEveryPrintedValue) {
    std::ifstream in(SAMPLES + "expected.jsonl");
    nlohmann::json expected;
    for (std::string line; std::getline(in, line);)
        if (const auto j = nlohmann::json::parse(line);
            j["file"] == "railway-wuxidong-suzhoubei.pdf")
            expected = j;
    // The value stays null when the list cannot be opened or has no entry for this ticket, so the
    // test stops here instead of comparing with nulls.
    ASSERT_FALSE(expected.is_null());
    const InvoiceData got = parse_invoice(SAMPLES + "railway-wuxidong-suzhoubei.pdf");
    EXPECT_EQ(got.invoice_number, expected["invoice_number"]);
    EXPECT_EQ(got.invoice_date, expected["invoice_date"]);
    EXPECT_EQ(got.total_amount, expected["total_amount"]);
    EXPECT_EQ(got.amount, expected["amount"]);
    EXPECT_EQ(got.tax_amount, expected["tax_amount"]);
    EXPECT_EQ(got.seller_name, expected["seller_name"]);
    EXPECT_EQ(got.buyer_name, expected["buyer_name"]);
    EXPECT_EQ(got.issuer, expected["issuer_printed"]);
    // The literal checks the fare independently of the JSON entry.
    EXPECT_EQ(got.total_amount, "14.00");
}

// Standard output of a command; paths here hold no single quote.
std::string run(const std::string &command) {
    // A pipe that cannot be opened gives an empty string, and the exit status is dropped, so a
    // failing command shows up only as missing output.
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buf[4096];
    // The buffer is not terminated, so exactly n bytes are appended; a count of zero means end of
    // output or a read error.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    pclose(pipe);
    return out;
}

std::string shell_quoted(const std::string &path) {
    return "'" + path + "'";
}

TEST(PdfSamples, CommandLinePrintsWhatTheParserReads) {
#ifdef _WIN32
    GTEST_SKIP() << "runs the command line through a POSIX shell; scripts/test-windows.sh runs "
                    "it on Windows";
#endif
    const std::string cli = shell_quoted(INVOICE_CLI_PATH);
    std::vector<std::string> files;
    std::string args;
    for (const auto &entry : std::filesystem::directory_iterator(SAMPLES))
        if (entry.path().extension() == ".pdf") {
            files.push_back(entry.path().string());
            args += ' '; // appended: GCC 12 at -O3 warns falsely (-Wrestrict) on " " + ...
            args += shell_quoted(files.back());
        }
    std::sort(files.begin(), files.end());
    for (const std::string &file : {files.front(), files.back()})
        EXPECT_EQ(run(cli + " text " + shell_quoted(file) + " 2>/dev/null"),
                  PDFParser()._extract_text(file) + "\n")
            << file;

    std::istringstream lines(run(cli + " fields" + args + " 2>/dev/null"));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const auto j = nlohmann::json::parse(line);
        const InvoiceData d = parse_invoice(j["path"].get<std::string>());
        EXPECT_EQ(j["seller_name"], d.seller_name);
        EXPECT_EQ(j["buyer_name"], d.buyer_name);
        EXPECT_EQ(j["invoice_number"], d.invoice_number);
        EXPECT_EQ(j["invoice_date"], d.invoice_date);
        EXPECT_EQ(j["amount"], d.amount);
        EXPECT_EQ(j["tax_amount"], d.tax_amount);
        EXPECT_EQ(j["total_amount"], d.total_amount);
        EXPECT_EQ(j["remark"], d.remark);
        EXPECT_EQ(j["issuer"], d.issuer);
        EXPECT_EQ(j["original_filename"], d.original_filename);
    }
    EXPECT_EQ(count, files.size());
}

// The window parses on its worker and on the interface thread at once; each parse owns its
// document, so two threads get what one thread gets.
TEST(PdfSamples, TwoThreadsParseAsOneDoes) {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(SAMPLES))
        if (entry.path().extension() == ".pdf")
            files.push_back(entry.path().string());
    // The reference results are complete before the second thread starts.
    std::vector<InvoiceData> alone;
    for (const std::string &file : files)
        alone.push_back(parse_invoice(file));

    // Both vectors get their full size first, so each thread only assigns to elements of its own
    // vector and nothing is reallocated.
    std::vector<InvoiceData> first(files.size()), second(files.size());
    std::thread other([&] {
        // Going backwards makes the two threads work mostly on different files at the same moment.
        for (std::size_t i = files.size(); i-- > 0;)
            second[i] = parse_invoice(files[i]);
    });
    for (std::size_t i = 0; i < files.size(); ++i)
        first[i] = parse_invoice(files[i]);
    // The join must come before second is read and before the captured locals go away.
    other.join();
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
}

} // namespace
} // namespace invoice_parser

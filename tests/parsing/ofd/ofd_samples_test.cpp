// The real OFD invoices of tests/data/samples/ofd give the values a user reads on them, through
// the parser and through the command line's `fields`.

#include "dispatch.h"
#include "ofd/ofd_parser.h"

#include "ofd_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

namespace invoice_parser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the sample packages through three routes and compares the results with expected.jsonl,
// which holds one JSON object per package. The first test parses in process, the second compares
// the records of two threads parsing at once, and the third starts the command line and reads its
// output. The first and third share expected_lines() and the whitespace rule for remarks, and the
// third relies on output lines coming in the order of the expected lines.
const fs::path SAMPLES = fs::path(INVOICE_TEST_DATA) / "samples" / "ofd";

const char *const FIELDS[] = {"seller_name",  "buyer_name", "invoice_number",
                              "invoice_date", "amount",     "tax_amount",
                              "total_amount", "remark",     "issuer"};

// A file that cannot be opened gives an empty list, not an error, so callers have to check the
// count; malformed JSON throws and fails the test.
std::vector<json> expected_lines() {
    std::vector<json> out;
    std::ifstream in(SAMPLES / "expected.jsonl");
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(json::parse(line));
    return out;
}

// The remark as printed, its whitespace ignored: the record keeps none of it.
std::string without_whitespace(const std::string &text) {
    // Comparing single bytes is sound in UTF-8, where no byte of a multi-byte character equals an
    // ASCII blank. A carriage return or a full-width space stays.
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n')
            out += c;
    return out;
}

std::string field(const InvoiceData &d, const std::string &name) {
    // The expected lines hold the remark under this key with its whitespace; the caller strips
    // that side before comparing.
    if (name == "remark_printed")
        return d.remark;
    const std::pair<const char *, const std::string *> all[] = {
        {"seller_name", &d.seller_name},
        {"buyer_name", &d.buyer_name},
        {"invoice_number", &d.invoice_number},
        {"invoice_date", &d.invoice_date},
        {"amount", &d.amount},
        {"tax_amount", &d.tax_amount},
        {"total_amount", &d.total_amount},
        {"remark", &d.remark},
        {"issuer", &d.issuer},
        {"original_filename", &d.original_filename}};
    for (const auto &[key, value] : all)
        if (name == key)
            return *value;
    // Without this failure, a misspelt key with an empty expected value would pass.
    ADD_FAILURE() << "no field " << name;
    return {};
}

TEST(OfdSamples, ParseGivesExpectedValues) {
    const auto expected = expected_lines();
    // With no expected lines the loop below would check nothing and pass.
    ASSERT_EQ(expected.size(), 5u);
    ofd_fixture::CapturedDiagnostics diagnostics;
    for (const json &e : expected) {
        const std::string file = e.at("file");
        const InvoiceData d = OFDParser().parse((SAMPLES / file).string());
        EXPECT_EQ(d.original_filename, file);
        for (const auto &[key, value] : e.items()) {
            if (key == "file")
                continue;
            EXPECT_EQ(field(d, key), key == "remark_printed"
                                         ? without_whitespace(value.get<std::string>())
                                         : value.get<std::string>())
                << file << " " << key;
        }
    }
    // The test invoice full of placeholder digits is read without a failure.
    const InvoiceData w = OFDParser().parse((SAMPLES / "wuhan-metro-test-invoice.ofd").string());
    EXPECT_EQ(w.seller_name, "武汉地铁集团有限公司");
    EXPECT_TRUE(diagnostics.lines().empty());
    EXPECT_TRUE(diagnostics.traces().empty());
}

TEST(OfdSamples, SameRecordsOnTwoThreads) {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(SAMPLES))
        if (entry.path().extension() == ".ofd")
            files.push_back(entry.path());
    // Directory order is unspecified, but both threads walk this one list, so their records line
    // up by index.
    ASSERT_EQ(files.size(), 6u);
    const auto parse_all = [&files] {
        std::vector<InvoiceData> out;
        for (int round = 0; round < 3; ++round)
            for (const fs::path &f : files)
                out.push_back(parse_invoice(f.string()));
        return out;
    };
    // The explicit policy forces a second thread; the default one may defer the work until get(),
    // after the other run has ended.
    auto other = std::async(std::launch::async, parse_all);
    const auto mine = parse_all();
    // Compares 18 records a side, three rounds of six files.
    EXPECT_EQ(other.get(), mine);
}

TEST(OfdSamples, CliFieldsPrintsOnlyJson) {
#ifdef _WIN32
    GTEST_SKIP() << "runs the command line through a POSIX shell; scripts/test-windows.sh runs "
                    "it on Windows";
#endif
    const auto expected = expected_lines();
    ofd_fixture::TempDir dir;
    const std::string err = dir.path("stderr.txt");
    std::string command = std::string("'") + INVOICE_CLI_PATH + "' fields";
    for (const json &e : expected)
        command += " '" + (SAMPLES / e.at("file").get<std::string>()).string() + "'";
    // popen reads standard output only, so standard error goes to a file that is checked at the
    // end.
    command += " 2>'" + err + "'";

    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        out.append(buffer, n);
    // The pipe is released first so that the deleter does not close it a second time; closing by
    // hand gives the exit status.
    ASSERT_EQ(::pclose(pipe.release()), 0);

    std::istringstream lines(out);
    std::size_t i = 0;
    for (std::string line; std::getline(lines, line); ++i) {
        // Stops before expected[i] could be read past its end when there are too many lines; the
        // count after the loop catches too few.
        ASSERT_LT(i, expected.size()) << line;
        const json got = json::parse(line); // throws on anything but JSON
        const json &e = expected[i];
        EXPECT_EQ(fs::path(got.at("path").get<std::string>()).filename(),
                  e.at("file").get<std::string>());
        for (const char *key : FIELDS) {
            const std::string printed = std::string(key) == "remark" ? "remark_printed" : key;
            // A key the expected line leaves out must be printed as an empty string, whereas the
            // parser test skips such keys.
            const std::string want =
                e.contains(printed) ? without_whitespace(e.at(printed).get<std::string>()) : "";
            EXPECT_EQ(got.at(key).get<std::string>(), want) << e.at("file") << " " << key;
        }
    }
    EXPECT_EQ(i, expected.size());
    EXPECT_EQ(ofd_fixture::read_file(err), "");
}

} // namespace
} // namespace invoice_parser

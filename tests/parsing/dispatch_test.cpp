// parse_invoice chooses the parser by the lower-cased extension and never throws.

#include "dispatch.h"

#include "ofd/ofd_fixture.h"

#include <gtest/gtest.h>

namespace invoice_parser {
namespace {

using ofd_fixture::CapturedDiagnostics;

TEST(ParseInvoice, ChoosesTheParserByExtension) {
    ofd_fixture::TempDir dir;
    struct Case {
        const char *name;
        const char *line_prefix; // nullptr: unsupported, nothing printed
    };
    const Case cases[] = {
        {"a.OFD", "[OFD] "},  {"b.Ofd", "[OFD] "},  {"c.ofd", "[OFD] "},    {"d.PDF", "[PDF] "},
        {"e.Pdf", "[PDF] "},  {"f.pdf", "[PDF] "},  {"g.pdf.bak", nullptr}, {".pdf", nullptr},
        {"h.", nullptr},      {"i", nullptr},       {"j.JPG", "[图像] "},   {"k.jpeg", "[图像] "},
        {"l.png", "[图像] "}, {"m.TIF", "[图像] "}, {"n.tiff", "[图像] "},  {"o.bmp", "[图像] "},
        {"p.gif", nullptr},
    };
    for (const Case &c : cases) {
        // The file exists but is no invoice; for an unsupported name it is never opened.
        const std::string path = dir.path(c.name);
        ofd_fixture::write_file(path, "not an invoice");
        CapturedDiagnostics diagnostics;
        InvoiceData d;
        EXPECT_NO_THROW(d = parse_invoice(path)) << c.name;
        InvoiceData only_name;
        only_name.original_filename = c.name;
        EXPECT_EQ(d, only_name) << c.name;
        const auto lines = diagnostics.lines();
        if (!c.line_prefix) {
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        ASSERT_FALSE(lines.empty()) << c.name;
        for (const std::string &line : lines)
            EXPECT_EQ(line.rfind(c.line_prefix, 0), 0u) << c.name << ": " << line;
    }
}

TEST(ParseInvoice, MissingFilesGiveTheNameOnly) {
    for (const char *name : {"missing.ofd", "missing.pdf", "missing.txt", "missing.jpg"}) {
        CapturedDiagnostics diagnostics;
        const InvoiceData d = parse_invoice(std::string("/no/such/folder/") + name);
        InvoiceData only_name;
        only_name.original_filename = name;
        EXPECT_EQ(d, only_name) << name;
    }
}

} // namespace
} // namespace invoice_parser

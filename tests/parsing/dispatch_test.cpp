// parse_invoice chooses the parser by the lower-cased extension and never throws.

#include "dispatch.h"

#include "image/invoice_images.h"
#include "ofd/ofd_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

#ifdef __linux__
// The bytes this process has read so far, as the system counts them.
std::uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == "rchar:")
            return value;
    }
    return 0;
}

// A huge file (sparse: 4 GiB that take no room) is refused by its size before any byte is read,
// whatever its format and whichever reader is asked: the record, the pictures, the details'
// picture in colour. Before, a picture was hashed whole for the recognition cache, then
// refused, and a PDF was read whole while its cross-reference table was rebuilt.
TEST(ParseInvoice, HugeFilesAreRefusedByTheirSizeBeforeAnyRead) {
    ofd_fixture::TempDir dir;
    struct Case {
        const char *name;
        const char *said; // in the diagnostic line
    };
    const Case cases[] = {
        {"huge.jpg", "超过 64 MB"},         {"huge.PNG", "超过 64 MB"},
        {"huge.tif", "超过 64 MB"},         {"huge.bmp", "超过 64 MB"},
        {"huge.pdf", "larger than 256 MB"}, {"huge.ofd", "larger than 64 MB"},
    };
    for (const Case &c : cases) {
        const std::string path = dir.path(c.name);
        ofd_fixture::write_file(path, "");
        std::filesystem::resize_file(path, std::uintmax_t{4} << 30);
        CapturedDiagnostics diagnostics;
        const std::uint64_t before = bytes_read_so_far();
        InvoiceData only_name;
        only_name.original_filename = c.name;
        EXPECT_EQ(parse_invoice(path), only_name) << c.name;
        EXPECT_ANY_THROW(image::read_invoice_images(path)) << c.name;
        EXPECT_ANY_THROW(image::first_page_in_colour(path)) << c.name;
        EXPECT_LT(bytes_read_so_far() - before, 1u << 20) << c.name;
        const auto lines = diagnostics.lines();
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_NE(lines.front().find(c.said), std::string::npos) << lines.front();
        std::filesystem::remove(path);
    }
}
#endif

} // namespace
} // namespace invoice_parser

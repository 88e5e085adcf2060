/*
 * Fixes how a path is judged by its name and what a fresh invoice record holds. The last component
 * is taken first, then split at its final dot, and the extension is compared without regard to
 * case. The path style decides whether a backslash separates folders.
 */
#include "invoice_data.h"

#include <gtest/gtest.h>

using namespace invoice_parser;

TEST(ExtensionRule, SupportedFormatsByExtensionOnly) {
    struct Case {
        const char *path;
        bool supported;
    };
    // The path in the missing folder is accepted, so the answer does not depend on the file
    // existing.
    const Case cases[] = {
        {"a.pdf", true},
        {"a.PDF", true},
        {"a.Pdf", true},
        {"b.ofd", true},
        {"b.OFD", true},
        {"b.Ofd", true},
        {"x.pdf.bak", false},
        {".pdf", false},
        {"name.", false},
        {"dir.pdf/file", false},
        {"/no/such/dir/c.ofd", true},
        {"..pdf", false},
        {"a.b.pdf", true},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_supported_format(c.path), c.supported) << c.path;
}

TEST(ExtensionRule, StemAndExtension) {
    struct Case {
        const char *component, *stem, *ext;
    };
    // Leading dots belong to the stem: ".pdf" has no extension, while "..x.pdf" splits at its last
    // dot. A final dot is an extension of its own.
    const Case cases[] = {
        {"scan.PDF", "scan", ".PDF"}, {"a.b.c", "a.b", ".c"}, {"noext", "noext", ""},
        {".pdf", ".pdf", ""},         {"..", "..", ""},       {"name.", "name", "."},
        {"..x.pdf", "..x", ".pdf"},
    };
    for (const auto &c : cases) {
        const auto parts = split_extension(c.component);
        EXPECT_EQ(parts.stem, c.stem) << c.component;
        EXPECT_EQ(parts.extension, c.ext) << c.component;
    }
}

TEST(ExtensionRule, WindowsTreatsBothSlashesAsSeparators) {
    EXPECT_EQ(last_component("C:\\票据\\a.pdf", PathStyle::Windows), "a.pdf");
    EXPECT_EQ(last_component("C:/票据\\sub/b.OFD", PathStyle::Windows), "b.OFD");
    EXPECT_EQ(last_component("dir\\a.pdf", PathStyle::Posix), "dir\\a.pdf");
    // Here the dot in the folder name must not be taken for the start of the extension.
    EXPECT_TRUE(is_supported_format("x.y\\file.pdf", PathStyle::Windows));
    EXPECT_FALSE(is_supported_format("d.pdf\\file", PathStyle::Windows));
    // On POSIX a backslash is an ordinary character of the name.
    EXPECT_FALSE(is_supported_format("d.pdf\\file", PathStyle::Posix));
}

TEST(InvoiceRecord, DefaultsEmptyAndKeepsFilenameCase) {
    InvoiceData d;
    EXPECT_TRUE(d.seller_name.empty() && d.total_amount.empty() && d.original_filename.empty());
    d.original_filename = last_component("/tmp/Scan.PDF");
    EXPECT_EQ(d.original_filename, "Scan.PDF");
    InvoiceData copy = d;
    EXPECT_EQ(copy, d);
}

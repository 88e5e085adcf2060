// 数电 invoices as XML files: every field of the EInvoice format, one-line and pretty-printed;
// other XML is no invoice; hostile XML is refused within its bounds.
#include "dispatch.h"
#include "einvoice_fixture.h"
#include "ofd_fixture.h"
#include "xml/xml_invoice.h"
#include "xml/xml_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using einvoice_fixture::einvoice_xml;
using einvoice_fixture::XmlInvoice;
using invoice_parser::InvoiceData;
using ofd_fixture::CapturedDiagnostics;
using ofd_fixture::TempDir;

// Feeds invoice XML to the reader by two routes: text handed straight to read_einvoice, and files
// in a temporary directory passed through is_supported_format and parse_invoice. The text mostly
// comes from einvoice_xml, which renders an XmlInvoice whose defaults are a valid invoice, so a
// case changes just the fields it is about. On text it refuses, read_einvoice throws XmlError,
// while parse_invoice turns the same refusal into one diagnostic line and a record holding the
// file name. CapturedDiagnostics therefore has to exist before parse_invoice is called.
TEST(EInvoiceXml, EveryFieldWhateverTheLayoutOfTheFile) {
    XmlInvoice v;
    // The two lines add up to the totals expected below: 60.00 + 40.00 = 100.00 before tax, 3.60 +
    // 2.40 = 6.00 tax, 106.00 together.
    v.lines = {{"*餐饮服务*餐饮费", "60.00", "0.06", "3.60"},
               {"*住宿服务*住宿费", "40.00", "0.06", "2.40"}};
    // The key is kept as the path given here. The time's first fourteen digits become 2024-03-01
    // 08:15:00 and its last three are dropped.
    v.specific = {{"Toll/PlateNumber", "浙B12345"}, {"Toll/PassStartTime", "20240301081500000"}};
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"one line", einvoice_xml(v, false)},
        {"pretty-printed", einvoice_xml(v, true)},
        {"no declaration", einvoice_xml(v, true, false)},
        {"byte-order mark", einvoice_xml(v, false, true, true)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = invoice_parser::read_einvoice(c.text);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->invoice_number, "24332000000123456789");
        EXPECT_EQ(d->invoice_date, "2024-03-05");
        EXPECT_EQ(d->seller_name, "甲乙贸易有限公司");
        EXPECT_EQ(d->buyer_name, "丙丁科技有限公司");
        EXPECT_EQ(d->amount, "100.00");
        EXPECT_EQ(d->tax_amount, "6.00");
        EXPECT_EQ(d->total_amount, "106.00");
        EXPECT_EQ(d->issuer, "孙三");
        EXPECT_EQ(d->remark, "项目编号:A-17");
        EXPECT_EQ(d->invoice_kind, "数电发票（普通发票）");
        EXPECT_EQ(d->data_file, "数据文件");
        // Fatal on a wrong count, because the next check indexes the second line.
        ASSERT_EQ(d->lines.size(), 2u);
        // The rate is rewritten from the fraction 0.06 to 6%, while the amounts keep their text.
        EXPECT_EQ(d->lines[1],
                  (invoice_parser::InvoiceLine{"*住宿服务*住宿费", "40.00", "6%", "2.40"}));
        ASSERT_EQ(d->details.size(), 2u);
        EXPECT_EQ(d->details[0], (invoice_parser::InvoiceDetail{"Toll/PlateNumber", "浙B12345"}));
        EXPECT_EQ(d->details[1].value, "2024-03-01 08:15:00");
        EXPECT_TRUE(d->checks.empty());
    }
}

TEST(EInvoiceXml, KindNumberAndDateFromWhereTheFileGivesThem) {
    const struct {
        const char *what;
        XmlInvoice v;
        std::string kind, number, date;
    } cases[] = {
        {"special, blue",
         [] {
             // Each lambda starts from the defaults and alters only what its case names, so the
             // expected values that stay the same show that the change touched nothing else.
             XmlInvoice v;
             v.vat_label = "01";
             return v;
         }(),
         "数电发票（增值税专用发票）", "24332000000123456789", "2024-03-05"},
        {"normal, red",
         [] {
             XmlInvoice v;
             // The red mark is a suffix added to the kind, so it comes after 普通发票 rather than
             // replacing it.
             v.issue_type = "N";
             return v;
         }(),
         "数电发票（普通发票）（红字）", "24332000000123456789", "2024-03-05"},
        {"number only under TaxSupervisionInfo",
         [] {
             XmlInvoice v;
             v.header_number = false;
             v.supervision_number = "24332000000999999999";
             return v;
         }(),
         "数电发票（普通发票）", "24332000000999999999", "2024-03-05"},
        {"no IssueTime: the date of RequestTime",
         [] {
             XmlInvoice v;
             v.issue_time.clear();
             // A leap day one second before midnight: a shift of the clock or a wrong calendar
             // would give another date.
             v.request_time = "2024-02-29 23:59:59";
             return v;
         }(),
         "数电发票（普通发票）", "24332000000123456789", "2024-02-29"},
        {"IssueTime without a time",
         [] {
             XmlInvoice v;
             v.issue_time = "2024-03-07";
             return v;
         }(),
         "数电发票（普通发票）", "24332000000123456789", "2024-03-07"},
        {"an unknown label",
         [] {
             XmlInvoice v;
             // A label without a known name leaves the kind empty, but the number and date are
             // still read.
             v.vat_label = "09";
             return v;
         }(),
         "", "24332000000123456789", "2024-03-05"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = invoice_parser::read_einvoice(einvoice_xml(c.v, true));
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->invoice_kind, c.kind);
        EXPECT_EQ(d->invoice_number, c.number);
        EXPECT_EQ(d->invoice_date, c.date);
    }
    // The number written twice, differently: the header's stands, and the difference is named.
    XmlInvoice twice;
    // Only the last digit differs, 9 in the header and 0 here, so a comparison of anything but the
    // whole number could miss it.
    twice.supervision_number = "24332000000123456780";
    const auto t = invoice_parser::read_einvoice(einvoice_xml(twice, true));
    EXPECT_EQ(t->invoice_number, "24332000000123456789");
    EXPECT_EQ(t->checks, std::vector<std::string>{"数据文件的发票号码 24332000000123456789 ≠ "
                                                  "税务监管信息中的 24332000000123456780"});
    XmlInvoice empty_remark;
    empty_remark.remark.clear();
    EXPECT_EQ(invoice_parser::read_einvoice(einvoice_xml(empty_remark, false))->remark, "");
}

TEST(EInvoiceXml, AFileOfAnotherKindIsNoInvoiceAndSaysNothing) {
    TempDir dir;
    const std::string invoice = dir.write("发票.xml", einvoice_xml(XmlInvoice{}, true));
    const std::string upper = dir.write("发票2.XML", einvoice_xml(XmlInvoice{}, false));
    // The declaration is written by hand and switched off in einvoice_xml, since XML allows it
    // only once and at the very start, before the comment.
    const std::string commented = dir.write("c.xml", "<?xml version=\"1.0\"?>\n<!-- 下载 -->\n" +
                                                         einvoice_xml(XmlInvoice{}, false, false));
    // Near misses for the test of the root element: a prefixed name, a longer name that begins
    // with the same letters, and the bare word without a tag.
    const struct {
        const char *name, *text;
    } others[] = {
        {"pom.xml", "<?xml version=\"1.0\"?><project><modelVersion>4.0.0</modelVersion></project>"},
        {"prefixed.xml", "<a:EInvoice xmlns:a=\"urn:x\"><a:Header/></a:EInvoice>"},
        {"longer.xml", "<EInvoiceList><EInvoice/></EInvoiceList>"},
        {"text.xml", "EInvoice"},
        {"empty.xml", ""},
    };
    EXPECT_TRUE(invoice_parser::is_supported_format(invoice));
    EXPECT_TRUE(invoice_parser::is_supported_format(upper));
    EXPECT_TRUE(invoice_parser::is_supported_format(commented));
    EXPECT_FALSE(invoice_parser::is_supported_format(dir.path("missing.xml")));
    EXPECT_EQ(invoice_parser::parse_invoice(upper).total_amount, "106.00");
    EXPECT_EQ(invoice_parser::parse_invoice(commented).total_amount, "106.00");
    for (const auto &o : others) {
        SCOPED_TRACE(o.name);
        const std::string path = dir.write(o.name, o.text);
        EXPECT_FALSE(invoice_parser::is_supported_format(path));
        CapturedDiagnostics diagnostics;
        InvoiceData only_name;
        // The whole record is compared, so a field filled by mistake from a foreign file fails the
        // test.
        only_name.original_filename = o.name;
        // The two files without any element are checked for their format only; what parse_invoice
        // does with them is not asserted.
        if (std::string(o.name) != "text.xml" && std::string(o.name) != "empty.xml") {
            EXPECT_EQ(invoice_parser::parse_invoice(path), only_name);
            EXPECT_TRUE(diagnostics.lines().empty());
        }
    }
    // The journal's test of names takes an .xml name as an invoice's, whatever is there now.
    EXPECT_TRUE(invoice_parser::has_invoice_extension(dir.path("gone.xml")));
}

// The root counts as a level too, so the innermost element lies at depth + 1.
std::string nested(std::size_t depth) {
    std::string s = "<EInvoice>";
    for (std::size_t i = 0; i < depth; ++i)
        s += "<a>";
    for (std::size_t i = 0; i < depth; ++i)
        s += "</a>";
    return s + "</EInvoice>";
}

TEST(EInvoiceXml, HostileFilesAreRefusedWithOneLineAndLoseNothing) {
    // Expanded, c would be 8 × 8 × 4 = 256 characters. That is small, so the refusal has to come
    // from the document type definition and not from the size.
    const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE EInvoice [<!ENTITY a \"哈哈哈哈\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
                               "\"&b;&b;&b;&b;&b;&b;&b;&b;\">]><EInvoice><Header><EIid>&c;</EIid>"
                               "</Header></EInvoice>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE EInvoice [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<EInvoice><Header><EIid>&x;</EIid></Header></EInvoice>";
    const std::string dtd = "<!DOCTYPE EInvoice SYSTEM \"http://example.invalid/e.dtd\">"
                            "<EInvoice><Header><EIid>1</EIid></Header></EInvoice>";
    // Well-formed and shallow, with 9 × 1,048,576 digits in one element, so size is the only
    // ground for refusing it.
    const std::string big =
        "<EInvoice><Header><EIid>" + std::string(9u << 20, '1') + "</EIid></Header></EInvoice>";
    const struct {
        const char *what;
        std::string text;
        // A part of the diagnostic to look for. The million-deep case gives just 过, which fits
        // both 嵌套过深 and 过大: at seven bytes a level it is about 7 MB, and either bound may stop it.
        const char *reason;
    } cases[] = {
        {"entities within entities", laughs, "文档类型定义"},
        {"an external entity", external, "文档类型定义"},
        {"an external DTD", dtd, "文档类型定义"},
        {"nested a million deep", nested(1'000'000), "过"},
        {"nested past the bound", nested(invoice_parser::xml::XML_MAX_DEPTH + 1), "嵌套过深"},
        {"larger than the bound", big, "过大"},
        {"cut off", einvoice_xml(XmlInvoice{}, true).substr(0, 300), "格式错误"},
        {"tags that do not match", "<EInvoice><Header><EIid>1</Header></EInvoice>", "格式错误"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(invoice_parser::read_einvoice(c.text), invoice_parser::xml::XmlError);
        const std::string path = dir.write("h.xml", c.text);
        CapturedDiagnostics diagnostics;
        const InvoiceData d = invoice_parser::parse_invoice(path);
        EXPECT_EQ(d.original_filename, "h.xml");
        // Nothing read before the error is kept, even where the number came ahead of the fault.
        EXPECT_TRUE(d.invoice_number.empty());
        const auto lines = diagnostics.lines();
        ASSERT_EQ(lines.size(), 1u);
        // rfind from position 0 matches only at the start of the line, so this tests the prefix.
        EXPECT_EQ(lines[0].rfind("[XML] 解析错误: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    }
    // A file of 4 GiB that starts as an invoice is refused by its size, before it is read.
    {
        const std::string huge = dir.write("huge.xml", "<EInvoice><Header><EIid>1");
        // The rest of the file is filled with zero bytes. The size is computed in uintmax_t
        // because 4 << 30 does not fit a 32-bit int; kept in 32 bits, it would wrap to 0 and pass
        // a size check.
        std::filesystem::resize_file(huge, std::uintmax_t{4} << 30);
        // The opening text is enough to be taken as an invoice, so the refusal below is
        // parse_invoice's own.
        EXPECT_TRUE(invoice_parser::is_supported_format(huge));
        CapturedDiagnostics diagnostics;
        EXPECT_EQ(invoice_parser::parse_invoice(huge).invoice_number, "");
        ASSERT_EQ(diagnostics.lines().size(), 1u);
        EXPECT_NE(diagnostics.lines()[0].find("过大"), std::string::npos);
        std::filesystem::remove(huge);
    }
    // Values no invoice has are cut (a name) or dropped (a number), so they run through no name.
    XmlInvoice huge;
    // Both values together stay far below the size that is refused, so the file parses and the
    // limits on single values are what is tested.
    huge.number = std::string(100'000, '1');
    huge.seller = std::string(30'000, 'A') + "有限公司";
    const auto h = invoice_parser::read_einvoice(einvoice_xml(huge, false));
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->invoice_number, "");
    // The first 500 letters remain and the company suffix is cut away with the rest.
    EXPECT_EQ(h->seller_name, std::string(500, 'A'));
    // Within the bounds, a deep file is read.
    EXPECT_NO_THROW(invoice_parser::read_einvoice(nested(invoice_parser::xml::XML_MAX_DEPTH - 2)));
}

} // namespace

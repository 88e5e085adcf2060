// One invoice in three files, as the tax platform's download offers it: the PDF, the OFD and the
// XML give the same number, date and total, so the list holds one invoice and two copies, and a
// copy run that keeps one file per invoice keeps the preferred format.
#include "dispatch.h"
#include "einvoice_fixture.h"
#include "invoice_layout.h"
#include "ofd_fixture.h"
#include "plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using invoice_parser::InvoiceData;

TEST(SameInvoice, ItsPdfOfdAndXmlAreOneInvoiceAndTheCopyKeepsThePreferredFormat) {
    ofd_fixture::TempDir dir;
    // 24332000000012345678, 2024年03月05日, ¥100.00 + ¥6.00 = ¥106.00 in each.
    const std::string pdf = dir.path("发票.pdf");
    pdf_fixture::write_pdf(pdf, invoice_layout::pages_of(invoice_layout::digital()));
    const std::string ofd = dir.path("发票.ofd");
    ofd_fixture::write_package(
        ofd, {{"OFD.xml", ofd_fixture::ofd_xml({{"发票号码", "24332000000012345678"},
                                                {"开票日期", "2024年03月05日"},
                                                {"合计金额", "100.00"},
                                                {"合计税额", "6.00"}})},
              {"Doc_0/Pages/Page_0/Content.xml",
               ofd_fixture::page_content({"丙丁科技有限公司", "甲乙贸易有限公司"})}});
    einvoice_fixture::XmlInvoice x;
    x.number = "24332000000012345678";
    const std::string xml = dir.write("发票.xml", einvoice_fixture::einvoice_xml(x, true));
    // Another invoice of the same day and total, which is none of them.
    x.number = "24332000000012345679";
    const std::string other = dir.write("另一张.xml", einvoice_fixture::einvoice_xml(x, false));

    const std::vector<std::string> paths = {xml, ofd, other, pdf};
    std::vector<InvoiceData> records;
    for (const std::string &p : paths)
        records.push_back(invoice_parser::parse_invoice(p));
    for (const InvoiceData &r : records) {
        SCOPED_TRACE(r.original_filename);
        EXPECT_EQ(r.invoice_date, "2024-03-05");
        EXPECT_EQ(r.total_amount, "106.00");
    }
    std::vector<const InvoiceData *> ptrs;
    for (const InvoiceData &r : records)
        ptrs.push_back(&r);
    // The first file of the invoice is the invoice; the later ones are its copies.
    EXPECT_EQ(rename_engine::find_duplicates(ptrs), (std::vector<bool>{false, true, false, true}));
    const auto others = rename_engine::same_invoice_files(ptrs);
    EXPECT_EQ(others[0], (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(others[3], (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(others[2].empty());

    const struct {
        const char *preferred;
        std::vector<bool> kept;
    } cases[] = {
        {".pdf", {false, false, true, true}},
        {".PDF", {false, false, true, true}},
        {".ofd", {false, true, true, false}},
        {".xml", {true, false, true, false}},
        // No file of the preferred format: the first listed of the invoice.
        {".jpg", {true, false, true, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.preferred);
        EXPECT_EQ(rename_engine::kept_files(paths, ptrs, c.preferred), c.kept);
    }
}

} // namespace

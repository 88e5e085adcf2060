// The record an invoice file carries inside it: a railway e-ticket's XBRL attachment, an OFD's
// Doc_0/Attachs/original_invoice.xml. The printed text is checked against it field by field; a
// difference is named in the checks and the printed value stands.
#include "dispatch.h"
#include "invoice_layout.h"
#include "ofd_fixture.h"
#include "pdf/pdf_attachments.h"
#include "pdf_parser.h"
#include "xml/xml_invoice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using invoice_parser::InvoiceData;
using ofd_fixture::CapturedDiagnostics;
using ofd_fixture::TempDir;

// A railway ticket's XBRL instance, as the ticket's PDF embeds it (taxonomy .../rai).
std::string railway_xbrl(const std::string &number, const std::string &date,
                         const std::string &fare, const std::string &buyer) {
    // Each fact points at the one context declared below, so this attribute must keep the same id
    // as the context element.
    const std::string c = " contextRef=\"As_Of\"";
    // Only the number, date, fare and buyer vary. The amount 12.84 and tax 1.16 are fixed and add
    // up to a fare of 14.00, so a record built with 41.00 does not add up in itself; the test
    // still expects just the fare to be named. IssueParty and Remarks are written as nil facts,
    // which carry no text.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
           "<xbrl xmlns=\"http://www.xbrl.org/2003/instance\" "
           "xmlns:rai=\"http://xbrl.mof.gov.cn/taxonomy/2021-11-30/rai\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<context id=\"As_Of\"><entity><identifier scheme=\"http://xbrl.mof.gov.cn\">" +
           number + "</identifier></entity><period><instant>" + date +
           "</instant></period></context>"
           "<rai:TypeOfVoucher" +
           c +
           ">电子发票（铁路电子客票）</rai:TypeOfVoucher>"
           "<rai:ElectronicInvoiceRailwayETicketNumber" +
           c + ">" + number +
           "</rai:ElectronicInvoiceRailwayETicketNumber>"
           "<rai:DateOfIssue" +
           c + ">" + date + "</rai:DateOfIssue><rai:IssueParty" + c +
           " xsi:nil=\"true\"/><rai:DepartureStation" + c +
           ">无锡东</rai:DepartureStation><rai:DestinationStation" + c +
           ">苏州北</rai:DestinationStation><rai:TrainNumber" + c +
           ">G135</rai:TrainNumber><rai:Fare" + c + " decimals=\"2\" unitRef=\"CNY\">" + fare +
           "</rai:Fare><rai:TotalAmountExcludingTax" + c +
           " decimals=\"2\" unitRef=\"CNY\">12.84</rai:TotalAmountExcludingTax><rai:TaxAmount" + c +
           " decimals=\"2\" unitRef=\"CNY\">1.16</rai:TaxAmount><rai:NameOfPurchaser" + c + ">" +
           buyer + "</rai:NameOfPurchaser><rai:Remarks" + c + " xsi:nil=\"true\"/></xbrl>";
}

// Each case prints the same default ticket and changes only the attached record, so a difference
// in the checks can come from nothing but the attachment. The expected lists are compared whole:
// one changed fact must give exactly one check, with the record's value first and the printed one
// after ≠.
TEST(CarriedRecord, RailwayTicketCheckedAgainstItsXbrlAttachment) {
    const invoice_layout::Ticket ticket; // 25329166851000825796, 2025年12月26日, ￥14.00
    const struct {
        const char *what;
        std::string xbrl;
        std::vector<std::string> checks;
    } cases[] = {
        {"agreeing",
         railway_xbrl("25329166851000825796", "2025-12-26", "14.00",
                      "苏州信泰宜合信息技术有限公司"),
         {}},
        {"the fare differs",
         railway_xbrl("25329166851000825796", "2025-12-26", "41.00",
                      "苏州信泰宜合信息技术有限公司"),
         {"XBRL 数据文件的价税合计 41.00 ≠ 票面 14.00"}},
        {"the number differs",
         railway_xbrl("25329166851000825797", "2025-12-26", "14.00",
                      "苏州信泰宜合信息技术有限公司"),
         {"XBRL 数据文件的发票号码 25329166851000825797 ≠ 票面 25329166851000825796"}},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The case name becomes the file name, so each case gets its own PDF and nothing has to be
        // removed between rounds.
        const std::string path = dir.path(std::string(c.what) + ".pdf");
        pdf_fixture::WriteOptions options;
        options.attachments = {{"rai_issuer_20251226_25329166851000825796.xml", c.xbrl}};
        pdf_fixture::write_pdf(path, invoice_layout::ticket_pages(ticket), options);
        const InvoiceData d = invoice_parser::parse_invoice(path);
        // The printed values stand, whatever the record says.
        EXPECT_EQ(d.invoice_number, "25329166851000825796");
        EXPECT_EQ(d.invoice_date, "2025-12-26");
        EXPECT_EQ(d.total_amount, "14.00");
        // The parsed name lacks the 有限 that the record's name has. The agreeing case still expects
        // no check, so the comparison has to see past that shortening.
        EXPECT_EQ(d.buyer_name, "苏州信泰宜合信息技术公司");
        // A ticket prints one fare: the record's amount and tax are not made its own.
        EXPECT_EQ(d.amount, "");
        EXPECT_EQ(d.tax_amount, "");
        EXPECT_EQ(d.checks, c.checks);
        // The data file is named whether or not it agrees; only the checks tell the two apart.
        EXPECT_EQ(d.data_file, "XBRL 数据文件");
        EXPECT_EQ(d.invoice_kind, "电子发票（铁路电子客票）");
    }
    // Without the attachment, nothing is said of a data file.
    const std::string plain = dir.path("plain.pdf");
    // No options are passed here, so the PDF has the same printed ticket but no attachment.
    pdf_fixture::write_pdf(plain, invoice_layout::ticket_pages(ticket));
    EXPECT_EQ(invoice_parser::parse_invoice(plain).data_file, "");
}

// Each attachment must leave the printed result as it would be without it. Two of them hold a fare
// of 41.00, which would show up as a check or a changed total if it were read.
TEST(CarriedRecord, AnAttachmentThatIsNoRecordOrIsDamagedChangesNothing) {
    const invoice_layout::Ticket ticket;
    TempDir dir;
    // The last member is the number of diagnostic lines expected. Only the damaged XML, whose
    // rai:Fare is never closed, is reported; files that are simply no record, or too large, are
    // passed over silently. The oversized one has as many spaces as the bound allows plus 13 bytes
    // of tags, so it is just past the limit.
    const struct {
        const char *what;
        pdf_fixture::Attachment attachment;
        std::size_t lines;
    } cases[] = {
        {"another XML", {"config.xml", "<settings><a>1</a></settings>"}, 0},
        {"not XML at all", {"notes.txt", "票价 41.00"}, 0},
        {"damaged XML", {"rai.xml", "<xbrl xmlns:rai=\"x/rai\"><rai:Fare>41.00</xbrl>"}, 1},
        {"over the size bound",
         {"big.xml",
          "<xbrl>" + std::string(invoice_parser::PDF_ATTACHMENT_MAX_BYTES, ' ') + "</xbrl>"},
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("t.pdf");
        // The cases share one path, so the previous PDF is removed first and a failed write cannot
        // leave it to be parsed again.
        std::filesystem::remove(path);
        pdf_fixture::WriteOptions options;
        options.attachments = {c.attachment};
        pdf_fixture::write_pdf(path, invoice_layout::ticket_pages(ticket), options);
        // Made anew in each round and only after the PDF is written, so the count belongs to the
        // parsing of this one file.
        CapturedDiagnostics diagnostics;
        const InvoiceData d = invoice_parser::parse_invoice(path);
        EXPECT_EQ(d.total_amount, "14.00");
        EXPECT_TRUE(d.checks.empty());
        EXPECT_EQ(d.data_file, "");
        EXPECT_EQ(diagnostics.lines().size(), c.lines);
    }
}

// An older OFD invoice: OFD.xml's named data and the eInvoice record of the 2019 schema beside it.
std::string original_invoice(const std::string &number, const std::string &date,
                             const std::string &amount, const std::string &tax,
                             const std::string &total) {
    // The amount and tax each appear twice, in the totals and in the single goods line, and are
    // filled from the same arguments so that the two places agree. The total is an argument of its
    // own and is not computed here: a caller that changes the tax has to pass the matching total.
    // The control code is written with its > signs already escaped, since the string goes into the
    // XML as it is.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<eInvoice xmlns:fp=\"http://www.edrm.org.cn/schema/e-invoice/2019\" Version=\"1.0\">"
           "<fp:DocID>01</fp:DocID><fp:InvoiceCode>033002000211</fp:InvoiceCode>"
           "<fp:InvoiceNo>" +
           number + "</fp:InvoiceNo><fp:TypeCode>0</fp:TypeCode><fp:IssueDate>" + date +
           "</fp:IssueDate><fp:InvoiceCheckCode>16197833567414507415</fp:InvoiceCheckCode>"
           "<fp:TaxControlCode>0062477&gt;548-1109&gt;61*9</fp:TaxControlCode>"
           "<fp:Buyer><fp:BuyerName>丙丁科技有限公司</fp:BuyerName></fp:Buyer>"
           "<fp:Seller><fp:SellerName>甲乙贸易有限公司</fp:SellerName></fp:Seller>"
           "<fp:TaxInclusiveTotalAmount>" +
           total +
           "</fp:TaxInclusiveTotalAmount><fp:Note></fp:Note>"
           "<fp:InvoiceClerk>孙三</fp:InvoiceClerk><fp:TaxTotalAmount>" +
           tax + "</fp:TaxTotalAmount><fp:TaxExclusiveTotalAmount>" + amount +
           "</fp:TaxExclusiveTotalAmount><fp:GoodsInfos><fp:GoodsInfo><fp:Item>*餐饮服务*餐费"
           "</fp:Item><fp:Amount>" +
           amount + "</fp:Amount><fp:TaxScheme>3%</fp:TaxScheme><fp:TaxAmount>" + tax +
           "</fp:TaxAmount></fp:GoodsInfo></fp:GoodsInfos></eInvoice>";
}

// The printed side is the same in each case and only original_invoice.xml changes. Neither the
// named data nor the page lines below give a total, so the expected 526.00 is the sum 510.68 +
// 15.32, and it stays so when the record says 525.91.
TEST(CarriedRecord, OfdCheckedAgainstItsOriginalInvoiceXml) {
    const std::string ofd_xml = ofd_fixture::ofd_xml({{"发票号码", "83089647"},
                                                      {"开票日期", "2020年07月23日"},
                                                      {"合计金额", "510.68"},
                                                      {"合计税额", "15.32"}});
    const std::string page = ofd_fixture::page_content(
        {"购买方", "名称:丙丁科技有限公司", "销售方", "名称:甲乙贸易有限公司", "开票人:孙三"});
    // A tax of 15.23 also moves the record's total to 510.68 + 15.23 = 525.91, hence two checks
    // for that case, the total before the tax; the order counts because the lists are compared as
    // vectors. Dates are compared and reported in ISO form, though both sides write them with 年月日.
    const struct {
        const char *what;
        std::string record;
        std::vector<std::string> checks;
    } cases[] = {
        {"agreeing",
         original_invoice("83089647", "2020年07月23日", "510.68", "15.32", "526.00"),
         {}},
        {"the tax differs",
         original_invoice("83089647", "2020年07月23日", "510.68", "15.23", "525.91"),
         {"original_invoice.xml的价税合计 525.91 ≠ 票面 526.00",
          "original_invoice.xml的税额 15.23 ≠ 票面 15.32"}},
        {"the date differs",
         original_invoice("83089647", "2020年07月24日", "510.68", "15.32", "526.00"),
         {"original_invoice.xml的开票日期 2020-07-24 ≠ 票面 2020-07-23"}},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("o.ofd");
        std::filesystem::remove(path);
        ofd_fixture::write_package(path, {{"OFD.xml", ofd_xml},
                                          {"Doc_0/Pages/Page_0/Content.xml", page},
                                          {"Doc_0/Attachs/Attachments.xml", "<ofd:Attachments/>"},
                                          {"Doc_0/Attachs/original_invoice.xml", c.record}});
        const InvoiceData d = invoice_parser::parse_invoice(path);
        EXPECT_EQ(d.invoice_number, "83089647");
        EXPECT_EQ(d.invoice_date, "2020-07-23");
        EXPECT_EQ(d.amount, "510.68");
        EXPECT_EQ(d.tax_amount, "15.32");
        EXPECT_EQ(d.total_amount, "526.00");
        EXPECT_EQ(d.checks, c.checks);
        EXPECT_EQ(d.data_file, "original_invoice.xml");
        // The check code and the goods line stand only in the record, so these values show that it
        // also fills fields the printed side leaves empty.
        EXPECT_EQ(d.check_code, "16197833567414507415");
        ASSERT_EQ(d.lines.size(), 1u);
        EXPECT_EQ(d.lines[0].tax_rate, "3%");
    }
}

// An OFD carrying an XBRL instance of the invoice taxonomy (.../inv) instead: read by the same
// naming of facts as the railway one, checked the same way.
TEST(CarriedRecord, OfdWithAnInvoiceTaxonomyRecord) {
    const std::string c = " contextRef=\"c\"";
    // Builds a record with just four facts. Number, date and seller are fixed, and the number and
    // date match the OFD's named data, so the total is the one thing that can disagree.
    const auto xbrl = [&](const std::string &total) {
        return "<xbrl xmlns=\"http://www.xbrl.org/2003/instance\" "
               "xmlns:inv=\"http://xbrl.mof.gov.cn/taxonomy/2022-01-01/inv\">"
               "<inv:InvoiceNumber" +
               c + ">83089647</inv:InvoiceNumber><inv:DateOfIssue" + c +
               ">2020-07-23</inv:DateOfIssue><inv:TotalAmountIncludingTax" + c + ">" + total +
               "</inv:TotalAmountIncludingTax><inv:NameOfSeller" + c +
               ">甲乙贸易有限公司</inv:NameOfSeller></xbrl>";
    };
    const std::string ofd_xml = ofd_fixture::ofd_xml({{"发票号码", "83089647"},
                                                      {"开票日期", "2020年07月23日"},
                                                      {"合计金额", "510.68"},
                                                      {"合计税额", "15.32"}});
    TempDir dir;
    // The vector type is spelled out because nested braces alone give the loop no type to deduce.
    // The second total swaps two digits, 562.00 for 526.00.
    for (const auto &[total, checks] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"526.00", {}}, {"562.00", {"XBRL 数据文件的价税合计 562.00 ≠ 票面 526.00"}}}) {
        SCOPED_TRACE(total);
        const std::string path = dir.path("x.ofd");
        std::filesystem::remove(path);
        // The package has no page content, so the seller expected below can come only from the
        // record.
        ofd_fixture::write_package(
            path, {{"OFD.xml", ofd_xml}, {"Doc_0/Attachs/inv_20200723_83089647.xml", xbrl(total)}});
        const InvoiceData d = invoice_parser::parse_invoice(path);
        EXPECT_EQ(d.total_amount, "526.00");
        EXPECT_EQ(d.seller_name, "甲乙贸易有限公司");
        EXPECT_EQ(d.checks, checks);
        EXPECT_EQ(d.data_file, "XBRL 数据文件");
    }
}

// Calls check_against_record directly on hand-made data, without any file, to fix its two effects:
// empty fields are filled from the record, and filled ones are compared and kept.
TEST(CarriedRecord, TheRecordFillsWhatTheTextLeavesEmptyAndComparesAsTheFormsDo) {
    InvoiceData record;
    record.data_file = "XBRL 数据文件";
    record.invoice_number = "12345678";
    record.invoice_date = "2024-03-05";
    record.total_amount = "106.00";
    record.amount = "100.00";
    record.tax_amount = "6.00";
    record.seller_name = "甲乙贸易有限公司";
    record.buyer_name = "丙丁科技有限公司";
    record.issuer = "孙三";

    InvoiceData empty;
    // With amount and tax both empty, the record's 100.00 and 6.00 are not taken over, while the
    // number, total and seller are.
    invoice_parser::check_against_record(empty, record);
    EXPECT_EQ(empty.invoice_number, "12345678");
    EXPECT_EQ(empty.total_amount, "106.00");
    EXPECT_EQ(empty.seller_name, "甲乙贸易有限公司");
    EXPECT_EQ(empty.amount, "") << "a text that prints no amount apart keeps none";
    EXPECT_TRUE(empty.checks.empty());

    // Starts as a full copy of the record, so only the fields changed below can differ. The data
    // file name is cleared because it belongs to the record's side.
    InvoiceData printed = record;
    printed.data_file.clear();
    printed.total_amount = "106";        // the same amount, written otherwise
    printed.buyer_name = "丙丁科技公司"; // the naming rule's form of the buyer
    // A space inside the name must not count as a difference.
    printed.seller_name = "甲乙贸易 有限公司";
    invoice_parser::check_against_record(printed, record);
    EXPECT_TRUE(printed.checks.empty()) << testing::PrintToString(printed.checks);

    // The same object goes through a second call. Its checks were still empty after the first one,
    // so the list below holds only what this call adds. The shortened buyer stays in place and
    // again raises nothing.
    printed.seller_name = "甲乙商贸有限公司";
    // Only the amount is emptied; the tax of 6.00 remains. That is what sets this apart from the
    // empty case above, and the amount is now filled with 100.00.
    printed.amount = "";
    invoice_parser::check_against_record(printed, record);
    EXPECT_EQ(printed.checks,
              std::vector<std::string>{
                  "XBRL 数据文件的销售方名称 甲乙贸易有限公司 ≠ 票面 甲乙商贸有限公司"});
    EXPECT_EQ(printed.amount, "100.00") << "the tax printed apart: the amount is the record's";
}

} // namespace

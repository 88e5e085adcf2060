// What a package states by name comes before any positional guess: OFD.xml's custom data
// items, the attached e-invoice data and the XBRL voucher, read with any namespace prefix,
// attributes in any order, values in CDATA sections, entries named .xml in any letter case.

#include "ofd/ofd_parser.h"

#include "ofd_fixture.h"

#include <gtest/gtest.h>

namespace invoice_parser {
namespace {

using ofd_fixture::CapturedDiagnostics;
using ofd_fixture::Entry;
using ofd_fixture::ofd_xml;
using ofd_fixture::page_content;
using ofd_fixture::TempDir;

// An e-invoice attachment in the form of the samples, elements given as (name, value).
std::string einvoice(const std::string &prefix,
                     const std::vector<std::pair<std::string, std::string>> &elements) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<eInvoice" +
        (prefix.empty() ? std::string() : " xmlns:" + prefix + "=\"http://www.edrm.org.cn/e\"") +
        " Version=\"1.0\">\n";
    const std::string p = prefix.empty() ? "" : prefix + ":";
    for (const auto &[name, value] : elements)
        xml += "  <" + p + name + ">" + value + "</" + p + name + ">\n";
    return xml + "</eInvoice>\n";
}

const std::vector<std::pair<std::string, std::string>> FULL_EINVOICE = {
    {"InvoiceNo", "83089647"},
    {"IssueDate", "2020年07月23日"},
    {"BuyerName", "江苏京利华新材料有限公司"},
    {"SellerName", "兰溪市悦济舫餐厅"},
    {"TaxInclusiveTotalAmount", "526.00"},
    {"Note", "备注内容"},
    {"InvoiceClerk", "管理员"},
    {"TaxTotalAmount", "15.32"},
    {"TaxExclusiveTotalAmount", "510.68"},
};

class OfdNamedDataTest : public ::testing::Test {
protected:
    InvoiceData parse(const std::vector<Entry> &entries) {
        const std::string path = dir_.path("named.ofd");
        ofd_fixture::write_package(path, entries);
        return OFDParser().parse(path);
    }
    TempDir dir_;
    CapturedDiagnostics diagnostics_;
};

TEST_F(OfdNamedDataTest, EInvoiceAttachmentWithAnyPrefix) {
    for (const std::string prefix : {"fp", "", "ns2", "e-inv.x"}) {
        const InvoiceData d =
            parse({{"OFD.xml", ofd_xml({{"native-producer", "x"}})},
                   {"Doc_0/Pages/Page_0/Content.xml",
                    page_content({"购买方", "兰溪市悦济舫餐厅", "个人"})},
                   {"Doc_0/Attachs/original_invoice.xml", einvoice(prefix, FULL_EINVOICE)}});
        EXPECT_EQ(d.invoice_number, "83089647") << prefix;
        EXPECT_EQ(d.invoice_date, "2020-07-23") << prefix;
        EXPECT_EQ(d.buyer_name, "江苏京利华新材料有限公司") << prefix;
        EXPECT_EQ(d.seller_name, "兰溪市悦济舫餐厅") << prefix;
        EXPECT_EQ(d.total_amount, "526.00") << prefix;
        EXPECT_EQ(d.amount, "510.68") << prefix;
        EXPECT_EQ(d.tax_amount, "15.32") << prefix;
        EXPECT_EQ(d.issuer, "管理员") << prefix;
        EXPECT_EQ(d.remark, "备注内容") << prefix;
    }
    EXPECT_TRUE(diagnostics_.lines().empty());
}

// The attachment's values as XML writers store them: references decoded once, a CDATA
// section's text as written.
TEST_F(OfdNamedDataTest, EInvoiceValuesWithReferences) {
    const InvoiceData d = parse(
        {{"OFD.xml", ofd_xml({{"native-producer", "x"}})},
         {"Doc_0/Attachs/original_invoice.xml",
          einvoice("fp", {{"InvoiceNo", "&#56;3089647"},
                          {"IssueDate", "2020年07月23日"},
                          {"BuyerName", "&lt;甲&gt;&amp;乙有限公司"},
                          {"SellerName", "H&amp;M（中国）有限公司"},
                          {"TaxInclusiveTotalAmount", "&#x35;26.00"},
                          {"Note", "&quot;备注&quot;&apos;A&amp;amp;B&apos;<![CDATA[&amp;]]>"},
                          {"InvoiceClerk", "&#31649;&#x7406;员"}})}});
    EXPECT_EQ(d.invoice_number, "83089647");
    EXPECT_EQ(d.buyer_name, "<甲>&乙有限公司");
    EXPECT_EQ(d.seller_name, "H&M（中国）有限公司"); // as printed
    EXPECT_EQ(d.total_amount, "526.00");
    EXPECT_EQ(d.remark, "\"备注\"'A&amp;B'&amp;");
    EXPECT_EQ(d.issuer, "管理员");
}

TEST_F(OfdNamedDataTest, ElementForms) {
    struct Case {
        const char *xml;
        const char *number; // "" when the element must not count
    };
    const Case cases[] = {
        {"<fp:InvoiceNo>1001</fp:InvoiceNo>", "1001"},
        {"<InvoiceNo>1002</InvoiceNo>", "1002"},
        {"<fp:InvoiceNo type=\"a\" id='b'>1003</fp:InvoiceNo >", "1003"},
        {"<fp:InvoiceNo>\n <![CDATA[ 1004 ]]>\n</fp:InvoiceNo>", "1004"},
        {"<fp:InvoiceNo><![CDATA[10]]>05</fp:InvoiceNo>", "1005"},
        // children, other names, mismatched prefixes and markup inside CDATA never count
        {"<fp:InvoiceNo><b>1</b></fp:InvoiceNo>", ""},
        {"<fp:InvoiceNoX>2</fp:InvoiceNoX><fp:XInvoiceNo>3</fp:XInvoiceNo>", ""},
        {"<a:InvoiceNo>4</b:InvoiceNo>", ""},
        {"<x><![CDATA[<fp:InvoiceNo>5</fp:InvoiceNo>]]></x>", ""},
        {"<fp:InvoiceNo></fp:InvoiceNo><fp:InvoiceNo><![CDATA[]]></fp:InvoiceNo>"
         "<fp:InvoiceNo>1006</fp:InvoiceNo>",
         "1006"},
    };
    for (const Case &c : cases) {
        const std::string xml = std::string("<eInvoice>") + c.xml +
                                "<fp:TaxExclusiveTotalAmount>1</fp:TaxExclusiveTotalAmount>"
                                "</eInvoice>";
        const InvoiceData d = parse({{"OFD.xml", ofd_xml({})}, {"a/b/invoice.xml", xml}});
        EXPECT_EQ(d.invoice_number, c.number) << c.xml;
        EXPECT_EQ(d.amount, "1.00") << c.xml;
    }
}

TEST_F(OfdNamedDataTest, EntriesInArchiveOrderAnyCase) {
    // OFD.xml first, then the other parts in archive order; ".XML" and ".Xml" count here.
    const InvoiceData d = parse({
        {"Doc_0/A.XML", einvoice("fp", {{"InvoiceNo", "1"}})},
        {"OFD.xml", ofd_xml({{"x", "<fp:SellerName>卖方在OFD有限公司</fp:SellerName>"}})},
        {"Doc_0/B.Xml",
         einvoice("fp",
                  {{"InvoiceNo", "2"}, {"SellerName", "别的有限公司"}, {"InvoiceClerk", "赵六"}})},
        {"Doc_0/C.txt", einvoice("fp", {{"IssueDate", "2020-01-01"}})},
    });
    EXPECT_EQ(d.invoice_number, "1");
    EXPECT_EQ(d.seller_name, "卖方在OFD有限公司");
    EXPECT_EQ(d.issuer, "赵六");
    EXPECT_EQ(d.invoice_date, "");
}

TEST_F(OfdNamedDataTest, CustomDataItemsAndPrecedence) {
    // OFD.xml's items beat the attachment's names; stated totals and the issuer are replaced
    // by the attachment's elements, even by an empty one.
    const std::string ofd =
        "<ofd:OFD><ofd:CustomDatas>"
        "<ofd:CustomData Name=\"发票号码\">12235358</ofd:CustomData>"
        "<ofd:CustomData Name=\"合计金额\">10000.00</ofd:CustomData>"
        "<ofd:CustomData Name=\"价税合计\"><![CDATA[10,600.00]]></ofd:CustomData>"
        "<ofd:CustomData Type=\"s\" Name = '购买方名称'>个人</ofd:CustomData>"
        "<ofd:CustomData Name=\"销售方名称\">财天下科技（重庆）有限公司</ofd:CustomData>"
        "<ofd:CustomData Name=\"开票人\">钱七</ofd:CustomData>"
        "</ofd:CustomDatas></ofd:OFD>";
    InvoiceData d =
        parse({{"OFD.xml", ofd},
               {"Doc_0/Pages/Page_0/Content.xml",
                page_content({"个人", "财天下科技(重庆)有限公司", "甲乙有限公司", "购买方"})}});
    EXPECT_EQ(d.invoice_number, "12235358");
    EXPECT_EQ(d.total_amount, "10600.00");
    EXPECT_EQ(d.tax_amount, "");
    EXPECT_EQ(d.buyer_name, "个人");
    EXPECT_EQ(d.seller_name, "财天下科技（重庆）有限公司");
    EXPECT_EQ(d.issuer, "钱七");

    d = parse({{"OFD.xml", ofd},
               {"Doc_0/Attachs/original_invoice.xml",
                einvoice("fp", {{"BuyerName", "别人有限公司"},
                                {"TaxInclusiveTotalAmount", "10600"},
                                {"TaxTotalAmount", "600"},
                                {"InvoiceClerk", " "}})}});
    EXPECT_EQ(d.buyer_name, "个人");
    EXPECT_EQ(d.total_amount, "10600.00");
    EXPECT_EQ(d.tax_amount, "600.00");
    EXPECT_EQ(d.issuer, "");
}

TEST_F(OfdNamedDataTest, VoucherAfterEInvoiceNames) {
    const std::string voucher =
        "<xbrl xmlns:inv=\"http://x\">"
        "<inv:NumberOfInvoice "
        "contextRef=\"c\"><![CDATA[24112000000048542163]]></inv:NumberOfInvoice>"
        "<inv:DateOfIssue>2024-05-28</inv:DateOfIssue>"
        "<inv:NameOfPurchaser><![CDATA[海南麒麟云服科技有限公司]]></inv:NameOfPurchaser>"
        "<inv:NameOfSeller>北京互联三六五科技有限公司</inv:NameOfSeller>"
        "<inv:TaxIncludedAmountInFigures>4449</inv:TaxIncludedAmountInFigures>"
        "<inv:TotalAmountExcludingTax>4197.17</inv:TotalAmountExcludingTax>"
        "<inv:TotalTaxAmount>251.83</inv:TotalTaxAmount>"
        "<inv:Issuer><![CDATA[于俪]]></inv:Issuer>"
        "<inv:Remarks><![CDATA[项目: <A&B>]]></inv:Remarks></xbrl>";
    InvoiceData d = parse({{"OFD.xml", ofd_xml({})}, {"Doc_0/Attachs/voucher.xml", voucher}});
    EXPECT_EQ(d.invoice_number, "24112000000048542163");
    EXPECT_EQ(d.invoice_date, "2024-05-28");
    EXPECT_EQ(d.buyer_name, "海南麒麟云服科技有限公司");
    EXPECT_EQ(d.seller_name, "北京互联三六五科技有限公司");
    EXPECT_EQ(d.total_amount, "4449.00");
    EXPECT_EQ(d.amount, "4197.17");
    EXPECT_EQ(d.tax_amount, "251.83");
    EXPECT_EQ(d.issuer, "于俪");
    EXPECT_EQ(d.remark, "项目: <A&B>");

    // An e-invoice name in a later part beats a voucher name in an earlier one.
    d = parse({{"OFD.xml", ofd_xml({})},
               {"a.xml", voucher},
               {"b.xml", einvoice("fp", {{"InvoiceClerk", "管理员"}, {"Note", "  "}})}});
    EXPECT_EQ(d.issuer, "管理员");
    EXPECT_EQ(d.invoice_number, "24112000000048542163");
    EXPECT_EQ(d.remark, ""); // a blank note sets nothing
}

// A railway e-ticket's XBRL attachment in the form of the sample, facts given as (name,
// value); a value of nullptr writes the element as xsi:nil.
std::string railway(const std::vector<std::pair<std::string, const char *>> &facts) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbrl "
                      "xmlns:rai=\"http://xbrl.mof.gov.cn/taxonomy/2021-11-30/rai\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    for (const auto &[name, value] : facts)
        xml += value ? "  <rai:" + name + " contextRef=\"c\" unitRef=\"CNY\">" + value +
                           "</rai:" + name + ">\n"
                     : "  <rai:" + name + " contextRef=\"c\"\n    xsi:nil=\"true\"/>\n";
    return xml + "</xbrl>\n";
}

const std::vector<std::pair<std::string, const char *>> REFUND_TICKET = {
    {"TypeOfVoucher", "电子发票（铁路电子客票）"},
    {"ETicketNumber", "306712A086012090014332022"},
    {"DateOfIssue", "2022-03-17"},
    {"IssueParty", nullptr},
    {"SeatLevel", "一等座"},
    {"Fare", "48.00"},
    {"AmountRefunded", nullptr},
    {"ElectronicInvoiceRailwayETicketNumber", "22119230671000000012"},
    {"Name", "梁某某"},
    {"TotalAmountExcludingTax", "45.28"},
    {"TaxRate", "0.06"},
    {"TaxAmount", "2.72"},
    {"NameOfPurchaser", "铁路客票电子发票测试有限公司"},
    {"Remarks", nullptr},
};

// The ticket's page: stations, seats, the passenger and the money line, label first.
const std::vector<std::string> REFUND_PAGE = {"发票号码:22119230671000000012",
                                              "南京",
                                              "退票费:",
                                              "￥48.00",
                                              "一等座",
                                              "金  额:",
                                              "￥",
                                              "45.28",
                                              "梁某某",
                                              "购买方名称:铁路客票电子发票测试有限公司",
                                              "开票日期:2022-03-17",
                                              "换开"};

TEST_F(OfdNamedDataTest, RailwayTicketAttachment) {
    const std::string ofd = "<ofd:OFD><ofd:DocInfo><ofd:CreationDate>2022-03-17"
                            "</ofd:CreationDate></ofd:DocInfo></ofd:OFD>";
    const InvoiceData d =
        parse({{"Doc_0/Attachs/rai_issuer_20220317_1.xml", railway(REFUND_TICKET)},
               {"Doc_0/Pages/Page_0/Content.xml", page_content(REFUND_PAGE)},
               {"OFD.xml", ofd}});
    EXPECT_EQ(d.invoice_number, "22119230671000000012"); // not the ticket number
    EXPECT_EQ(d.invoice_date, "2022-03-17");
    EXPECT_EQ(d.total_amount, "48.00");
    EXPECT_EQ(d.amount, "45.28");
    EXPECT_EQ(d.tax_amount, "2.72");
    EXPECT_EQ(d.buyer_name, "铁路客票电子发票测试有限公司");
    // Nothing from the positional guesses: no seller, no issuer (一等座, 换开, 梁某某).
    EXPECT_EQ(d.seller_name, "");
    EXPECT_EQ(d.issuer, "");
    EXPECT_EQ(d.remark, ""); // xsi:nil
    EXPECT_TRUE(diagnostics_.lines().empty());
}

TEST_F(OfdNamedDataTest, RailwayFactsNeedTheirPrefixAndAValue) {
    // Other prefixes do not make a railway ticket; nil elements count as absent even when
    // they hold text.
    InvoiceData d =
        parse({{"OFD.xml", ofd_xml({})},
               {"a.xml", "<x><inv:Fare>9.00</inv:Fare><inv:TaxAmount>1.00</inv:TaxAmount>"
                         "<rai:ElectronicInvoiceRailwayETicketNumber xsi:nil=\"true\">1</"
                         "rai:ElectronicInvoiceRailwayETicketNumber>"
                         "<rai:FareOfOriginalRailwayTicket>7.00</rai:FareOfOriginalRailwayTicket>"
                         "<rai:TaxAmount xsi:nil='true'>3.00</rai:TaxAmount>"
                         "<NumberOfInvoice>5</NumberOfInvoice></x>"},
               {"Doc_0/Pages/Page_0/Content.xml", page_content({"张三"})}});
    EXPECT_EQ(d.invoice_number, "5");
    EXPECT_EQ(d.total_amount, "");
    EXPECT_EQ(d.tax_amount, "");
    EXPECT_EQ(d.issuer, "张三"); // no railway ticket: the page guess stands

    // The e-invoice's names and OFD.xml's items come first; the ticket fills the rest.
    d = parse({{"OFD.xml", ofd_xml({{"发票号码", "123"}})},
               {"e.xml", einvoice("fp", {{"TaxTotalAmount", "0.50"}})},
               {"r.xml", railway(REFUND_TICKET)}});
    EXPECT_EQ(d.invoice_number, "123");
    EXPECT_EQ(d.tax_amount, "0.50");
    EXPECT_EQ(d.total_amount, "48.00");
    EXPECT_EQ(d.issuer, "");
}

TEST_F(OfdNamedDataTest, RailwayRefundFollowsThePageMoneyLine) {
    struct Case {
        const char *name;
        const char *refunded;
        std::vector<std::string> page;
        const char *total;
    };
    const Case cases[] = {
        {"refund not stated: the fare", nullptr, {"票价:", "￥60.00"}, "48.00"},
        {"refund stated, fee after its label", "12.00", {"退票费:", "￥48.00", "￥2.72"}, "48.00"},
        {"refund stated, fare in the label's text", "12.00", {"票价: ￥ 60.00"}, "60.00"},
        {"refund stated, amount before its label",
         "12.00",
         {"￥1,060.5", "票价:", "张三"},
         "1060.50"},
        {"refund stated, no money line: the fare", "12.00", {"退票", "￥9.00"}, "48.00"},
    };
    for (const Case &c : cases) {
        auto facts = REFUND_TICKET;
        for (auto &[name, value] : facts)
            if (name == "AmountRefunded")
                value = c.refunded;
        const InvoiceData d = parse({{"OFD.xml", ofd_xml({})},
                                     {"Doc_0/Attachs/rai_1.xml", railway(facts)},
                                     {"Doc_0/Pages/Page_0/Content.xml", page_content(c.page)}});
        EXPECT_EQ(d.total_amount, c.total) << c.name;
        EXPECT_EQ(d.issuer, "") << c.name;
    }
}

TEST_F(OfdNamedDataTest, PositionalNamesFillOnlyEmptyParties) {
    // OFD.xml names only the seller: its company texts no longer make the seller the buyer.
    InvoiceData d = parse({{"OFD.xml", ofd_xml({{"发票号码", "1"},
                                                {"销售方名称", "卖方科技有限公司"},
                                                {"x", "卖方科技有限公司"},
                                                {"y", "买方贸易有限公司"}})}});
    EXPECT_EQ(d.buyer_name, "买方贸易有限公司");
    EXPECT_EQ(d.seller_name, "卖方科技有限公司");

    // A repeated name does not fill both parties.
    d = parse({{"OFD.xml", ofd_xml({{"发票号码", "1"},
                                    {"x", "甲乙科技有限公司"},
                                    {"y", "甲乙科技有限公司"},
                                    {"z", "丙丁商贸有限公司"}})}});
    EXPECT_EQ(d.buyer_name, "甲乙科技有限公司");
    EXPECT_EQ(d.seller_name, "丙丁商贸有限公司");

    // The page's party guess skips the other party's name; its issuer guess skips a party
    // name held before the text, yet one text may still fill a party and the issuer.
    d = parse({{"OFD.xml", ofd_xml({{"发票号码", "1"}, {"购买方名称", "个人"}})},
               {"Doc_0/Pages/Page_0/Content.xml",
                page_content({"个人", "购买方", "个人", "乙方有限公司"})}});
    EXPECT_EQ(d.buyer_name, "个人");
    EXPECT_EQ(d.seller_name, "乙方有限公司");
    // The Part's guess would be 购买方; a word of the invoice's template is no person, so the
    // issuer stays empty where no clerk is stated.
    EXPECT_EQ(d.issuer, "");
    d = parse({{"OFD.xml", ofd_xml({{"发票号码", "1"}, {"销售方名称", "甲乙公司"}})},
               {"Doc_0/Pages/Page_0/Content.xml", page_content({"甲乙公司", "丙丁公司"})}});
    EXPECT_EQ(d.buyer_name, "丙丁公司");
    EXPECT_EQ(d.seller_name, "甲乙公司");
    EXPECT_EQ(d.issuer, "丙丁公司");
}

TEST_F(OfdNamedDataTest, FoundOnlyThroughNumberAmountOrTotal) {
    // A stated total alone makes the record; names alone do not.
    InvoiceData d = parse({{"OFD.xml", ofd_xml({{"价税合计", "318.00"}})},
                           {"Doc_0/Pages/Page_0/Content.xml", page_content({"张三"})}});
    EXPECT_EQ(d.total_amount, "318.00");
    EXPECT_EQ(d.issuer, "张三");

    const std::string path = dir_.path("names.ofd");
    ofd_fixture::write_package(
        path, {{"OFD.xml", ofd_xml({{"购买方名称", "甲乙科技有限公司"}, {"开票人", "张三"}})},
               {"x.xml", einvoice("fp", {{"SellerName", "丙丁有限公司"}})}});
    EXPECT_FALSE(OFDParser()._parse_standard_ofd(path));
}

TEST_F(OfdNamedDataTest, CdataPageTexts) {
    // Producers that wrap every page text in CDATA: the direct extraction and the enrichment
    // see the texts all the same.
    auto d = OFDParser()._extract_from_page_content(page_content(
        {"12345678901234567890", "2024年05月28日", "100.00", "6.00", "甲<乙>科技有限公司"}, true));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->invoice_number, "12345678901234567890");
    EXPECT_EQ(d->invoice_date, "2024-05-28");
    EXPECT_EQ(d->total_amount, "106.00");
    EXPECT_EQ(d->buyer_name, "甲<乙>科技有限公司");

    InvoiceData e;
    OFDParser()._enrich_from_page_content(e, page_content({"某某有限公司", "李四"}, true));
    EXPECT_EQ(e.buyer_name, "某某有限公司");
    EXPECT_EQ(e.issuer, "李四");
}

} // namespace
} // namespace invoice_parser

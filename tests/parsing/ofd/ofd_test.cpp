// The OFD parser's stages on packages written by the tests: the standard parse, the direct
// extraction from the page content, the fallback text, and the normalisers.

#include "ofd/ofd_markup.h"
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

const std::vector<std::pair<std::string, std::string>> STANDARD_ITEMS = {
    {"发票号码", "24112000000012345678"},
    {"开票日期", "2024年01月15日"},
    {"合计金额", "100.00"},
    {"合计税额", "13.00"},
};

TEST(OfdNormalisers, Tables) {
    const std::pair<const char *, const char *> dates[] = {
        {"2024年01月15日", "2024-01-15"},
        {"2024-1-5", "2024-01-05"},
        {"2024/01/15", "2024-01-15"},
        // Any date with year, month and day, a time of day after it or not.
        {"2024年1月5日", "2024-01-05"},
        {"2024 年 1 月 5", "2024-01-05"},
        {"2024-01-05 10:30:00", "2024-01-05"},
        {"2024-01-05T10:30:00+08:00", "2024-01-05"},
        {"2024-1-5 9:05", "2024-01-05"},
        {" 2024/1/5 ", "2024-01-05"},
        {"2024.1.05", "2024-01-05"},
        {"开票日期：2024年12月31日 下午", "2024-12-31"},
        {"２０２４年１月５日", "２０２４-0１-0５"},
        {"2024-13-45", "2024-13-45"}, // no calendar test, as before
        // Anything else as before.
        {"2024-1/5", "2024-15"},        // mixed separators
        {"2024-01-051", "2024-01-051"}, // a day of three digits
        {"12024-1-5", "1202-01-05"},    // a year of five digits
        {"2024年1月", "20241"},
        {"", ""},
        {"20240115", "2024-01-15"},
        {"2024--", "2024-00-00"},
        {"20245-123-7-9", "2024-123-07"},
        {"２０２４年０１月１５日", "２０２４-０１-１５"},
    };
    for (const auto &[in, out] : dates)
        EXPECT_EQ(OFDParser::_normalize_date(in), out) << in;

    const std::pair<const char *, const char *> amounts[] = {
        {"¥1,234.5", "1234.50"},
        {"-12.30", "12.30"},
        {"1.2.3", ""},
        {"壹佰元", ""},
        {".5", "0.50"},
        {"2.675", "2.67"},
        {"0.125", "0.12"},
        {"1234.", "1234.00"},
        {".", ""},
        {"", ""},
        {"１２.５", "12.50"},
    };
    for (const auto &[in, out] : amounts)
        EXPECT_EQ(OFDParser::_clean_amount(in), out) << in;

    EXPECT_EQ(OFDParser::_normalize_company_name("甲乙（北京）科技有限公司"),
              "甲乙（北京）科技有限公司"); // shown as printed
    EXPECT_EQ(OFDParser::_normalize_company_name(""), "");
}

TEST(OfdXml, CustomDataItemsAndOfdElements) {
    const OFDParser p;
    auto d = p._parse_ofd_xml(ofd_xml(STANDARD_ITEMS));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->invoice_number, "24112000000012345678");
    EXPECT_EQ(d->invoice_date, "2024-01-15");
    EXPECT_EQ(d->amount, "100.00");
    EXPECT_EQ(d->tax_amount, "13.00");
    EXPECT_EQ(d->total_amount, "113.00");

    // A total element whose text holds no digit empties the computed total; an amount
    // element replaces the amount while the total keeps its value.
    std::string xml = ofd_xml(STANDARD_ITEMS);
    xml.insert(xml.find("</ofd:DocInfo>"),
               "<ofd:TaxExclusiveTotalAmount>¥200</ofd:TaxExclusiveTotalAmount>");
    d = p._parse_ofd_xml(xml);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->amount, "200.00");
    EXPECT_EQ(d->total_amount, "113.00");
    xml.insert(xml.find("</ofd:DocInfo>"),
               "<ofd:TaxInclusiveTotalAmount>无</ofd:TaxInclusiveTotalAmount>");
    d = p._parse_ofd_xml(xml);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->total_amount, "");

    // The attribute must be written exactly; an empty item gives way to the next one.
    d = p._parse_ofd_xml("<a Name='发票号码'>1</a><b Name=\"发票号码\"></b>"
                         "<c Name=\"发票号码\" Type=\"x\"> 77 </c>");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->invoice_number, "77");

    // Neither number nor amount: no record.
    EXPECT_FALSE(p._parse_ofd_xml(ofd_xml({{"开票日期", "2024年01月15日"}})));
}

TEST(OfdXml, CompanyNamesInDocumentOrder) {
    const OFDParser p;
    const std::string xml = "<a>甲乙（北京）科技有限公司</a><b>  丙丁公司 </b><c>公司</c>"
                            "<d>甲乙（北京）科技有限公司</d><e>" +
                            std::string(51, 'x') + "有限</e><f>无关文字内容</f><g>" +
                            std::string(300, 'y') + ">戊己有限公司</g>";
    EXPECT_EQ(p._extract_company_names_from_ofd(xml),
              (std::vector<std::string>{"甲乙（北京）科技有限公司", "丙丁公司",
                                        "甲乙（北京）科技有限公司", "戊己有限公司"}));

    // Two names: buyer and seller; one: the buyer only.
    auto d = p._parse_ofd_xml(
        ofd_xml({{"发票号码", "1"}, {"甲", "甲乙科技有限公司"}, {"乙", "丙丁商贸有限公司"}}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->buyer_name, "甲乙科技有限公司");
    EXPECT_EQ(d->seller_name, "丙丁商贸有限公司");
    d = p._parse_ofd_xml(ofd_xml({{"发票号码", "1"}, {"甲", "甲乙科技有限公司"}}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->buyer_name, "甲乙科技有限公司");
    EXPECT_EQ(d->seller_name, "");
}

TEST(OfdPageContent, Enrichment) {
    const OFDParser p;
    InvoiceData d;
    p._enrich_from_page_content(
        d, page_content({"伍元", "服务费", "甲乙科技有限公司", "丙丁商贸有限公司",
                         "戊己物流有限公司", "张三", "李四"}));
    EXPECT_EQ(d.buyer_name, "甲乙科技有限公司");
    EXPECT_EQ(d.seller_name, "丙丁商贸有限公司");
    EXPECT_EQ(d.issuer, "张三");

    // A four-character company text fills a party and the issuer at once.
    InvoiceData e;
    p._enrich_from_page_content(e, page_content({"甲乙公司"}));
    EXPECT_EQ(e.buyer_name, "甲乙公司");
    EXPECT_EQ(e.issuer, "甲乙公司");

    // Only empty fields are filled.
    InvoiceData f;
    f.buyer_name = "买方有限公司";
    f.issuer = "王五";
    p._enrich_from_page_content(f, page_content({"卖方有限公司", "张三"}));
    EXPECT_EQ(f.buyer_name, "买方有限公司");
    EXPECT_EQ(f.seller_name, "卖方有限公司");
    EXPECT_EQ(f.issuer, "王五");
}

TEST(OfdPageContent, DirectExtraction) {
    const OFDParser p;
    auto d = p._extract_from_page_content(
        page_content({"12345678901234567890", "2024年1月5日", "100.00", "6.00", "106.00", "0.00",
                      "甲乙科技有限公司", "丙丁商贸有限公司", "戊己物流有限公司"}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->invoice_number, "12345678901234567890");
    EXPECT_EQ(d->invoice_date, "2024-01-05");
    EXPECT_EQ(d->amount, "100.00");
    EXPECT_EQ(d->tax_amount, "6.00");
    EXPECT_EQ(d->total_amount, "106.00");
    EXPECT_EQ(d->buyer_name, "甲乙科技有限公司");
    EXPECT_EQ(d->seller_name, "丙丁商贸有限公司");

    // 13.00 is not below 10, so it becomes the total; the last number text wins.
    d = p._extract_from_page_content(page_content(
        {"123456789012345678", "100.00", "13.00", "113.00", "1234567890123456789012"}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->invoice_number, "1234567890123456789012");
    EXPECT_EQ(d->amount, "100.00");
    EXPECT_EQ(d->tax_amount, "");
    EXPECT_EQ(d->total_amount, "13.00");

    // 17 or 23 digits are no invoice number: no record.
    EXPECT_FALSE(p._extract_from_page_content(
        page_content({"12345678901234567", "12345678901234567890123", "100.00"})));
}

class OfdPackageTest : public ::testing::Test {
protected:
    std::string write(const std::string &name, const std::vector<Entry> &entries) {
        const std::string path = dir_.path(name);
        ofd_fixture::write_package(path, entries);
        return path;
    }
    TempDir dir_;
    CapturedDiagnostics diagnostics_;
    OFDParser parser_;
};

TEST_F(OfdPackageTest, StandardParseCompletedFromFirstPage) {
    const std::string path = write(
        "标准.ofd", {{"Doc_0/Tpls/Tpl_0/Content.xml", page_content({"张三", "甲乙科技有限公司"})},
                     {"Doc_0/Pages/Page_0/Content.xml", page_content({"李四", "丙丁有限公司"})},
                     {"OFD.xml", ofd_xml(STANDARD_ITEMS)}});
    const InvoiceData d = parser_.parse(path);
    EXPECT_EQ(d.invoice_number, "24112000000012345678");
    EXPECT_EQ(d.invoice_date, "2024-01-15");
    EXPECT_EQ(d.total_amount, "113.00");
    // The template part comes first in archive order, so it is the page content.
    EXPECT_EQ(d.buyer_name, "甲乙科技有限公司");
    EXPECT_EQ(d.seller_name, "");
    EXPECT_EQ(d.issuer, "张三");
    EXPECT_EQ(d.remark, "");
    EXPECT_EQ(d.original_filename, "标准.ofd");
    EXPECT_TRUE(diagnostics_.lines().empty());
}

TEST_F(OfdPackageTest, WhichEntryIsOfdXml) {
    const std::string number_only = ofd_xml({{"发票号码", "11111111"}});
    // Lower-case names are not OFD.xml; the first exact match in archive order wins.
    std::string path = write("a.ofd", {{"ofd.xml", ofd_xml({{"发票号码", "22222222"}})},
                                       {"Doc_0/ofd.xml", ofd_xml({{"发票号码", "33333333"}})},
                                       {"Doc_0/OFD.xml", number_only},
                                       {"OFD.xml", ofd_xml({{"发票号码", "44444444"}})}});
    auto d = parser_._parse_standard_ofd(path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->invoice_number, "11111111");
}

TEST_F(OfdPackageTest, DirectExtractionWhenOfdXmlStatesNothing) {
    const std::string empty_ofd = ofd_xml({{"开票日期", "2024年01月15日"}});
    std::string path =
        write("direct.ofd",
              {{"OFD.xml", empty_ofd},
               {"Doc_0/Pages/Page_0/Content.xml", page_content({"12345678901234567890", "张三"})}});
    auto d = parser_._parse_standard_ofd(path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->invoice_number, "12345678901234567890");
    EXPECT_EQ(d->invoice_date, ""); // the direct extraction starts afresh
    EXPECT_EQ(d->issuer, "");

    // With no 18-to-22-digit text the fallback text goes to the field extractor.
    path =
        write("fallback.ofd", {{"OFD.xml", empty_ofd},
                               {"Doc_0/Pages/Page_0/Content.xml",
                                page_content({"发票号码：12345678", "开票日期：2024年02月03日"})}});
    EXPECT_FALSE(parser_._parse_standard_ofd(path));
    const InvoiceData f = parser_.parse(path);
    EXPECT_EQ(f.invoice_number, "12345678");
    EXPECT_EQ(f.invoice_date, "2024-02-03");
    EXPECT_EQ(f.original_filename, "fallback.ofd");
    EXPECT_TRUE(diagnostics_.lines().empty());
}

TEST_F(OfdPackageTest, InvalidUtf8OfdXmlSkipsDirectExtraction) {
    const std::string path = write(
        "bad.ofd", {{"OFD.xml", "<a Name=\"发票号码\">1\xff\xfe</a>"},
                    {"Doc_0/Pages/Page_0/Content.xml", page_content({"12345678901234567890"})},
                    {"Doc_0/Attachs/extra.XML", "<x>发票号码：87654321</x>"}});
    const InvoiceData d = parser_.parse(path);
    const auto lines = diagnostics_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[OFD] 标准格式解析错误: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("not valid UTF-8"), std::string::npos) << lines[0];
    // The fallback text skips OFD.xml without a word and reads the other XML entries.
    const std::string text = parser_._extract_text(path);
    EXPECT_EQ(text.find("\xff"), std::string::npos);
    EXPECT_NE(text.find("12345678901234567890"), std::string::npos);
    EXPECT_NE(text.find("87654321"), std::string::npos);
    EXPECT_EQ(d.original_filename, "bad.ofd");
    EXPECT_NE(d.invoice_number, "12345678901234567890"); // not the direct extraction's
}

TEST_F(OfdPackageTest, FallbackTextEntriesAndLineBreaks) {
    const std::string path = write("text.ofd", {{"a.xml", "<a>一\r\n二\n三</a>"},
                                                {"img.png", "\x89PNG"},
                                                {"b.XML", "<b>四</b>"},
                                                {"c.Xml", "<c>五</c>"}});
    EXPECT_EQ(parser_._extract_text(path), "<a>一 二 三</a>\n<b>四</b>");
    EXPECT_TRUE(diagnostics_.lines().empty());
}

// A seller printed without a company word, followed on the page by the bank line (a company
// text): the custom tags that name the page's text objects give the parties and the remark
// before any guess by position.
TEST(OfdCustomTags, PartiesAndRemarkAreTheTaggedTexts) {
    TempDir dir;
    const std::string path = dir.path("tagged.ofd");
    const std::string ref = "<ofd:ObjectRef PageRef=\"1\">";
    const std::string tags = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                             "<ofd:root xmlns:ofd=\"http://www.ofdspec.org/2016\">"
                             "<ofd:Buyer><ofd:BuyerName>" +
                             ref +
                             "2</ofd:ObjectRef></ofd:BuyerName></ofd:Buyer>"
                             "<ofd:Seller><ofd:SellerName>" +
                             ref + "3</ofd:ObjectRef></ofd:SellerName></ofd:Seller><ofd:Note>" +
                             ref + "5</ofd:ObjectRef>" + ref + "6</ofd:ObjectRef></ofd:Note>" +
                             "</ofd:root>";
    ofd_fixture::write_package(
        path, {{"OFD.xml",
                ofd_xml({{"发票号码", "83089647"}, {"合计金额", "100.00"}, {"合计税额", "6.00"}})},
               {"Doc_0/Pages/Page_0/Content.xml",
                page_content({"江苏京利华新材料有限公司", "兰溪市悦济舫餐厅",
                              "中国银行股份有限公司兰溪支行 3581", "订单号:88", " 运单号:99"})},
               {"Doc_0/Tags/CustomTags.xml", "<ofd:CustomTags/>"},
               {"Doc_0/Tags/CustomTag.xml", tags}});
    const InvoiceData d = OFDParser().parse(path);
    EXPECT_EQ(d.seller_name, "兰溪市悦济舫餐厅");
    EXPECT_EQ(d.buyer_name, "江苏京利华新材料有限公司");
    EXPECT_EQ(d.remark, "订单号:88运单号:99");
    EXPECT_EQ(d.total_amount, "106.00");
}

// Other issuers' packages: the template listed before the page, OFD.xml stating no 合计税额 or
// no 开票人. What the tags point at fills what the package states nowhere else, and the
// template's own words are never the issuer.
TEST(OfdCustomTags, TaggedTextsInAnyPageFillWhatOfdXmlLeavesOut) {
    const std::string ref = "<ofd:ObjectRef PageRef=\"1\">";
    const auto tag = [&](const char *name, std::initializer_list<int> ids) {
        std::string out = std::string("<ofd:") + name + ">";
        for (int id : ids)
            out += ref + std::to_string(id) + "</ofd:ObjectRef>";
        return out + "</ofd:" + name + ">";
    };
    const std::string tags = "<ofd:root xmlns:ofd=\"http://www.ofdspec.org/2016\">" +
                             tag("SellerName", {3}) + tag("TaxExclusiveTotalAmount", {4}) +
                             tag("TaxTotalAmount", {5}) + tag("TaxInclusiveTotalAmount", {6}) +
                             tag("InvoiceClerk", {7, 8}) + "</ofd:root>";
    const std::string page = page_content({"江苏京利华新材料有限公司", "兰溪市悦济舫餐厅",
                                           "¥510.68", "¥15.32", "¥526.00", "管理员", "管理员"});
    const std::string template_part = page_content({"购买方", "销售方", "名称", "备注"});
    struct Case {
        const char *name;
        std::vector<ofd_fixture::Entry> entries;
        std::string seller, amount, tax, total, issuer;
    };
    const std::vector<Case> cases = {
        {"OFD.xml without tax and issuer",
         {{"OFD.xml", ofd_xml({{"发票号码", "83089647"}, {"合计金额", "510.68"}})},
          {"Doc_0/Pages/Page_0/Content.xml", page},
          {"Doc_0/Tags/CustomTag.xml", tags}},
         "兰溪市悦济舫餐厅",
         "510.68",
         "15.32",
         "526.00",
         "管理员"},
        {"the template listed first",
         {{"OFD.xml", ofd_xml({{"发票号码", "83089647"}, {"合计金额", "510.68"}})},
          {"Doc_0/Tpls/Tpl_0/Content.xml", template_part},
          {"Doc_0/Pages/Page_0/Content.xml", page},
          {"Doc_0/Tags/CustomTag.xml", tags}},
         "兰溪市悦济舫餐厅",
         "510.68",
         "15.32",
         "526.00",
         "管理员"},
        {"stated values kept",
         {{"OFD.xml", ofd_xml({{"发票号码", "83089647"},
                               {"合计金额", "500.00"},
                               {"合计税额", "15.00"},
                               {"开票人", "张三"}})},
          {"Doc_0/Pages/Page_0/Content.xml", page},
          {"Doc_0/Tags/CustomTag.xml", tags}},
         "兰溪市悦济舫餐厅",
         "500.00",
         "15.00",
         "515.00",
         "张三"},
        {"no tags: the bank line after a seller without a company word is no seller",
         {{"OFD.xml", ofd_xml({{"发票号码", "83089647"}, {"合计金额", "510.68"}})},
          {"Doc_0/Pages/Page_0/Content.xml",
           page_content({"江苏京利华新材料有限公司", "兰溪市悦济舫餐厅",
                         "中国银行股份有限公司兰溪支行 6217 9933 0011 8475 000", "管理员"})}},
         "",
         "510.68",
         "",
         "",
         "管理员"},
        {"no tags: template words are no issuer",
         {{"OFD.xml", ofd_xml({{"发票号码", "83089647"}, {"合计金额", "510.68"}})},
          {"Doc_0/Tpls/Tpl_0/Content.xml", template_part},
          {"Doc_0/Pages/Page_0/Content.xml", page}},
         "",
         "510.68",
         "",
         "",
         ""},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string path = dir.path("tagged.ofd");
        ofd_fixture::write_package(path, c.entries);
        const InvoiceData d = OFDParser().parse(path);
        EXPECT_EQ(d.seller_name, c.seller) << c.name;
        EXPECT_EQ(d.amount, c.amount) << c.name;
        EXPECT_EQ(d.tax_amount, c.tax) << c.name;
        EXPECT_EQ(d.total_amount, c.total) << c.name;
        EXPECT_EQ(d.issuer, c.issuer) << c.name;
    }
}

// Values as every XML writer stores them: "&" and "<" always as references, quotes and ">" often,
// any character as a numeric reference. Each is read as the character it stands for, once, in
// every place a value comes from; a CDATA section's text is literal.
TEST(OfdXmlReferences, DecodedInEveryValue) {
    struct Case {
        const char *written;
        const char *read;
    };
    const Case references[] = {
        {"H&amp;M（中国）有限公司", "H&M（中国）有限公司"},
        {"&lt;甲&gt;乙有限公司", "<甲>乙有限公司"},
        {"&quot;丙&quot;&apos;丁&apos;有限公司", "\"丙\"'丁'有限公司"},
        {"&#x4E2D;&#20013;&#x1F600;贸易有限公司", "中中\U0001F600贸易有限公司"},
        {"A&amp;amp;B有限公司", "A&amp;B有限公司"}, // decoded once
        // Not references, or of characters XML cannot hold: kept as written.
        {"&#0;&#xD800;&#x110000;&#X41;&#;&bogus;&amp有限公司",
         "&#0;&#xD800;&#x110000;&#X41;&#;&bogus;&amp有限公司"},
        {"&#65;&#x42;&#99999999999999999999;", "AB&#99999999999999999999;"},
        {"无引用的名称", "无引用的名称"},
    };
    for (const Case &c : references)
        EXPECT_EQ(decode_xml_references(c.written), c.read) << c.written;
    // A section's text is as written, beside references outside it.
    const MarkupText cdata("<a><![CDATA[H&amp;M<甲>]]>&amp;&#x4E59;</a>");
    EXPECT_EQ(cdata.value(cdata.view().substr(3, cdata.view().size() - 7)), "H&amp;M<甲>&乙");

    // A package whose every value is written with references: OFD.xml's items and company names,
    // the page's texts the tags point at (seller, remark, issuer).
    TempDir dir;
    const std::string path = dir.path("引用.ofd");
    const std::string ref = "<ofd:ObjectRef PageRef=\"1\">";
    const std::string tags = "<ofd:root xmlns:ofd=\"http://www.ofdspec.org/2016\">"
                             "<ofd:SellerName>" +
                             ref + "3</ofd:ObjectRef></ofd:SellerName><ofd:Note>" + ref +
                             "4</ofd:ObjectRef></ofd:Note><ofd:InvoiceClerk>" + ref +
                             "5</ofd:ObjectRef></ofd:InvoiceClerk></ofd:root>";
    ofd_fixture::write_package(
        path, {{"OFD.xml", ofd_xml({{"发票号码", "&#x32;4112000000012345678"},
                                    {"开票日期", "2024&#24180;01月15日"},
                                    {"合计金额", "&#49;00.00"},
                                    {"合计税额", "13.00"},
                                    {"买方", "&lt;甲&gt;&amp;乙有限公司"}})},
               {"Doc_0/Pages/Page_0/Content.xml",
                page_content({"&lt;甲&gt;&amp;乙有限公司", "H&amp;M（中国）有限公司",
                              "订单&quot;A&amp;B&quot;", "&#x5F20;三"})},
               {"Doc_0/Tags/CustomTag.xml", tags}});
    const InvoiceData d = OFDParser().parse(path);
    EXPECT_EQ(d.invoice_number, "24112000000012345678");
    EXPECT_EQ(d.invoice_date, "2024-01-15");
    EXPECT_EQ(d.amount, "100.00");
    EXPECT_EQ(d.total_amount, "113.00");
    EXPECT_EQ(d.buyer_name, "<甲>&乙有限公司");
    EXPECT_EQ(d.seller_name, "H&M（中国）有限公司"); // as printed
    EXPECT_EQ(d.remark, "订单\"A&B\"");
    EXPECT_EQ(d.issuer, "张三");
}

} // namespace
} // namespace invoice_parser

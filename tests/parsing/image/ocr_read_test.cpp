#include "gray_load.h"

#include "image/image_parser.h"
#include "image/invoice_images.h"
#include "image/ocr.h"
#include "image/ocr_cache.h"
#include "image/text_models.h"
#include "text_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace {

using namespace invoice_parser;
using namespace invoice_parser::image;

// A sample invoice's page as a 200-dpi grey scan (the samples' own PDFs, rendered here).
GrayImage scan(const std::string &sample) {
    return test_support::render_gray(
        std::string(INVOICE_TEST_DATA) + "/samples/pdf/" + sample + ".pdf", 200);
}

const RecognisedField *reading(const InvoiceData &d, const std::string &field) {
    for (const RecognisedField &r : d.recognised)
        if (r.field == field)
            return &r;
    return nullptr;
}

// The printed values of expected.jsonl beside each sample.
TEST(OcrRead, ScansOfBothFormsGiveThePartiesAndTheTotal) {
    if (!ocr_available())
        GTEST_SKIP() << "no Chinese model installed";
    struct Case {
        const char *sample, *seller, *buyer, *total;
    };
    const Case cases[] = {
        {"digital-normal-shenzhen-huichailv", "深圳慧差旅数字信息有限公司",
         "上海科之锐人才咨询公司", "2447.55"},
        {"old-normal-chengdu-jd", "成都京东世纪贸易有限公司", "中铁文化旅游投资集团公司", "587.98"},
    };
    for (const Case &c : cases) {
        const GrayImage page = scan(c.sample);
        ASSERT_GT(page.width, 1000) << c.sample;
        InvoiceData d;
        read_printed_fields(page, d);
        EXPECT_EQ(d.seller_name, c.seller) << c.sample;
        EXPECT_EQ(d.buyer_name, c.buyer) << c.sample;
        EXPECT_EQ(d.total_amount, c.total) << c.sample;
        const RecognisedField *seller = reading(d, "seller_name");
        ASSERT_NE(seller, nullptr) << c.sample;
        EXPECT_GT(seller->confidence, 0) << c.sample;
        // Its box holds one line of a dozen characters, on the page.
        const int height = seller->bottom - seller->top;
        EXPECT_GT(height, 15) << c.sample;
        EXPECT_LT(height, 60) << c.sample;
        EXPECT_GT(seller->x1 - seller->x0, 4 * height) << c.sample;
        EXPECT_GE(seller->x0, 0) << c.sample;
        EXPECT_LE(seller->x1, page.width) << c.sample;
        EXPECT_LE(seller->bottom, page.height) << c.sample;
    }
}

// Scans the recogniser misreads in the ways a form's print is misread: ¥ run into the figure
// after it or read as a digit, a decimal point lost, 名称 and 开票人 labels misread or cut from
// their names. The code's values are given as the QR code would give them.
TEST(OcrRead, TheFormsUsualMisreadsAreMadeGood) {
    if (!ocr_available())
        GTEST_SKIP() << "no Chinese model installed";
    struct Case {
        const char *sample;
        int dpi;
        InvoiceData code, printed; // the fields of `printed` that are not empty are checked
    };
    const auto with = [](std::string amount, std::string tax, std::string total,
                         std::string seller = "", std::string buyer = "", std::string issuer = "") {
        InvoiceData d;
        d.amount = std::move(amount);
        d.tax_amount = std::move(tax);
        d.total_amount = std::move(total);
        d.seller_name = std::move(seller);
        d.buyer_name = std::move(buyer);
        d.issuer = std::move(issuer);
        return d;
    };
    const Case cases[] = {
        // ¥2 read as one ¥, 35.85 as 5.83; 开票人 read as 票人.
        {"digital-normal-wuhan-sinopec-b", 200, with("", "", "311.66"),
         with("275.81", "35.85", "311.66", "", "", "陈钢")},
        // Both 名称 labels cut from their names, and no block labels read.
        {"digital-normal-shenzhen-huichailv", 150, with("", "", "2447.55"),
         with("2309.01", "138.54", "2447.55", "深圳慧差旅数字信息有限公司",
              "上海科之锐人才咨询公司")},
        // The tax read 14.31, the names not found by the page's rules.
        {"old-normal-chengdu-ebyte", 150, with("55.75", "", ""),
         with("55.75", "7.25", "63.00", "成都亿佰特电子科技有限公司", "中铁文化旅游投资集团公司")},
        // The tax's decimal point lost: 475 for 4.75.
        {"digital-special-wuxi-hotel-kangxi-a", 200, with("", "", "480.00"),
         with("475.25", "4.75", "480.00")},
        // A private buyer.
        {"old-normal-guangdong-huawei-personal", 150, with("3822.12", "", ""),
         with("3822.12", "496.88", "4319.00", "华为终端有限公司", "个人")},
    };
    for (const Case &c : cases) {
#ifdef _WIN32
        // MuPDF for Windows draws these two samples' STSong-Light, not embedded, in Droid Sans
        // Fallback rather than Source Han Serif (README, Windows): another picture, read
        // otherwise. The same picture reads the same on both (scripts/test-windows.sh).
        if (std::string_view(c.sample) == "old-normal-chengdu-ebyte" ||
            std::string_view(c.sample) == "digital-special-wuxi-hotel-kangxi-a")
            continue;
#endif
        const GrayImage page = test_support::render_gray(
            std::string(INVOICE_TEST_DATA) + "/samples/pdf/" + c.sample + ".pdf", c.dpi);
        ASSERT_GT(page.width, 1000) << c.sample;
        InvoiceData d = c.code;
        read_printed_fields(page, d);
        for (const auto member :
             {&InvoiceData::amount, &InvoiceData::tax_amount, &InvoiceData::total_amount,
              &InvoiceData::seller_name, &InvoiceData::buyer_name, &InvoiceData::issuer}) {
            if (!(c.printed.*member).empty()) {
                EXPECT_EQ(d.*member, c.printed.*member) << c.sample << " at " << c.dpi;
            }
        }
        // What agrees is not doubted.
        for (const RecognisedField &r : d.recognised) {
            if (r.field == "amount" || r.field == "tax_amount" || r.field == "total_amount") {
                EXPECT_TRUE(r.check.empty()) << c.sample << ": " << r.field << ": " << r.check;
            }
        }
    }
}

TEST(OcrRead, TheCodesValuesStandAndTheTextIsComparedWithThem) {
    if (!ocr_available())
        GTEST_SKIP() << "no Chinese model installed";
    InvoiceData d;
    d.invoice_number = "24957000000018626530"; // as a code would hold it, one digit off the print
    d.invoice_date = "2024-05-17";
    read_printed_fields(scan("digital-normal-shenzhen-huichailv"), d);
    EXPECT_EQ(d.invoice_number, "24957000000018626530");
    const RecognisedField *number = reading(d, "invoice_number");
    ASSERT_NE(number, nullptr);
    EXPECT_FALSE(number->doubtful);
    EXPECT_EQ(number->check, "二维码为 24957000000018626530，文字识别为 24957000000018626539");
    const RecognisedField *date = reading(d, "invoice_date");
    ASSERT_NE(date, nullptr);
    EXPECT_TRUE(date->check.empty());
    EXPECT_GT(date->x1, date->x0) << "the code's date is found where the page prints it";
}

TEST(OcrRead, ACancelledPageFillsNothing) {
    if (!ocr_available())
        GTEST_SKIP() << "no Chinese model installed";
    std::atomic<bool> cancel{true};
    InvoiceData d;
    {
        OcrCancelScope scope(cancel);
        read_printed_fields(scan("digital-normal-shenzhen-huichailv"), d);
    }
    EXPECT_EQ(d, InvoiceData{});
}

TEST(OcrRead, APictureWhoseReadingWasCancelledIsReadAgain) {
    if (!ocr_available())
        GTEST_SKIP() << "no Chinese model installed";
    const std::string path = std::string(INVOICE_TEST_DATA) + "/images/scan-only.pdf";
    RecognitionCache::shared().forget_memory();
    std::atomic<bool> cancel{true};
    {
        OcrCancelScope scope(cancel);
        EXPECT_TRUE(parse_image_invoice(path).seller_name.empty());
    }
    // The cut reading was not kept as the file's record.
    const InvoiceData whole = parse_image_invoice(path);
    EXPECT_EQ(whole.seller_name, "滴滴出行科技有限公司");
    EXPECT_GT(whole.recognised_page.width, 0);
}

// A photo with a code: the code's number stands, is found where the page prints it, and the
// text, read as printed, agrees with it.
TEST(OcrRead, APictureSCodeIsItsRecordAndItsTextIsCheckedAgainstIt) {
    if (!ocr_available())
        GTEST_SKIP() << "no Chinese model installed";
    const InvoiceData d =
        parse_image_invoice(std::string(INVOICE_TEST_DATA) + "/images/exif-6.jpg");
    EXPECT_EQ(d.invoice_number, "45396126");
    EXPECT_EQ(d.amount, "55.75");
    const RecognisedField *number = reading(d, "invoice_number");
    ASSERT_NE(number, nullptr);
    EXPECT_TRUE(number->from_code);
    EXPECT_FALSE(number->doubtful);
    EXPECT_TRUE(number->check.empty()) << number->check;
    EXPECT_GT(number->x1, number->x0) << "the code's number is boxed where it is printed";
    const RecognisedField *amount = reading(d, "amount");
    ASSERT_NE(amount, nullptr);
    EXPECT_TRUE(amount->from_code);
    EXPECT_FALSE(amount->doubtful);
    // The tax, once read 7.34, as printed; the amount boxed in the 合计 row, below the item's.
    EXPECT_EQ(d.tax_amount, "7.25");
    EXPECT_EQ(d.total_amount, "63.00");
    const RecognisedField *tax = reading(d, "tax_amount");
    ASSERT_NE(tax, nullptr);
    EXPECT_FALSE(tax->doubtful);
    EXPECT_GT(amount->x1, amount->x0);
    EXPECT_LT(std::abs(amount->top - tax->top), 10) << "the amount and tax of one row";
}

// A photo turned a quarter whose ¥ the recogniser read as a 3 before the amount: 3275.81.
TEST(OcrRead, AFigureRunIntoItsYenSignIsReadAsPrinted) {
    if (!ocr_available())
        GTEST_SKIP() << "no Chinese model installed";
    const InvoiceData d = parse_image_invoice(std::string(INVOICE_TEST_DATA) + "/images/rot90.jpg");
    EXPECT_EQ(d.total_amount, "311.66");
    EXPECT_EQ(d.amount, "275.81");
    EXPECT_EQ(d.tax_amount, "35.85");
    EXPECT_EQ(d.issuer, "陈钢");
    for (const RecognisedField &r : d.recognised)
        EXPECT_TRUE(r.check.empty() || r.field == "invoice_number" || r.field == "invoice_date")
            << r.field << ": " << r.check;
}

// A phone photo stored mirrored, with the Exif tag that shows it the right way: its code reads
// either way, its text only the right way.
TEST(OcrRead, APhoneSPhotoIsReadAsItsExifDataShowsIt) {
    if (!ocr_available())
        GTEST_SKIP() << "no Chinese model installed";
    const InvoiceData d =
        parse_image_invoice(std::string(INVOICE_TEST_DATA) + "/images/exif-5-mirrored.jpg");
    EXPECT_EQ(d.seller_name, "深圳市博运通餐饮有限公司");
    EXPECT_EQ(d.total_amount, "264.00");
    EXPECT_EQ(d.recognised_page.quarter_turns, 0);
}

TEST(OcrRead, PicturesWithoutAnInvoiceFillNothing) {
    if (!ocr_available())
        GTEST_SKIP() << "no Chinese model installed";
    const GrayImage pictures[] = {
        {},
        {1, 1, {0}},
        {800, 600, std::vector<std::uint8_t>(800 * 600, 255)},
        {800, 600, std::vector<std::uint8_t>(800 * 600, 0)},
        {100, 100, std::vector<std::uint8_t>(10, 0)}, // fewer bytes than its size says
    };
    for (const GrayImage &p : pictures) {
        InvoiceData d;
        read_printed_fields(p, d);
        EXPECT_TRUE(d.seller_name.empty()) << p.width << "x" << p.height;
        EXPECT_TRUE(d.total_amount.empty()) << p.width << "x" << p.height;
    }
}

TEST(OcrRead, APageTurnedAQuarterIsTurnedBack) {
    if (!ocr_available())
        GTEST_SKIP() << "no Chinese model installed";
    const GrayImage page = scan("digital-normal-shenzhen-huichailv");
    for (int q : {1, 2, 3}) {
        const GrayImage taken = turned(page, q);
        const auto back = upright_quarter_turns(taken);
        ASSERT_TRUE(back) << q;
        EXPECT_EQ(turned(taken, *back).pixels, page.pixels) << q;
    }
    const auto none = upright_quarter_turns(page);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0);
}

// A scan without a readable code gives no orientation: the recogniser's own detection turns the
// page upright before its fields are read.
TEST(OcrRead, APageWithoutACodeIsTurnedUprightBeforeItIsRead) {
    if (!ocr_available())
        GTEST_SKIP() << "no Chinese model installed";
    GrayImage page = scan("old-normal-chengdu-jd");
    ASSERT_GT(page.width, 1000);
    InvoiceImages images;
    images.pages.push_back(turned(page, 1));
    const InvoiceData d = invoice_from_images(images, "scan.png");
    EXPECT_EQ(d.seller_name, "成都京东世纪贸易有限公司");
    EXPECT_EQ(d.total_amount, "587.98");
}

} // namespace

namespace {

// Each line's characters, a blank before each word but the first.
std::vector<std::string> line_texts(const invoice_parser::image::PageReading &reading) {
    std::vector<std::string> out;
    for (const auto &line : reading.lines) {
        std::u32string text;
        for (const auto &s : line.symbols) {
            if (s.word_start && !text.empty())
                text += U' ';
            text += s.cp;
        }
        out.push_back(invoice_parser::to_utf8(text));
    }
    return out;
}

// The lines the models read of a rendered scan and of a photo-like fixture, as this build reads
// them: a change of the models, of their conversion, of OpenCV or of the pre- and
// post-processing shows here first, line by line.
TEST(OcrRead, TheRecognisedLinesOfTwoFixturesArePinned) {
    if (!ocr_available())
        GTEST_SKIP() << "no recogniser models";
    struct Case {
        const char *name;
        GrayImage page;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"digital-normal-shenzhen-huichailv at 200 dpi",
         scan("digital-normal-shenzhen-huichailv"),
         {
             "电子发票统（普通发票）",
             "发票号码：24957000000018626539",
             "开票日期：2024年05月17日",
             "国家税务总局",
             "深圳市税务局",
             "购",
             "销",
             "买 名称：上海科之锐人才咨询有限公司",
             "名称：深圳慧差旅数字信息有限公司",
             "售",
             "方",
             "方",
             "信 统一社会信用代码/纳税人识别号：91310000764286520D 信 "
             "统一社会信用代码/纳税人识别号：914403003599709783",
             "息",
             "息",
             "单位",
             "数量",
             "项目名称 规格型号",
             "税额",
             "单价",
             "金额 税率/征收率",
             "项",
             "*生活服务*转售住宿服务",
             "2309.01 6%",
             "2309.01",
             "138.54",
             "1",
             "计",
             "合",
             "¥2309.01",
             "￥138.54",
             "贰仟肆佰肆拾柒圆伍角伍分",
             "价税合计 （大写）",
             "（小写）￥2447.55",
             "备",
             "注",
             "开票人:刘莉",
         }},
        {"tilt-blur.jpg",
         test_support::load_gray(std::string(INVOICE_TEST_DATA) + "/images/tilt-blur.jpg"),
         {
             "电子发票 （增值税专用发票）",
             "发票号码：24112000000019562163",
             "开票日期：2024年04月07日",
             "武京市税务所",
             "购 名称：中铁文化旅游投资集团有限公司",
             "销 名称：北京飞天下航空服务有限公司",
             "R",
             "汁",
             "买",
             "售",
             "方",
             "方",
             "信 一社会信用代码/纳税人识别号：91520000MA6DKWDM90 "
             "统一社会信用代码/纳税人识别号：91110106580837279G",
             "信",
             "脱",
             "息",
             "息",
             "项目名称 规格型号 单位",
             "数量 单价",
             "金额 税率/征收率",
             "经纪代理服务*服务费",
             "551.89 6%",
             "33.11",
             "¥33.11",
             "¥551.89",
             "计",
             "合",
             "伍佰捌拾伍圆整",
             "（小写）￥585.00",
             "价税合计（大写）",
             "购方开户银行：中国建设银行股份有限公司贵阳朝阳支行： "
             "银行账号：52050161366000000015：",
             "销方开户银行：中国民生银行股份有限公司北京国贸支行： 银行账号：611023300：",
             "注",
             "开票人：黄争光",
         }},
    };
    for (const Case &c : cases) {
        ASSERT_GT(c.page.width, 0) << c.name;
        const PageReading reading = read_page(c.page);
        EXPECT_TRUE(reading.complete) << c.name;
        EXPECT_EQ(line_texts(reading), c.lines) << c.name;
    }
}

// Pages read on many threads at once share a few sets of recognisers and one detector, and
// read as they do one at a time.
TEST(OcrRead, PagesReadOnManyThreadsReadAsOnOne) {
    if (!ocr_available())
        GTEST_SKIP() << "no recogniser models";
    const GrayImage pages[] = {
        scan("digital-normal-shenzhen-huichailv"),
        test_support::load_gray(std::string(INVOICE_TEST_DATA) + "/images/tilt-blur.jpg"),
    };
    std::vector<std::vector<std::string>> alone;
    for (const GrayImage &page : pages)
        alone.push_back(line_texts(read_page(page)));
    constexpr int THREADS = 6;
    std::vector<std::vector<std::string>> together(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            together[t] = line_texts(read_page(pages[static_cast<std::size_t>(t) % 2]));
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(together[t], alone[static_cast<std::size_t>(t) % 2]) << "thread " << t;
    EXPECT_GE(text_models::recogniser_sets(), 1u);
    EXPECT_LE(text_models::recogniser_sets(), 3u);
}

} // namespace

#include "pdf/pdf_document.h"
#include "pdf/qr_reader.h"

#include "pdf_fixture.h"
#include "qr_pages.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace invoice_parser;
using pdf_fixture::Page;

namespace {

const std::string DIGITAL = "01,32,,25127000000546906425,742.93,2025-12-29,,";
const std::string OLDER = "01,10,033001600111,06675738,182.08,20171006,71262419633629765846,9D64,";
const std::string URL = "https://example.com/verify?bill_num=06675738&total_amount=18208";

class QrReaderTest : public ::testing::Test {
protected:
    std::vector<std::string> texts(const std::vector<Page> &pages, const QrReadOptions &o = {}) {
        const std::string path = dir_.path("page.pdf");
        pdf_fixture::write_pdf(path, pages);
        PdfDocument document(path);
        return read_qr_texts(document, o);
    }
    std::optional<QrPayload> invoice(const std::vector<Page> &pages) {
        const std::string path = dir_.path("invoice.pdf");
        pdf_fixture::write_pdf(path, pages);
        PdfDocument document(path);
        return read_invoice_qr(document);
    }

    test_support::TempTree dir_;
};

// A page whose one form draws a form ten times, nine deep, each last one drawing `leaf`: ten
// to the eighth drawing calls from a few hundred bytes.
std::string form_bomb(const std::string &leaf) {
    std::map<int, std::string> objects;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject "
                 "<< /F 10 0 R >> >> /Contents 4 0 R >>";
    const auto stream = [](const std::string &dict, const std::string &body) {
        return "<< " + dict + " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body +
               "\nendstream";
    };
    objects[4] = stream("", "/F Do");
    constexpr int DEPTH = 9;
    for (int d = 0; d < DEPTH; ++d) {
        std::string body = leaf, resources;
        if (d + 1 < DEPTH) {
            body = "/F Do";
            for (int i = 1; i < 10; ++i)
                body += " /F Do";
            resources = "/Resources << /XObject << /F " + std::to_string(11 + d) + " 0 R >> >>";
        }
        objects[10 + d] =
            stream("/Type /XObject /Subtype /Form /BBox [0 0 595 842] " + resources, body);
    }
    // No cross-reference table: MuPDF rebuilds it, as it does for many a damaged file.
    std::string pdf = "%PDF-1.7\n";
    for (const auto &[number, object] : objects)
        pdf += std::to_string(number) + " 0 obj\n" + object + "\nendobj\n";
    return pdf + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// A page as invoices print it: the code at the top left, text around it.
Page invoice_page() {
    Page page;
    page.text(200, 50, "电子发票（普通发票）", pdf_fixture::Font::Song, 16);
    page.text(420, 80, "发票号码：25127000000546906425");
    page.line(20, 120, 575, 120);
    return page;
}

} // namespace

TEST_F(QrReaderTest, CodeDrawnAsAnImage) {
    Page page = invoice_page();
    qr_pages::code_image(page, 20, 20, 60, DIGITAL);
    EXPECT_EQ(texts({page}), std::vector<std::string>{DIGITAL});
    const auto payload = invoice({page});
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->invoice_number, "25127000000546906425");
    EXPECT_EQ(payload->total_amount, "742.93");
    EXPECT_EQ(payload->raw, DIGITAL);
}

TEST_F(QrReaderTest, CodeDrawnAsFilledSquares) {
    // Each module filled on its own (found as a cluster of small squares), or every module in
    // one path (found as one square shape of many parts).
    for (bool one_path : {false, true}) {
        SCOPED_TRACE(one_path ? "one path" : "one fill per module");
        Page page = invoice_page();
        qr_pages::code_squares(page, 30, 25, 1.8, OLDER, one_path);
        EXPECT_EQ(texts({page}), std::vector<std::string>{OLDER});
        const auto payload = invoice({page});
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->invoice_date, "2017-10-06");
        EXPECT_EQ(payload->amount, "182.08");
    }
}

TEST_F(QrReaderTest, TwoCodesOnAPage) {
    // The invoice's own code is the second one found; the first, at the top left, is a link.
    Page page = invoice_page();
    qr_pages::code_image(page, 20, 20, 60, URL);
    qr_pages::code_squares(page, 480, 200, 2, DIGITAL);
    EXPECT_EQ(texts({page}), (std::vector<std::string>{URL, DIGITAL}));
    const auto payload = invoice({page});
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->raw, DIGITAL);
}

TEST_F(QrReaderTest, DamagedCodes) {
    // A few modules lost are mended by the code's error correction; a third of the code is not.
    Page light = invoice_page();
    qr_pages::code_image(light, 20, 20, 60, DIGITAL, qr_pages::Damage::Few);
    EXPECT_EQ(texts({light}), std::vector<std::string>{DIGITAL});
    Page heavy = invoice_page();
    qr_pages::code_image(heavy, 20, 20, 60, DIGITAL, qr_pages::Damage::Third);
    EXPECT_TRUE(texts({heavy}).empty());
    EXPECT_FALSE(invoice({heavy}));
}

TEST_F(QrReaderTest, NoCodeNoRecord) {
    // Square images and clusters of squares that are no code: a grey block and a chequerboard.
    Page page = invoice_page();
    page.image(20, 20, 80, 80, 8, 8, std::vector<unsigned char>(64, 128));
    for (int y = 0; y < 12; ++y)
        for (int x = y % 2; x < 12; x += 2)
            page.rect(300 + 3 * x, 300 + 3 * y, 303 + 3 * x, 303 + 3 * y, true);
    EXPECT_TRUE(texts({page}).empty());
    // A code whose text is no invoice record is found, but gives none.
    Page link = invoice_page();
    qr_pages::code_image(link, 20, 20, 60, URL);
    EXPECT_FALSE(invoice({link}));
    EXPECT_TRUE(texts({Page{}}).empty());
}

TEST_F(QrReaderTest, OnlyTheFirstPagesAreSearched) {
    Page coded;
    qr_pages::code_image(coded, 20, 20, 60, DIGITAL);
    EXPECT_EQ(texts({Page{}, coded}), std::vector<std::string>{DIGITAL});
    EXPECT_TRUE(texts({Page{}, Page{}, coded}).empty());
    QrReadOptions three;
    three.max_pages = 3;
    EXPECT_EQ(texts({Page{}, Page{}, coded}, three), std::vector<std::string>{DIGITAL});
}

TEST_F(QrReaderTest, ASmallCodeNeedsTheLargerRendering) {
    // A dense code rendered at 60 pixels has under two pixels a module; the ladder's next step
    // reads it.
    Page page;
    const std::string dense = OLDER + "," + std::string(60, '7');
    qr_pages::code_image(page, 20, 20, 40, dense);
    QrReadOptions small_only;
    small_only.sizes = {60};
    EXPECT_TRUE(texts({page}, small_only).empty());
    QrReadOptions ladder;
    ladder.sizes = {60, 240};
    EXPECT_EQ(texts({page}, ladder), std::vector<std::string>{dense});
}

TEST_F(QrReaderTest, FormsMultiplyingTheirDrawingAreCutShort) {
    // Past the page's cap of drawing calls the search stops with an error, whether the forms
    // fill something or draw nothing (each form still clips to its box).
    for (const std::string leaf : {"0 0 1 1 re f", "q Q"}) {
        const std::string path = dir_.path("bomb.pdf");
        std::ofstream(path, std::ios::binary) << form_bomb(leaf);
        PdfDocument document(path);
        EXPECT_THROW(read_qr_texts(document), std::runtime_error) << leaf;
    }
}

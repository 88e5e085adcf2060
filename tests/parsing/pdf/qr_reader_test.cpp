#include "pdf/pdf_document.h"
#include "pdf/qr_reader.h"

#include "pdf_fixture.h"
#include "qr_pages.h"
#include "temp_tree.h"

#include <gtest/gtest.h>
#include <zlib.h>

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

// A page drawing `count` grey images of `side` x `side` zero pixels, each in a box the size of
// a printed code: a few hundred kilobytes that inflate to gigabytes.
std::string zero_images(int count, int side) {
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::string packed;
    const std::vector<unsigned char> zeros(1 << 20, 0);
    std::vector<unsigned char> out(1 << 16);
    std::size_t left = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t n = std::min(left, zeros.size());
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = const_cast<unsigned char *>(zeros.data());
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            packed.append(reinterpret_cast<const char *>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    std::map<int, std::string> objects;
    std::string names, draw;
    for (int i = 0; i < count; ++i) {
        const int x = 20 + 70 * i;
        names += " /I" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R";
        draw += "q 60 0 0 60 " + std::to_string(x) + " 700 cm /I" + std::to_string(i) + " Do Q\n";
        objects[10 + i] = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) +
                          " /Height " + std::to_string(side) +
                          " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode "
                          "/Length " +
                          std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream";
    }
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject "
                 "<<" +
                 names + " >> >> /Contents 4 0 R >>";
    objects[4] =
        "<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream";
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

TEST_F(QrReaderTest, ImageDecodingIsBoundedPerImageAndPerFile) {
    // Two codes drawn as images of 180 x 180 and 148 x 148 pixels (32,400 and 21,904): an image
    // declaring more than the bound is left out, and rendering stops once the file's budget is
    // spent.
    Page page = invoice_page();
    qr_pages::code_image(page, 20, 20, 60, URL);
    qr_pages::code_image(page, 300, 300, 60, DIGITAL);
    struct Case {
        const char *what;
        std::size_t max_image_pixels, file_pixel_budget;
        std::vector<std::string> found;
    } cases[] = {
        {"within both bounds", 40000, 100000, {URL, DIGITAL}},
        {"the larger image declaring too many pixels", 30000, 100000, {DIGITAL}},
        {"both declaring too many", 20000, 100000, {}},
        {"budget for the first rendering only", 40000, 40000, {URL}},
        {"no budget", 40000, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QrReadOptions options;
        options.sizes = {120};
        options.max_image_pixels = c.max_image_pixels;
        options.file_pixel_budget = c.file_pixel_budget;
        EXPECT_EQ(texts({page}, options), c.found);
    }
}

TEST_F(QrReaderTest, ImagesDeclaringGigabytesAreNotDecoded) {
    // Eight images of 20,000 x 20,000 zeros in code-sized boxes: refused on their declared size,
    // as is a page of sixty just under the bound, past the file's budget (bench/ has the times).
    for (const auto &[count, side] : {std::pair{8, 20000}, std::pair{60, 4000}}) {
        SCOPED_TRACE(count);
        const std::string path = dir_.path("zeros.pdf");
        std::ofstream(path, std::ios::binary) << zero_images(count, side);
        PdfDocument document(path);
        EXPECT_TRUE(read_qr_texts(document).empty());
    }
}

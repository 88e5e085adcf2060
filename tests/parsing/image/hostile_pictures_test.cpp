// Pictures made to hurt: thin ones down to a pixel, a progressive JPEG repeating its scans, deep
// samples at the size bound and TIFF directories asking for gigabytes, as files and as the page
// picture of an OFD. Each gives a picture or a clear refusal, at a cost in proportion to its
// pixels.
#include "hostile_pictures.h"

#include "dispatch.h"
#include "image/invoice_images.h"
#include "image/picture_bands.h"
#include "image/picture_file.h"
#include "image/qr_decode.h"
#include "ofd_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

using namespace invoice_parser;
using namespace invoice_parser::image;

namespace {

// An OFD whose only page draws `picture`, as a scanner saves one.
void write_picture_ofd(const std::string &path, const std::string &picture,
                       const std::string &name) {
    ofd_fixture::write_package(
        path, {{"OFD.xml", "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody>"
                           "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>"},
               {"Doc_0/Document.xml", "<ofd:Document xmlns:ofd=\"http://www.ofdspec.org/2016\">"
                                      "<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/"
                                      "Content.xml\"/></ofd:Pages></ofd:Document>"},
               {"Doc_0/Pages/Page_0/Content.xml",
                "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Content><ofd:Layer>"
                "<ofd:ImageObject ID=\"2\" ResourceID=\"3\" Boundary=\"0 0 210 297\"/>"
                "</ofd:Layer></ofd:Content></ofd:Page>"},
               {"Doc_0/Res/" + name, picture}});
}

InvoiceData name_only(const std::string &name) {
    InvoiceData data;
    data.original_filename = name;
    return data;
}

void expect_whole(const GrayImage &p, int longest) {
    ASSERT_GE(p.width, 1);
    ASSERT_GE(p.height, 1);
    EXPECT_LE(std::max(p.width, p.height), longest);
    EXPECT_EQ(p.pixels.size(), std::size_t(p.width) * std::size_t(p.height));
}

} // namespace

// Every picture operation holds for any sides within the bound, one pixel wide or tall
// included: shrinking averages what a side has when it is shorter than the shrinking factor.
TEST(HostilePictures, ThinPicturesAreReadWhole) {
    ofd_fixture::TempDir dir;
    const struct {
        const char *name;
        std::uint32_t width, height;
    } cases[] = {
        {"wide.png", 100000, 8},
        {"line.png", 10000000, 1},
        {"column.png", 1, 100000000},
        {"column.bmp", 1, 200},
        {"row.bmp", 200, 1},
        {"dot.png", 1, 1},
        {"narrow.png", 5, 70000},
        {"strip.bmp", 3, 9000},
        // Just wide enough to be read as text.
        {"sixteen.png", 16, 4000},
        {"seventeen.png", 4000, 17},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const bool is_bmp = name.ends_with(".bmp");
        const std::string bytes = is_bmp ? hostile_pictures::bmp(c.width, c.height)
                                         : hostile_pictures::png(c.width, c.height);
        const GrayImage grey = decode_picture(bytes);
        expect_whole(grey, MAX_PICTURE_SIDE);
        EXPECT_EQ(grey.width >= grey.height, c.width >= c.height);
        const ColourImage colour = decode_colour_picture(bytes);
        EXPECT_EQ(colour.width, grey.width);
        EXPECT_EQ(colour.height, grey.height);
        EXPECT_EQ(colour.pixels.size(), grey.pixels.size() * 3);
        EXPECT_TRUE(find_qr_codes(grey).empty());
        EXPECT_TRUE(decode_qr(grey).empty());
        for (int turns = 1; turns < 4; ++turns)
            expect_whole(rotated(grey, turns), MAX_PICTURE_SIDE);
        for (int side : {1, 3, 100, 1600})
            expect_whole(downscaled(grey, side), side);
        // Whole as the reader takes it: the file, and the same picture as an OFD's page.
        ofd_fixture::write_file(dir.path(name), bytes);
        EXPECT_EQ(parse_invoice(dir.path(name)), name_only(name));
        write_picture_ofd(dir.path(name + ".ofd"), bytes, name);
        EXPECT_EQ(parse_invoice(dir.path(name + ".ofd")), name_only(name + ".ofd"));
        EXPECT_EQ(read_invoice_images(dir.path(name + ".ofd")).pages.size(), 1u);
    }
}

// Shrinking keeps the mean of what it averages, on any side.
TEST(HostilePictures, ShrinkingAThinPictureAveragesAllItHas) {
    GrayImage column{1, 9000, std::vector<std::uint8_t>(9000)};
    for (int y = 0; y < 9000; ++y)
        column.pixels[std::size_t(y)] = y % 2 == 0 ? 0 : 200;
    const GrayImage small = downscaled(column, 100);
    ASSERT_EQ(small.width, 1);
    ASSERT_EQ(small.height, 100);
    for (std::uint8_t v : small.pixels)
        EXPECT_EQ(v, 100);
}

// A progressive JPEG within the size bound that repeats a scan thousands of times is refused
// before any scan is decoded: as a file, as the page of a PDF that holds no text, and as an
// OFD's page picture.
TEST(HostilePictures, AJpegRepeatingItsScansIsRefusedBeforeDecoding) {
    ofd_fixture::TempDir dir;
    const std::string bomb = hostile_pictures::jpeg_scan_bomb(10240, 10240, 5000);
    EXPECT_EQ(jpeg_scan_count(reinterpret_cast<const unsigned char *>(bomb.data()), bomb.size()),
              5000u);
    ofd_fixture::write_file(dir.path("bomb.jpg"), bomb);
    ofd_fixture::write_file(dir.path("bomb.pdf"),
                            hostile_pictures::pdf_with_jpeg(bomb, 10240, 10240));
    write_picture_ofd(dir.path("bomb.ofd"), bomb, "image.jpg");
    for (const char *name : {"bomb.jpg", "bomb.pdf", "bomb.ofd"}) {
        SCOPED_TRACE(name);
        const std::size_t pieces = picture_input_pieces();
        try {
            read_invoice_images(dir.path(name));
            ADD_FAILURE() << "decoded";
        } catch (const PictureRefused &e) {
            EXPECT_NE(std::string(e.what()).find("扫描过多: 5000 次"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(picture_input_pieces(), pieces);
        EXPECT_EQ(parse_invoice(dir.path(name)), name_only(name));
    }
    // The scans counted are the decoder's: a scan's coded data and the segments before it
    // (a table, a thumbnail's markers inside Exif data) hide no scan and count none.
    for (int scans : {1, 7, int(MAX_JPEG_SCANS)}) {
        SCOPED_TRACE(scans);
        const std::string jpeg = hostile_pictures::jpeg_scan_bomb(640, 480, scans);
        const std::string with_thumbnail = jpeg.substr(0, 2) + "\xff\xe1" + std::string(1, '\0') +
                                           "\x0a" + "Exif" + std::string("\xff\xda\xff\xd9", 4) +
                                           jpeg.substr(2);
        EXPECT_EQ(jpeg_scan_count(reinterpret_cast<const unsigned char *>(with_thumbnail.data()),
                                  with_thumbnail.size()),
                  std::size_t(scans));
        EXPECT_EQ(decode_picture(with_thumbnail).width, 640);
    }
}

// A cancel reaches a picture being decoded: a JPEG's decoder stops within the next piece of coded
// data it asks for, a PNG or TIFF at its next band, and the picture is refused.
TEST(HostilePictures, ACancelStopsAPictureBeingDecoded) {
    const std::string jpeg = hostile_pictures::jpeg_scan_bomb(10240, 10240, int(MAX_JPEG_SCANS));
    const std::size_t all_pieces = (jpeg.size() + 511) / 512;
    // Asked to stop before it starts: no piece is handed over.
    std::atomic<bool> cancel{true};
    {
        const PictureCancelScope scope(cancel);
        const std::size_t before = picture_input_pieces();
        EXPECT_THROW(decode_picture(jpeg), PictureRefused);
        EXPECT_EQ(picture_input_pieces(), before);
    }
    // PNG and TIFF pictures, decoded a band at a time, stop at their next band.
    {
        const PictureCancelScope scope(cancel);
        for (const std::string &picture : {hostile_pictures::png(2000, 2000, 16, 6),
                                           hostile_pictures::tiff(2000, 2000, 4, 16, 64)})
            try {
                decode_picture(picture);
                ADD_FAILURE() << "decoded";
            } catch (const PictureRefused &e) {
                EXPECT_EQ(std::string(e.what()), "图像解码已取消");
            }
    }
    // Asked to stop while it reads its scans: it stops well short of its end.
    cancel = false;
    const std::size_t before = picture_input_pieces();
    std::string outcome;
    std::thread decoding([&] {
        const PictureCancelScope scope(cancel);
        try {
            decode_picture(jpeg);
            outcome = "decoded";
        } catch (const PictureRefused &e) {
            outcome = e.what();
        }
    });
    while (picture_input_pieces() < before + 2)
        std::this_thread::yield();
    cancel = true;
    decoding.join();
    EXPECT_EQ(outcome, "图像解码已取消");
    EXPECT_LT(picture_input_pieces() - before, all_pieces / 2) << all_pieces;
    // Not asked to stop, the same picture decodes whole.
    cancel = false;
    const std::size_t whole = picture_input_pieces();
    {
        const PictureCancelScope scope(cancel);
        EXPECT_EQ(decode_picture(jpeg).width, 2560); // decoded at half size, then averaged 2 x 2
    }
    EXPECT_GE(picture_input_pieces() - whole, all_pieces);
}

namespace {

// Every grey (and colour) pixel of a picture of one colour.
void expect_flat(const GrayImage &p, std::uint8_t value) {
    ASSERT_FALSE(p.pixels.empty());
    EXPECT_EQ(std::count(p.pixels.begin(), p.pixels.end(), value), std::ptrdiff_t(p.pixels.size()))
        << "first " << int(p.pixels.front()) << ", want " << int(value);
}

} // namespace

// Deep samples (16 bits, with alpha, in CMYK, interlaced) of several bands, and rows wider than
// a band, decode to the picture an 8-bit picture of the same colour gives: the samples are read
// a band at a time, never held whole (the peak is in bench/README.md).
TEST(HostilePictures, DeepSamplesDecodeInBands) {
    using namespace hostile_pictures;
    const struct {
        const char *name;
        std::string deep, flat; // the picture, and a small 8-bit one of its colour
        int width, height;
    } cases[] = {
        {"RGBA PNG", png(3000, 3000, 16, 6, false, 0x90), png(8, 8, 8, 6, false, 0x90), 3000, 3000},
        {"interlaced RGB PNG", png(2500, 2500, 16, 2, true, 0x40), png(8, 8, 8, 2, false, 0x40),
         2500, 2500},
        {"wide RGBA PNG", png(3000000, 2, 16, 6, false, 0xc0), png(8, 8, 8, 6, false, 0xc0),
         3000000, 2},
        {"CMYK TIFF in strips", tiff(4000, 4000, 4, 16, 64), tiff(8, 8, 4, 8, 8), 4000, 4000},
        {"CMYK TIFF in one strip", tiff(3000, 3000, 4, 16, 3000), tiff(8, 8, 4, 8, 8), 3000, 3000},
        {"wide grey TIFF", tiff(3000000, 5, 1, 16, 2, false), tiff(8, 8, 1, 8, 8), 3000000, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const GrayImage want = decode_picture(c.flat);
        const GrayImage grey = decode_picture(c.deep);
        // No band held more than about its share: the picture whole at 8 bits a sample (and
        // its deep samples at 16) would be tens of megabytes.
        EXPECT_LE(largest_band_bytes(), 2 * BAND_BYTES);
        expect_whole(grey, MAX_PICTURE_SIDE);
        EXPECT_EQ(grey.width,
                  c.width > MAX_PICTURE_SIDE ? c.width / ((c.width + 4095) / 4096) : c.width);
        expect_flat(grey, want.pixels.front());
        const ColourImage colour = decode_colour_picture(c.deep);
        EXPECT_EQ(colour.width, grey.width);
        EXPECT_EQ(colour.height, grey.height);
    }
}

// A 16-bit CMYK TIFF as ImageMagick writes it (little-endian, deflated with the horizontal
// predictor) reads as the same page in 8-bit grey does: the predictor's differences are summed
// on the samples' own values, not on their bytes read the other way round.
TEST(HostilePictures, ADeepTiffWithThePredictorReadsAsItsPage) {
    // The picture fuzz target's seeds, made from scan.tif by ImageMagick.
    const std::string corpus = std::string(INVOICE_TEST_DATA) + "/../../fuzz/corpus/picture/";
    const auto mean = [](const GrayImage &p) {
        double sum = 0;
        for (std::uint8_t v : p.pixels)
            sum += v;
        return sum / double(p.pixels.size());
    };
    const GrayImage deep = decode_picture(ofd_fixture::read_file(corpus + "cmyk16.tif"));
    const GrayImage page = decode_picture(ofd_fixture::read_file(corpus + "lzw.tif"));
    ASSERT_EQ(deep.width, page.width);
    EXPECT_NEAR(mean(deep), mean(page), 2.0);
}

// A TIFF directory declaring values of gigabytes is refused by what it declares, before any
// decoder reads it: offsets, byte counts, a colour map or a profile out of the file; strips or
// tiles too few for the picture (a reader would make a list for each).
TEST(HostilePictures, ATiffHeaderAskingForGigabytesIsRefusedBeforeDecoding) {
    ofd_fixture::TempDir dir;
    const struct {
        const char *name;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"offsets.tif", hostile_pictures::tiff_declaring(273, 1300000000), "标签 273 的值超出文件"},
        {"counts.tif", hostile_pictures::tiff_declaring(279, 1300000000), "标签 279 的值超出文件"},
        {"colours.tif", hostile_pictures::tiff_declaring(320, 1300000000), "标签 320 的值超出文件"},
        {"profile.tif", hostile_pictures::tiff_declaring(34675, 4000000000u),
         "标签 34675 的值超出文件"},
        {"tiles.tif", hostile_pictures::tiff_declaring(324, 1300000000), "标签 324 的值超出文件"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode_picture(c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const PictureRefused &e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        ofd_fixture::write_file(dir.path(c.name), c.bytes);
        EXPECT_EQ(parse_invoice(dir.path(c.name)), name_only(c.name));
        write_picture_ofd(dir.path(std::string(c.name) + ".ofd"), c.bytes, "image.tif");
        EXPECT_EQ(parse_invoice(dir.path(std::string(c.name) + ".ofd")),
                  name_only(std::string(c.name) + ".ofd"));
    }
    // The same directory with its values in the file is read.
    EXPECT_EQ(decode_picture(hostile_pictures::tiff(64, 64, 1, 8, 1, false)).width, 64);
    EXPECT_EQ(decode_picture(hostile_pictures::tiff(64, 64, 1, 8, 1, true)).width, 64);
}

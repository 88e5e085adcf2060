// Invoices as pictures: the QR code found in photos and scans as taken, pictures decoded within
// their bounds, and the record the code gives.
#include "dispatch.h"
#include "image/image_parser.h"
#include "image/invoice_images.h"
#include "image/picture_file.h"
#include "image/qr_decode.h"

#include "temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qrencode.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

using namespace invoice_parser;
using namespace invoice_parser::image;

namespace {

const std::string DIGITAL = "01,32,,25127000000546906425,742.93,20251229,,";
const std::string OLDER = "01,10,033001600111,06675738,182.08,20171006,71262419633629765846,9D64,";

// White paper of the given size with the code of `text` at (x, y), `module` pixels a module.
GrayImage paper_with_code(int width, int height, const std::string &text, int x, int y,
                          int module) {
    GrayImage p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 235)};
    const std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
    for (int my = 0; my < code->width; ++my)
        for (int mx = 0; mx < code->width; ++mx)
            if (code->data[my * code->width + mx] & 1)
                for (int py = 0; py < module; ++py)
                    for (int px = 0; px < module; ++px)
                        p.pixels[std::size_t(y + my * module + py) * width + x + mx * module + px] =
                            30;
    return p;
}

void put_u32(std::string &s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((v >> shift) & 0xff);
}

void chunk(std::string &png, const char *type, const std::string &data) {
    put_u32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    put_u32(png, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
}

// A grey PNG declaring `width` x `height` whose data is `rows` deflated (or as given).
std::string png(std::uint32_t width, std::uint32_t height, const std::string &packed) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, width);
    put_u32(header, height);
    header += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

std::string png(const GrayImage &p) {
    std::string rows;
    rows.reserve(std::size_t(p.width + 1) * p.height);
    for (int y = 0; y < p.height; ++y) {
        rows += '\0'; // no filter
        rows.append(reinterpret_cast<const char *>(&p.pixels[std::size_t(y) * p.width]),
                    std::size_t(p.width));
    }
    uLongf size = compressBound(uLong(rows.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
              reinterpret_cast<const Bytef *>(rows.data()), uLong(rows.size()), 1);
    packed.resize(size);
    return png(std::uint32_t(p.width), std::uint32_t(p.height), packed);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::string IMAGES = std::string(INVOICE_TEST_DATA) + "/images/";

// A JPEG with the Exif orientation tag a phone writes, put just after its start.
std::string with_orientation(const std::string &jpeg, int value) {
    std::string tiff = std::string("MM\x00\x2a\x00\x00\x00\x08\x00\x01", 10);
    tiff += std::string("\x01\x12\x00\x03\x00\x00\x00\x01", 8);
    tiff += static_cast<char>(value >> 8);
    tiff += static_cast<char>(value & 0xff);
    tiff += std::string(6, '\0'); // padding, then no next directory
    const std::string app1 = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = app1.size() + 2;
    return jpeg.substr(0, 2) + "\xff\xe1" + static_cast<char>(length >> 8) +
           static_cast<char>(length & 0xff) + app1 + jpeg.substr(2);
}

GrayImage mirrored(const GrayImage &p) {
    GrayImage out = p;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            out.pixels[std::size_t(y) * p.width + x] = p.at(p.width - 1 - x, y);
    return out;
}

} // namespace

TEST(ImageQr, EveryFixtureGivesItsNumberDateAndAmountFromTheCode) {
    // Photos and scans rendered from the sample invoices (tests/data/images/make_fixtures.sh):
    // turned, tilted, blurred, shadowed, crumpled, noisy, small in a 12-megapixel photo, a
    // text-less PDF and a picture-only OFD.
    std::ifstream expected(IMAGES + "expected.jsonl");
    int fixtures = 0;
    for (std::string line; std::getline(expected, line);) {
        const auto want = nlohmann::json::parse(line);
        const std::string file = want["file"];
        SCOPED_TRACE(file);
        ++fixtures;
        const InvoiceData got = parse_invoice(IMAGES + file);
        EXPECT_EQ(got.invoice_number, want["invoice_number"]);
        EXPECT_EQ(got.invoice_date, want["invoice_date"]);
        if (want.contains("total_amount"))
            EXPECT_EQ(got.total_amount, want["total_amount"]);
        else
            EXPECT_EQ(got.amount, want["amount"]);
        // Turned upright, the page shows its code the right way up.
        const InvoiceImages images = read_invoice_images(IMAGES + file);
        ASSERT_FALSE(images.pages.empty());
        const auto codes = find_qr_codes(images.pages.front());
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.front().quarter_turns, 0);
    }
    EXPECT_GE(fixtures, 14);
}

TEST(ImagePictures, TheRecordNamesThePictureItsBoxesStandIn) {
    // The details draw the boxes on the first page in colour, turned as the record says: it must
    // be the page that was read, pixel for pixel.
    const struct {
        const char *file;
        int turns;
    } cases[] = {{"rot90.jpg", 3},          {"rot180.png", 2},     {"rot270-tilt.jpg", 1},
                 {"shadow.jpg", 0},         {"scan-only.pdf", 3},  {"picture-only.ofd", 2},
                 {"scan.tif", 0},           {"screenshot.bmp", 3}, {"exif-6.jpg", 0},
                 {"exif-5-mirrored.jpg", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const InvoiceData d = parse_invoice(IMAGES + c.file);
        EXPECT_EQ(d.recognised_page.quarter_turns, c.turns);
        const InvoiceImages images = read_invoice_images(IMAGES + c.file);
        ASSERT_FALSE(images.pages.empty());
        const GrayImage &read = images.pages.front();
        EXPECT_EQ(d.recognised_page.width, read.width);
        EXPECT_EQ(d.recognised_page.height, read.height);

        const ColourImage colour = first_page_in_colour(IMAGES + c.file);
        GrayImage green{colour.width, colour.height, {}};
        for (std::size_t i = 1; i < colour.pixels.size(); i += 3)
            green.pixels.push_back(colour.pixels[i]);
        const GrayImage shown = rotated(green, c.turns);
        ASSERT_EQ(shown.width, read.width);
        ASSERT_EQ(shown.height, read.height);
        double difference = 0;
        for (std::size_t i = 0; i < read.pixels.size(); ++i)
            difference += std::abs(int(shown.pixels[i]) - int(read.pixels[i]));
        EXPECT_LT(difference / double(read.pixels.size()), 2.0);
    }
}

TEST(ImageQr, TurnedPicturesReportTheTurnsThatSetThemUpright) {
    const GrayImage upright = paper_with_code(300, 420, DIGITAL, 30, 40, 4);
    for (int turns = 0; turns < 4; ++turns) {
        SCOPED_TRACE(turns);
        const GrayImage taken = rotated(upright, turns);
        const auto codes = decode_qr(taken);
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0].text, DIGITAL);
        EXPECT_EQ((turns + codes[0].quarter_turns) % 4, 0);
        // Its place lies in the turned picture where the code stands.
        EXPECT_LT(codes[0].x0, codes[0].x1);
        EXPECT_LE(codes[0].x1, taken.width);
        EXPECT_LE(codes[0].y1, taken.height);
        EXPECT_EQ(rotated(taken, codes[0].quarter_turns).pixels, upright.pixels);
    }
}

TEST(ImageQr, ASmallCodeInALargePhotoIsFound) {
    // 4,000 x 3,000 pixels; a code of 29 modules of 3 pixels, far from the corner the search
    // starts at: lost when the photo is shrunk whole, found in a tile.
    GrayImage photo = paper_with_code(4000, 3000, OLDER, 2900, 2100, 3);
    const auto codes = find_qr_codes(photo);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].text, OLDER);
    EXPECT_NEAR(codes[0].x0, 2900, 20);
    EXPECT_NEAR(codes[0].y0, 2100, 20);
    // A blank photo of that size is searched to the end and gives nothing.
    EXPECT_TRUE(
        find_qr_codes(GrayImage{4000, 3000, std::vector<std::uint8_t>(12'000'000, 200)}).empty());
}

TEST(ImageQr, TheCodeGivesTheTotalOrTheAmountByItsType) {
    // Digital and railway invoices' codes carry the total; older types' the amount without tax,
    // and the total then stays empty (the text would give it).
    struct Case {
        std::string code, total, amount;
    } cases[] = {
        {DIGITAL, "742.93", ""},
        {OLDER, "", "182.08"},
        {"01,51,,25329166851000825796,14.00,20251226,,99ee", "14.00", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        InvoiceImages images;
        images.qr = parse_qr_payload(c.code);
        ASSERT_TRUE(images.qr);
        const InvoiceData d = invoice_from_images(images, "photo.jpg");
        EXPECT_EQ(d.total_amount, c.total);
        EXPECT_EQ(d.amount, c.amount);
        EXPECT_EQ(d.invoice_number, images.qr->invoice_number);
        EXPECT_EQ(d.original_filename, "photo.jpg");
    }
}

TEST(ImagePictures, DeclaredSizeIsReadBeforeAnyPixel) {
    test_support::TempTree dir;
    // A 30,000 x 30,000 picture declared in a file of a few hundred bytes, as PNG and as JPEG
    // (a fixture's header changed), is refused with its size in the reason.
    std::string jpeg = read_file(IMAGES + "rot90.jpg");
    const std::size_t sof = jpeg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 5] = jpeg[sof + 7] = '\x75';
    jpeg[sof + 6] = jpeg[sof + 8] = '\x30'; // 0x7530 = 30000
    const std::string cases[][2] = {
        {"huge.png", png(30000, 30000, std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8))},
        {"huge.jpg", jpeg},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        write_file(dir.path(name), bytes);
        try {
            read_picture_file(dir.path(name));
            ADD_FAILURE() << "decoded";
        } catch (const PictureRefused &e) {
            EXPECT_NE(std::string(e.what()).find("30000 x 30000"), std::string::npos) << e.what();
        }
        InvoiceData only_name;
        only_name.original_filename = name;
        EXPECT_EQ(parse_invoice(dir.path(name)), only_name);
    }
}

TEST(ImagePictures, AFiftyMegapixelPhotoIsShrunkWhileDecoded) {
    test_support::TempTree dir;
    const std::string path = dir.path("photo.png");
    write_file(path, png(paper_with_code(8660, 5773, DIGITAL, 4000, 2000, 24)));
    const GrayImage picture = read_picture_file(path);
    EXPECT_LE(std::max(picture.width, picture.height), MAX_PICTURE_SIDE);
    EXPECT_NEAR(double(picture.width) / picture.height, 8660.0 / 5773, 0.01);
    EXPECT_EQ(parse_invoice(path).invoice_number, "25127000000546906425");
}

TEST(ImagePictures, APhotoIsSetAsItsExifDataSaysItIsSeen) {
    // As the Exif standard has each value: how the picture as stored is shown.
    const std::string jpeg = read_file(IMAGES + "rot90.jpg");
    const GrayImage stored = decode_picture(jpeg);
    const struct {
        int value;
        bool mirror; // left to right, first
        int clockwise;
    } cases[] = {{1, false, 0}, {2, true, 0},  {3, false, 2}, {4, true, 2},
                 {5, true, 3},  {6, false, 1}, {7, true, 1},  {8, false, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const GrayImage shown = decode_picture(with_orientation(jpeg, c.value));
        const GrayImage want = rotated(c.mirror ? mirrored(stored) : stored, c.clockwise);
        ASSERT_EQ(shown.width, want.width);
        ASSERT_EQ(shown.height, want.height);
        EXPECT_TRUE(shown.pixels == want.pixels);
        // The colour picture the details show is set the same way.
        const ColourImage colour = decode_colour_picture(with_orientation(jpeg, c.value));
        ASSERT_EQ(colour.width, want.width);
        ASSERT_EQ(colour.height, want.height);
        double difference = 0;
        for (std::size_t i = 0; i < want.pixels.size(); ++i)
            difference += std::abs(int(colour.pixels[i * 3 + 1]) - int(want.pixels[i]));
        EXPECT_LT(difference / double(want.pixels.size()), 2.0);
    }
    // A value no camera writes leaves the picture as stored.
    EXPECT_TRUE(decode_picture(with_orientation(jpeg, 9)).pixels == stored.pixels);
    EXPECT_TRUE(decode_picture(with_orientation(jpeg, 0)).pixels == stored.pixels);
}

TEST(ImagePictures, DamagedPicturesGiveTheNameOnly) {
    test_support::TempTree dir;
    const std::string jpeg = read_file(IMAGES + "rot90.jpg");
    const std::string png_file = read_file(IMAGES + "rot180.png");
    const std::string cases[][2] = {
        {"empty.jpg", ""},
        {"text.png", "not a picture"},
        {"cut.jpg", jpeg.substr(0, 600)},
        {"cut.png", png_file.substr(0, 300)},
        {"garbled.bmp", "BM" + std::string(200, '\x7f')},
        {"zero.png", png(0, 0, "")},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        write_file(dir.path(name), bytes);
        InvoiceData only_name;
        only_name.original_filename = name;
        EXPECT_EQ(parse_invoice(dir.path(name)), only_name);
    }
}

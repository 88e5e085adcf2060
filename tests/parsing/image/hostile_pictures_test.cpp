// Pictures made to hurt: thin ones down to a pixel, a progressive JPEG repeating its scans, deep
// samples at the size bound and TIFF directories asking for gigabytes, as files and as the page
// picture of an OFD. Each gives a picture or a clear refusal, at a cost in proportion to its
// pixels.
#include "hostile_pictures.h"

#include "dispatch.h"
#include "image/invoice_images.h"
#include "image/picture_file.h"
#include "image/qr_decode.h"
#include "ofd_fixture.h"

#include <gtest/gtest.h>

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
        {"wide.png", 100000, 8},  {"line.png", 10000000, 1}, {"column.png", 1, 100000000},
        {"column.bmp", 1, 200},   {"row.bmp", 200, 1},       {"dot.png", 1, 1},
        {"narrow.png", 5, 70000}, {"strip.bmp", 3, 9000},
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

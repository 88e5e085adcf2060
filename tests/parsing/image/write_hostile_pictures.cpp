// Developer aid: writes the hostile pictures of the picture tests, small on disk, into a folder:
// the picture fuzz target's regression inputs (fuzz/regressions/picture); with --bench, the
// larger ones at the bounds that bench/README.md measures.
//     write_hostile_pictures [--bench] DIR
#include "hostile_pictures.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char **argv) {
    // The first argument is compared only when there are exactly three, so it is known to exist by
    // then.
    const bool bench = argc == 3 && std::string(argv[1]) == "--bench";
    // Three arguments without the flag in front are refused here, as is any other count but two.
    if (argc != 2 && !bench) {
        std::fprintf(stderr, "usage: %s [--bench] DIR\n", argv[0]);
        return 2;
    }
    using namespace hostile_pictures;
    // Set before any picture is built. Level 9 is deflate's strongest compression, which keeps
    // huge uniform pictures small on disk.
    set_deflate_level(9);
    // The folder is the last argument in both forms of the call.
    const std::string dir = argv[argc - 1];
    // All pictures are built in memory before the first is written.
    std::vector<std::pair<const char *, std::string>> files;
    if (bench) {
        // Built once and used twice, so the bare picture and the PDF around it carry identical
        // bytes.
        const std::string bomb = jpeg_scan_bomb(10240, 10240, 5000);
        files = {
            {"thin-1x100000000.png", png(1, 100000000)},
            {"jpeg-20000-scans.jpg", jpeg_scan_bomb(10240, 10240, 20000)},
            {"jpeg-5000-scans.jpg", bomb},
            {"jpeg-5000-scans.pdf", pdf_with_jpeg(bomb, 10240, 10240)},
            {"jpeg-5000-scans-16mp-with-text.pdf",
             pdf_with_jpeg(jpeg_scan_bomb(4000, 4000, 5000), 4000, 4000, true)},
            {"deep-rgba16-at-the-bound.png", png(10240, 10240, 16, 6, false, 0x90)},
            {"deep-cmyk16-one-strip-at-the-bound.tif", tiff(10240, 10240, 4, 16, 10240)},
        };
    } else {
        // The declaring TIFFs claim huge counts for one tag each, such as 273 for strip offsets.
        // The profile's 4000000000 needs the unsigned suffix because it exceeds a 32-bit int.
        files = {
            {"thin-100000x8.png", png(100000, 8)},
            {"thin-10000000x1.png", png(10000000, 1)},
            {"thin-1x20000000.png", png(1, 20000000)},
            {"thin-1x200.bmp", bmp(1, 200)},
            {"thin-200x1.bmp", bmp(200, 1)},
            {"jpeg-2000-scans.jpg", jpeg_scan_bomb(2048, 2048, 2000)},
            {"jpeg-100-scans-at-the-bound.jpg", jpeg_scan_bomb(10240, 10240, 100)},
            {"deep-rgba16-2048.png", png(2048, 2048, 16, 6, false, 0x90)},
            {"deep-rgb16-interlaced-1024.png", png(1024, 1024, 16, 2, true, 0x40)},
            {"deep-cmyk16-strips-at-the-bound.tif", tiff(10240, 10240, 4, 16, 64)},
            {"deep-cmyk16-one-strip-2000.tif", tiff(2000, 2000, 4, 16, 2000)},
            {"tiff-declares-strip-offsets.tif", tiff_declaring(273, 1300000000)},
            {"tiff-declares-strip-counts.tif", tiff_declaring(279, 1300000000)},
            {"tiff-declares-colour-map.tif", tiff_declaring(320, 1300000000)},
            {"tiff-declares-profile.tif", tiff_declaring(34675, 4000000000u)},
            {"tiff-declares-tile-offsets.tif", tiff_declaring(324, 1300000000)},
        };
    }
    for (const auto &[name, bytes] : files) {
        // The folder must exist already. Binary mode keeps Windows from altering newline bytes.
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out << bytes;
        // A file that could not be opened also ends up here, since its stream is already in a
        // failed state.
        if (!out) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name);
            return 1;
        }
        std::printf("%s %zu bytes\n", name, bytes.size());
    }
    return 0;
}

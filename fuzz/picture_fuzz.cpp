// The picture path on arbitrary bytes: decoding (JPEG, PNG, TIFF, BMP, within the size bounds),
// the QR search over the grey picture, the colour picture the details show, and the same bytes
// as the page picture of an OFD package. Text recognition is left out: it reads what decoding
// gives, at seconds a page.

#include "fuzz_support.h"
#include "image/invoice_images.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

// The extension a picture of these bytes would have, so that the file path is the one a
// picture takes; decoding itself goes by the bytes.
const char *extension_of(std::string_view b) {
    if (b.substr(0, 2) == "\xff\xd8")
        return ".jpg";
    if (b.substr(0, 4) == "II*" + std::string(1, '\0') || b.substr(0, 4) == std::string("MM\0*", 4))
        return ".tif";
    if (b.substr(0, 2) == "BM")
        return ".bmp";
    return ".png";
}

// An OFD package whose one page draws the picture, stored uncompressed.
void write_package(const std::string &path, std::string_view picture, const char *extension) {
    static const std::string content =
        "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Content><ofd:Layer>"
        "<ofd:ImageObject ID=\"2\" ResourceID=\"3\" Boundary=\"0 0 210 297\"/>"
        "</ofd:Layer></ofd:Content></ofd:Page>";
    const std::string picture_name = std::string("Doc_0/Res/image_3") + extension;
    const std::pair<std::string, std::string_view> parts[] = {
        {"OFD.xml", "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"/>"},
        {"Doc_0/Pages/Page_0/Content.xml", content},
        {picture_name, picture},
    };
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::abort();
    }
    for (const auto &[name, bytes] : parts) {
        zip_source_t *source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            std::fprintf(stderr, "cannot add %s: %s\n", name.c_str(), zip_strerror(archive));
            std::abort();
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), zip_strerror(archive));
        std::abort();
    }
}

// What the reader does with a picture file; a refusal is an outcome like any other.
void read(const std::string &path) {
    using namespace invoice_parser::image;
    try {
        read_invoice_images(path);
    } catch (const std::exception &) {
    }
    try {
        first_page_in_colour(path);
    } catch (const std::exception &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_support::silence_diagnostics();
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const char *extension = extension_of(input);
    const std::string path = fuzz_support::scratch_path(extension);
    fuzz_support::write_file(path, data, size);
    read(path);
    static const std::string package = fuzz_support::scratch_path(".ofd");
    write_package(package, input, extension);
    read(package);
    return 0;
}

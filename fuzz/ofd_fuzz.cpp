// The OFD parser on a package saved as a .ofd file. Bytes that start as a ZIP file ("PK") are
// saved as they are. Any other input is a list of parts that this target packs first, so that
// the fuzzer's changes reach the XML instead of breaking the archive's offsets and checksums:
//
//   ==> OFD.xml
//   <ofd:OFD ...>...</ofd:OFD>
//   ==> Doc_0/Pages/Page_0/Content.xml
//   ...
//
// Each "==> name" line starts a part that runs up to the line feed before the next one; text
// before the first such line (all of it, when there is none) is OFD.xml.

#include "dispatch.h"
#include "fuzz_support.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view MARK = "==> ";

using Part = std::pair<std::string, std::string_view>;

// Reads the "==> name" line at `at`: sets name and the start of the part's text.
void read_header(std::string_view input, std::size_t at, std::string &name, std::size_t &body) {
    const std::size_t start = at + MARK.size();
    const std::size_t eol = input.find('\n', start);
    if (eol == std::string_view::npos) {
        name = std::string(input.substr(start));
        body = input.size();
    } else {
        name = std::string(input.substr(start, eol - start));
        body = eol + 1;
    }
}

std::vector<Part> split_parts(std::string_view input) {
    std::vector<Part> parts;
    std::string name = "OFD.xml";
    std::size_t body = 0;
    if (input.substr(0, MARK.size()) == MARK)
        read_header(input, 0, name, body);
    for (;;) {
        // From the line feed that ends a header line, so that a header right after it is seen.
        const std::size_t next = input.find("\n==> ", body > 0 ? body - 1 : 0);
        if (next == std::string_view::npos) {
            parts.emplace_back(name, input.substr(body));
            return parts;
        }
        parts.emplace_back(name,
                           next > body ? input.substr(body, next - body) : std::string_view());
        read_header(input, next + 1, name, body);
    }
}

// Packs the parts uncompressed; a part libzip refuses (an empty or repeated name) is left out.
void write_package(const std::string &path, std::string_view input) {
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::abort();
    }
    for (const auto &[name, content] : split_parts(input)) {
        zip_source_t *source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (!source)
            continue;
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            continue;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), zip_strerror(archive));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_support::silence_diagnostics();
    static const std::string path = fuzz_support::scratch_path(".ofd");
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    if (input.substr(0, 2) == "PK")
        fuzz_support::write_file(path, data, size);
    else
        write_package(path, input);
    invoice_parser::parse_invoice(path);
    return 0;
}

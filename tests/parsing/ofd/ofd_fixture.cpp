/*
 * Builds the packages and XML parts that the OFD tests feed to the parser. Ordinary entries go
 * from memory into libzip buffer sources. Large zero-filled entries take another path: deflate_raw
 * compresses the pieces, write_zero_entries joins them, and precompressed_source hands the result
 * to libzip with its stated size and CRC. Both writers queue their sources first and libzip reads
 * them in zip_close, so what a source points at must outlive that call. The remaining functions
 * build XML strings, write plain files and split captured diagnostics into lines.
 */
#include "ofd_fixture.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>

namespace ofd_fixture {
namespace {

// The message is copied before zip_discard, because the text from zip_strerror belongs to the
// archive. Discarding drops the queued changes and frees the handle, so callers must not touch the
// archive afterwards.
[[noreturn]] void fail(zip_t *archive, const std::string &what) {
    const std::string message = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(message);
}

zip_t *create_archive(const std::string &path) {
    int code = 0;
    // ZIP_TRUNCATE ignores what an existing file holds, so a test can write to the same path
    // repeatedly without keeping old entries.
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw std::runtime_error("cannot create " + path);
    return archive;
}

// Already-deflated data handed to libzip with its sizes and CRC, so libzip copies it as it
// stands instead of compressing anything.
struct Precompressed {
    std::string deflated;
    std::uint64_t stated_size = 0;
    std::uint32_t crc = 0;
    std::size_t pos = 0;
    zip_error_t error{};
};

// libzip drives this callback with `user` pointing at one Precompressed; `pos` carries the read
// position between calls.
zip_int64_t precompressed_source(void *user, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto *src = static_cast<Precompressed *>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        src->pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Hands out at most `len` bytes and returns 0 once the data is used up, which libzip takes
        // as the end. With 10 bytes and a `len` of 8, the calls return 8, 2, then 0.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(len), src->deflated.size() - src->pos);
        std::memcpy(data, src->deflated.data() + src->pos, n);
        src->pos += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        // The size comes from the caller, not from the stream, so it may differ from what the data
        // inflates to; comp_size is the real length.
        st->size = src->stated_size;
        st->comp_size = src->deflated.size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = src->crc;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&src->error, data, len);
    // Nothing to release: the Precompressed belongs to the deque in write_zero_entries.
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Raw deflate of `input`, ending with `flush` (Z_FULL_FLUSH leaves a byte-aligned stream with
// no reference to earlier data, so such pieces can be repeated back to back).
std::string deflate_raw(const std::string &input, int flush) {
    z_stream zs{};
    // Negative window bits give raw deflate without a zlib header or trailer, the form ZIP entries
    // hold.
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The 64 spare bytes leave room for flush output beyond deflateBound; the unused tail is cut
    // off below.
    std::string out(deflateBound(&zs, input.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, flush);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    // A flush ends with Z_OK, Z_FINISH with Z_STREAM_END.
    if (rc != Z_OK && rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

} // namespace

void write_package(const std::string &path, const std::vector<Entry> &entries) {
    zip_t *archive = create_archive(path);
    for (const Entry &e : entries) {
        // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it, so
        // `entries` must stay unchanged until zip_close.
        zip_source_t *src = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
        if (!src)
            fail(archive, "zip_source_buffer");
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes over the source only on success; after a failure it must be freed
            // here.
            zip_source_free(src);
            fail(archive, "zip_file_add " + e.name);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (e.stored && zip_set_file_compression(archive, i, ZIP_CM_STORE, 0) != 0)
            fail(archive, "zip_set_file_compression");
        if (e.password && zip_file_set_encryption(archive, i, ZIP_EM_AES_256, e.password) != 0)
            fail(archive, "zip_file_set_encryption");
    }
    // A failed zip_close leaves the archive open, so fail can still read its error and discard it.
    if (zip_close(archive) != 0)
        fail(archive, "zip_close");
}

void write_zero_bomb(const std::string &path, const std::string &name, std::uint64_t zero_bytes,
                     std::uint64_t stated_bytes) {
    write_zero_entries(path, {{name, zero_bytes, stated_bytes}});
}

void write_zero_entries(const std::string &path, const std::vector<ZeroEntry> &entries) {
    constexpr std::size_t CHUNK = 1 << 20;
    const std::string zeros(CHUNK, '\0');
    const std::string piece = deflate_raw(zeros, Z_FULL_FLUSH);
    const std::string last = deflate_raw("", Z_FINISH); // the final block
    const uLong piece_crc = crc32(0, reinterpret_cast<const Bytef *>(zeros.data()), CHUNK);

    // libzip reads the sources when the archive is closed, so they live until then.
    std::deque<Precompressed> sources;
    zip_t *archive = create_archive(path);
    for (const ZeroEntry &e : entries) {
        // The loop below adds whole chunks, so 1.5 MiB would come out as 2 MiB. Zero passes and
        // gives just the final block.
        if (e.zero_bytes % CHUNK != 0) {
            zip_discard(archive);
            throw std::invalid_argument("zero_bytes must be whole MiB");
        }
        // A deque keeps this reference valid as later entries are added; libzip holds its address
        // until the archive closes.
        Precompressed &src = sources.emplace_back();
        uLong crc = 0;
        for (std::uint64_t done = 0; done < e.zero_bytes; done += CHUNK) {
            src.deflated += piece;
            // Derives the CRC of the joined zeros without reading them again. For 3 MiB, three
            // rounds extend it from 0, the CRC of no data, by one chunk each.
            crc = crc32_combine(crc, piece_crc, CHUNK);
        }
        src.deflated += last;
        src.stated_size = e.stated_bytes;
        src.crc = static_cast<std::uint32_t>(crc);
        zip_error_init(&src.error);
        zip_source_t *zs = zip_source_function(archive, precompressed_source, &src);
        if (!zs)
            fail(archive, "zip_source_function");
        if (zip_file_add(archive, e.name.c_str(), zs, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(zs);
            fail(archive, "zip_file_add");
        }
    }
    if (zip_close(archive) != 0)
        fail(archive, "zip_close");
    for (Precompressed &src : sources)
        zip_error_fini(&src.error);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(test_support::utf8_path(path), std::ios::binary) << bytes;
}

std::vector<std::string> CapturedDiagnostics::lines() const {
    std::vector<std::string> out;
    // Works on a copy of the text, so repeated calls each return everything captured so far.
    std::istringstream in(lines_.str());
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string page_content(const std::vector<std::string> &texts, bool cdata) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Content>"
                      "<ofd:Layer ID=\"1\">\n";
    // The layer already has ID 1, so text objects count from 2.
    int id = 2;
    for (const std::string &t : texts) {
        // Texts are inserted unescaped: without `cdata` they must already be valid XML, and with
        // it they must not contain "]]>".
        const std::string body = cdata ? "<![CDATA[" + t + "]]>" : t;
        xml += "<ofd:TextObject ID=\"" + std::to_string(id++) +
               "\" Boundary=\"0 0 10 10\" Font=\"1\" Size=\"3\">"
               "<ofd:TextCode X=\"0\" Y=\"3\">" +
               body + "</ofd:TextCode></ofd:TextObject>\n";
    }
    return xml + "</ofd:Layer></ofd:Content></ofd:Page>\n";
}

// Names and values go in unescaped, so a value may carry references, CDATA or whole elements.
std::string ofd_xml(const std::vector<std::pair<std::string, std::string>> &items) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\" DocType=\"OFD\">"
                      "<ofd:DocBody><ofd:DocInfo><ofd:DocID>x</ofd:DocID><ofd:CustomDatas>\n";
    for (const auto &[name, value] : items)
        xml += "<ofd:CustomData Name=\"" + name + "\">" + value + "</ofd:CustomData>\n";
    return xml + "</ofd:CustomDatas></ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"
                 "</ofd:DocBody></ofd:OFD>\n";
}

} // namespace ofd_fixture

// TIFF pictures a band at a time: the first directory read and checked by our code before any
// of MuPDF's, then the strips decoded here row by row (the compressions MuPDF has as filters)
// or handed to MuPDF a band of whole strips or tile rows at a time (the others).
#include "image/picture_bands.h"

#include "image/picture_file.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

namespace invoice_parser::image {

using namespace band_detail;

namespace {

// A band's MuPDF decoding holds its samples as stored and its pixmap (8 bits a sample and
// alpha): strips and tiles that no band of this size holds are refused.
constexpr std::uint64_t MAX_BAND_WORK = std::uint64_t{256} << 20;

// The first directory of a classic TIFF, as MuPDF's reader takes it.
struct Tiff {
    std::string_view b;
    bool le = true;
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::size_t field; // where its value, or its value's offset, is written
    };
    std::vector<Entry> entries;

    std::uint32_t u16(std::size_t at) const {
        const auto *p = reinterpret_cast<const unsigned char *>(b.data()) + at;
        return le ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8
                  : std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]);
    }
    std::uint32_t u32(std::size_t at) const {
        return le ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    }
    const Entry *find(std::uint16_t tag) const {
        for (const Entry &e : entries)
            if (e.tag == tag)
                return &e;
        return nullptr;
    }
    // As MuPDF decides: a value of bytes, shorts or a long that fits is in the entry itself.
    static bool inline_value(const Entry &e) {
        return (e.type == 1 && e.count <= 4) || (e.type == 3 && e.count <= 2) ||
               (e.type == 4 && e.count <= 1);
    }
    std::size_t value_at(const Entry &e) const { return inline_value(e) ? e.field : u32(e.field); }
    // The value's items as numbers (bytes, shorts or longs), all of them.
    std::vector<std::uint32_t> values(const Entry &e) const {
        std::vector<std::uint32_t> out(e.count);
        const std::size_t at = value_at(e);
        for (std::uint32_t i = 0; i < e.count; ++i)
            out[i] = e.type == 1   ? static_cast<unsigned char>(b[at + i])
                     : e.type == 3 ? u16(at + 2 * std::size_t{i})
                                   : u32(at + 4 * std::size_t{i});
        return out;
    }
    std::uint32_t value(std::uint16_t tag, std::uint32_t fallback) const {
        const Entry *e = find(tag);
        if (e == nullptr || e->count == 0 || (e->type != 1 && e->type != 3 && e->type != 4))
            return fallback;
        const std::size_t at = value_at(*e);
        if (at > b.size() || b.size() - at < 4)
            return fallback;
        return e->type == 1 ? static_cast<unsigned char>(b[at]) : e->type == 3 ? u16(at) : u32(at);
    }

    std::uint32_t width = 0, height = 0, spp = 1, bps = 1, compression = 1, photometric = 0,
                  planar = 1, predictor = 1, fill_order = 1, rows_per_strip = 0, tile_w = 0,
                  tile_h = 0;
    bool tiled = false;
    std::uint64_t units = 0; // strips or tiles the picture needs
    std::vector<std::uint32_t> offsets, counts;
};

std::size_t type_size(std::uint16_t type) {
    static constexpr std::size_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < std::size(sizes) ? sizes[type] : 0;
}

// Reads the directory; the reason it is refused, or empty.
std::string read_tiff(std::string_view bytes, Tiff &t) {
    const std::string damaged = "TIFF 目录损坏: ";
    t.b = bytes;
    t.le = bytes.substr(0, 2) == "II";
    if (bytes.size() < 8)
        return damaged + "文件过短";
    const std::size_t ifd = t.u32(4);
    if (ifd > bytes.size() - 2 || ifd < 8)
        return damaged + "目录不在文件中";
    const std::size_t n = t.u16(ifd);
    if (n == 0 || n * 12 > bytes.size() - ifd - 2)
        return damaged + "目录不在文件中";
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        t.entries.push_back(Tiff::Entry{static_cast<std::uint16_t>(t.u16(at)),
                                        static_cast<std::uint16_t>(t.u16(at + 2)), t.u32(at + 4),
                                        at + 8});
    }
    // The values MuPDF reads whole (and allocates for by their count) lie in the file.
    for (const Tiff::Entry &e : t.entries) {
        const bool read_whole = e.tag == 258 || e.tag == 273 || e.tag == 279 || e.tag == 320 ||
                                e.tag == 324 || e.tag == 325 || e.tag == 338 || e.tag == 347 ||
                                e.tag == 530 || e.tag == 34675;
        if (!read_whole)
            continue;
        const bool numbers = e.type == 1 || e.type == 3 || e.type == 4;
        if (!numbers && e.tag != 347 && e.tag != 34675)
            return damaged + "标签 " + std::to_string(e.tag) + " 的类型不对";
        const std::uint64_t size =
            std::uint64_t{e.count} * std::max<std::size_t>(1, type_size(e.type));
        const std::size_t at = t.value_at(e);
        if (at > bytes.size() || size > bytes.size() - at)
            return damaged + "标签 " + std::to_string(e.tag) + " 的值超出文件";
    }
    t.width = t.value(256, 0);
    t.height = t.value(257, 0);
    t.spp = t.value(277, 1);
    t.bps = t.value(258, 1);
    t.compression = t.value(259, 1);
    t.photometric = t.value(262, 0);
    t.planar = t.value(284, 1);
    t.predictor = t.value(317, 1);
    t.fill_order = t.value(266, 1);
    t.tile_w = t.value(322, 0);
    t.tile_h = t.value(323, 0);
    if (t.width == 0 || t.height == 0)
        return {}; // no size: refused as any picture without one
    if (t.spp < 1 || t.spp > 32)
        return "TIFF 每像素样本数不受支持: " + std::to_string(t.spp);
    if (t.bps != 1 && t.bps != 2 && t.bps != 4 && t.bps != 8 && t.bps != 16)
        return "TIFF 样本位数不受支持: " + std::to_string(t.bps);
    const std::uint64_t planes = t.planar == 2 ? t.spp : 1;
    t.tiled = t.tile_w > 0 && t.tile_h > 0;
    const Tiff::Entry *offsets = t.find(t.tiled ? 324 : 273);
    const Tiff::Entry *counts = t.find(t.tiled ? 325 : 279);
    if (t.tiled && offsets == nullptr) { // as MuPDF: strip tags written for tiles
        offsets = t.find(273);
        counts = t.find(279);
    }
    if (t.tiled) {
        t.units = (std::uint64_t{t.width} + t.tile_w - 1) / t.tile_w *
                  ((std::uint64_t{t.height} + t.tile_h - 1) / t.tile_h) * planes;
    } else {
        t.rows_per_strip = std::min(t.value(278, t.height), t.height);
        if (t.rows_per_strip == 0)
            return damaged + "每条带行数为 0";
        t.units = (std::uint64_t{t.height} + t.rows_per_strip - 1) / t.rows_per_strip * planes;
    }
    // MuPDF makes a list of byte counts for each strip or tile the picture needs when an
    // uncompressed picture has none: as many as the offsets the file holds, no more.
    if (offsets == nullptr || offsets->count < t.units)
        return damaged + (t.tiled ? "图块数与图像不符" : "条带数与图像不符");
    if (counts == nullptr ? t.compression != 1 : counts->count < t.units)
        return damaged + (t.tiled ? "图块字节数缺失" : "条带字节数缺失");
    t.offsets = t.values(*offsets);
    t.offsets.resize(t.units);
    if (counts != nullptr) {
        t.counts = t.values(*counts);
        t.counts.resize(t.units);
    }
    return {};
}

// Writes little or big endian as the file does.
struct Writer {
    bool le;
    std::string &out;
    void u16(std::uint32_t v) {
        const char lo = static_cast<char>(v & 0xff), hi = static_cast<char>((v >> 8) & 0xff);
        out += le ? lo : hi;
        out += le ? hi : lo;
    }
    void u32(std::uint32_t v) {
        if (le) {
            u16(v & 0xffff);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xffff);
        }
    }
};

// A directory entry of ours for a band's picture: longs or shorts.
struct NewEntry {
    std::uint16_t tag, type;
    std::vector<std::uint32_t> values;
};

// The band's picture: the file as it is, its first directory pointing to a directory of our
// own at its end that copies every entry of the original but those given, and then `data`
// (whose offsets in `fresh` count from `data_at`, returned). MuPDF reads the band's strips
// where `fresh` says.
class BandTiff {
public:
    BandTiff(const Tiff &t) : t_(t), file_(t.b) {}

    std::size_t data_offset() const { return (t_.b.size() + 1) / 2 * 2; }

    const std::string &make(std::vector<NewEntry> fresh, const std::string &data) {
        file_.resize(t_.b.size());
        if (file_.size() % 2 != 0)
            file_ += '\0';
        file_ += data;
        if (file_.size() % 2 != 0)
            file_ += '\0';
        std::vector<std::pair<std::uint16_t, const Tiff::Entry *>> copied;
        for (const Tiff::Entry &e : t_.entries)
            if (std::none_of(fresh.begin(), fresh.end(),
                             [&](const NewEntry &f) { return f.tag == e.tag; }) &&
                e.tag != 322 && e.tag != 323 && e.tag != 324 && e.tag != 325 && e.tag != 317 &&
                e.tag != 273 && e.tag != 279)
                copied.emplace_back(e.tag, &e);
        const std::size_t n = copied.size() + fresh.size();
        const std::size_t ifd = file_.size();
        std::size_t values_at = ifd + 2 + 12 * n + 4;
        std::string values;
        Writer w{t_.le, file_};
        std::sort(fresh.begin(), fresh.end(),
                  [](const NewEntry &a, const NewEntry &b) { return a.tag < b.tag; });
        w.u16(static_cast<std::uint32_t>(n));
        std::size_t c = 0, f = 0;
        while (c < copied.size() || f < fresh.size()) {
            if (f == fresh.size() || (c < copied.size() && copied[c].first < fresh[f].tag)) {
                const Tiff::Entry &e = *copied[c++].second;
                file_.append(t_.b.substr(e.field - 8, 12));
                continue;
            }
            const NewEntry &e = fresh[f++];
            w.u16(e.tag);
            w.u16(e.type);
            w.u32(static_cast<std::uint32_t>(e.values.size()));
            const std::size_t size = e.values.size() * (e.type == 3 ? 2 : 4);
            std::string inline_value;
            Writer iv{t_.le, size <= 4 ? inline_value : values};
            if (size > 4)
                w.u32(static_cast<std::uint32_t>(values_at + values.size()));
            for (std::uint32_t x : e.values)
                e.type == 3 ? iv.u16(x) : iv.u32(x);
            if (size <= 4)
                file_ += inline_value + std::string(4 - inline_value.size(), '\0');
        }
        w.u32(0);
        file_ += values;
        // The header's first directory is ours.
        std::string header;
        Writer h{t_.le, header};
        h.u32(static_cast<std::uint32_t>(ifd));
        file_.replace(4, 4, header);
        return file_;
    }

private:
    const Tiff &t_;
    std::string file_;
};

// Whether the picture's rows are decoded here (a band's rows stored uncompressed at 8 bits or
// fewer for MuPDF): the compressions whose decoders MuPDF has as filters, pixels one after the
// other, no colour subsampling.
bool rows_decoded_here(const Tiff &t) {
    const bool compression = t.compression == 1 || t.compression == 5 || t.compression == 8 ||
                             t.compression == 32946 || t.compression == 32773;
    return compression && !t.tiled && (t.planar == 1 || t.spp == 1) && t.photometric != 6 &&
           !(t.photometric == 3 && t.bps == 16) && (t.fill_order == 1 || t.compression == 1) &&
           !(t.fill_order != 1 && t.bps == 16) && (t.predictor != 2 || t.bps == 8 || t.bps == 16);
}

// The strip's data as MuPDF's reader would decode it, opened as a stream.
fz_stream *open_strip(fz_context *ctx, const Tiff &t, std::size_t at, std::size_t size) {
    const auto *data = reinterpret_cast<const unsigned char *>(t.b.data()) + at;
    fz_stream *raw = fz_open_memory(ctx, data, size);
    fz_stream *decoded = nullptr;
    fz_try(ctx) {
        switch (t.compression) {
        case 5: {
            const bool old = size >= 2 && data[0] == 0 && (data[1] & 1) != 0;
            decoded = fz_open_lzwd(ctx, raw, old ? 0 : 1, 9, old ? 1 : 0, old ? 1 : 0);
            break;
        }
        case 8:
        case 32946:
            decoded = fz_open_flated(ctx, raw, 15);
            break;
        case 32773:
            decoded = fz_open_rld(ctx, raw);
            break;
        default:
            decoded = fz_keep_stream(ctx, raw);
            break;
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, raw);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return decoded;
}

// The strip opened, or the picture refused.
fz_stream *opened_strip(fz_context *ctx, const Tiff &t, std::size_t at, std::size_t size) {
    fz_stream *opened = nullptr;
    fz_var(opened);
    fz_try(ctx) {
        opened = open_strip(ctx, t, at, size);
    }
    fz_catch(ctx) {
        opened = nullptr;
    }
    if (opened == nullptr)
        refuse_decoding(fz_caught_message(ctx));
    return opened;
}

// Up to `n` bytes of the stream; what a damaged stream does not give is missing.
std::size_t read_some(fz_context *ctx, fz_stream *stream, unsigned char *out, std::size_t n) {
    std::size_t got = 0;
    fz_var(got);
    fz_try(ctx) {
        got = fz_read(ctx, stream, out, n);
    }
    fz_catch(ctx) {
        got = 0;
    }
    return got;
}

struct StreamDrop {
    fz_context *ctx;
    void operator()(fz_stream *s) const { fz_drop_stream(ctx, s); }
};

// Decodes the strips row by row, bands of rows (or, for rows wider than a band, pieces of a
// row) handed to MuPDF as uncompressed 8-bit TIFFs of their own.
void tiff_rows_in_bands(fz_context *ctx, const Tiff &t, const BandSink &sink) {
    const std::uint64_t in_bits = std::uint64_t{t.spp} * t.bps;
    const std::uint32_t out_bps = t.bps == 16 ? 8 : t.bps;
    const std::uint64_t out_bits = std::uint64_t{t.spp} * out_bps;
    const std::uint64_t out_row = (std::uint64_t{t.width} * out_bits + 7) / 8;
    std::uint64_t columns = t.width;
    if (out_row > BAND_BYTES)
        columns = std::max<std::uint64_t>(8, BAND_BYTES * 8 / out_bits / 8 * 8);
    const std::uint64_t band_rows =
        columns < t.width ? 1 : std::max<std::uint64_t>(1, BAND_BYTES / out_row);
    BandTiff picture(t);
    std::string band;
    std::vector<unsigned char> piece;
    const auto flush = [&](std::uint64_t x0, std::uint64_t y0, std::uint64_t w,
                           std::uint64_t rows) {
        const std::size_t at = picture.data_offset();
        const std::string &file =
            picture.make({{256, 4, {static_cast<std::uint32_t>(w)}},
                          {257, 4, {static_cast<std::uint32_t>(rows)}},
                          {258, 3, std::vector<std::uint32_t>(t.spp, out_bps)},
                          {259, 3, {1}},
                          {273, 4, {static_cast<std::uint32_t>(at)}},
                          {278, 4, {static_cast<std::uint32_t>(rows)}},
                          {279, 4, {static_cast<std::uint32_t>(band.size())}},
                          {284, 3, {1}}},
                         band);
        band.clear();
        PixmapPtr pix = decode_band(ctx, file, true);
        sink(ctx, pix.get(), BandPlace{static_cast<int>(x0), static_cast<int>(y0), 1, 1});
    };
    std::uint64_t band_start = 0;
    const std::uint32_t strips = static_cast<std::uint32_t>(t.units);
    for (std::uint32_t s = 0; s < strips; ++s) {
        const std::size_t at = t.offsets[s];
        const std::size_t declared =
            t.counts.empty() ? std::numeric_limits<std::size_t>::max() : t.counts[s];
        if (at > t.b.size())
            refuse_decoding("条带不在文件中");
        const std::size_t size = std::min(declared, t.b.size() - at);
        if (!t.counts.empty() && declared > size)
            refuse_decoding("条带字节数超出文件");
        const std::unique_ptr<fz_stream, StreamDrop> stream(opened_strip(ctx, t, at, size),
                                                            StreamDrop{ctx});
        const std::uint64_t first = std::uint64_t{s} * t.rows_per_strip;
        const std::uint64_t last = std::min<std::uint64_t>(t.height, first + t.rows_per_strip);
        // The samples to the left, for the horizontal predictor.
        std::array<std::uint32_t, 32> left{};
        // Reads `rows` runs of `in_bytes` (rows, or a piece of one), undoes the predictor and
        // adds their 8-bit samples to the band.
        const auto take = [&](std::uint64_t rows, std::size_t in_bytes, bool whole_rows) {
            piece.resize(rows * in_bytes);
            const std::size_t got = read_some(ctx, stream.get(), piece.data(), piece.size());
            // What the data lacks is MuPDF's fill.
            std::fill(piece.begin() + static_cast<std::ptrdiff_t>(got), piece.end(), 0x55);
            for (std::uint64_t r = 0; r < rows; ++r) {
                unsigned char *p = piece.data() + r * in_bytes;
                if (whole_rows)
                    left.fill(0);
                if (t.predictor == 2) {
                    const std::size_t step = t.bps / 8;
                    for (std::size_t i = 0, k = 0; i + step <= in_bytes; i += step, ++k) {
                        const std::size_t c = k % t.spp;
                        if (t.bps == 8) {
                            p[i] = static_cast<unsigned char>(p[i] + left[c]);
                            left[c] = p[i];
                        } else {
                            const std::uint32_t v =
                                ((t.le ? p[i] | p[i + 1] << 8 : p[i] << 8 | p[i + 1]) + left[c]) &
                                0xffff;
                            p[i] = static_cast<unsigned char>(t.le ? v & 0xff : v >> 8);
                            p[i + 1] = static_cast<unsigned char>(t.le ? v >> 8 : v & 0xff);
                            left[c] = v;
                        }
                    }
                }
                if (t.bps == 16) {
                    const std::size_t o = band.size();
                    band.resize(o + in_bytes / 2);
                    for (std::size_t i = 0; i + 1 < in_bytes; i += 2)
                        band[o + i / 2] = static_cast<char>(p[t.le ? i + 1 : i]);
                } else {
                    band.append(reinterpret_cast<const char *>(p), in_bytes);
                }
            }
        };
        for (std::uint64_t y = first; y < last;) {
            check_cancel();
            if (columns < t.width) {
                left.fill(0);
                for (std::uint64_t c0 = 0; c0 < t.width; c0 += columns) {
                    const std::uint64_t c1 = std::min<std::uint64_t>(t.width, c0 + columns);
                    take(1, (c1 * in_bits + 7) / 8 - c0 * in_bits / 8, false);
                    flush(c0, y, c1 - c0, 1);
                }
                ++y;
                continue;
            }
            const std::uint64_t rows = std::min(last - y, band_rows - (y - band_start));
            take(rows, (std::uint64_t{t.width} * in_bits + 7) / 8, true);
            y += rows;
            if (y - band_start >= band_rows || y == t.height) {
                flush(0, band_start, t.width, y - band_start);
                band_start = y;
            }
        }
    }
}

// The others (JPEG, fax, tiles, separate planes): whole strips or rows of tiles a band, MuPDF
// decoding them from their directory of our own; one band for the whole when it fits.
void tiff_units_in_bands(fz_context *ctx, const Tiff &t, const BandSink &sink) {
    const std::uint64_t stride = (std::uint64_t{t.width} * t.spp * t.bps + 7) / 8;
    const std::uint64_t work_per_row = stride + std::uint64_t{t.width} * (t.spp + 1);
    const std::uint64_t planes = t.planar == 2 ? t.spp : 1;
    const std::uint64_t unit_rows = t.tiled ? t.tile_h : t.rows_per_strip;
    const std::uint64_t per_plane = t.units / planes;
    const std::uint64_t across = t.tiled ? (std::uint64_t{t.width} + t.tile_w - 1) / t.tile_w : 1;
    const std::uint64_t unit_lines = per_plane / across; // strips, or rows of tiles
    if (unit_rows * work_per_row > MAX_BAND_WORK ||
        (t.compression == 6 && std::uint64_t{t.height} * work_per_row > MAX_BAND_WORK))
        throw PictureRefused(std::string("TIFF ") + (t.tiled ? "图块" : "条带") + "过大: 解码需 " +
                             std::to_string(unit_rows * work_per_row >> 20) + " MB");
    for (std::uint64_t i = 0; i < t.units && t.compression == 7; ++i) {
        const std::size_t at = t.offsets[i];
        if (at < t.b.size() &&
            jpeg_scan_count(reinterpret_cast<const unsigned char *>(t.b.data()) + at,
                            std::min<std::size_t>(t.counts[i], t.b.size() - at)) > MAX_JPEG_SCANS)
            throw PictureRefused("TIFF 中的 JPEG 扫描过多");
    }
    const std::uint64_t lines_per_band =
        t.compression == 6 ? unit_lines
                           : std::max<std::uint64_t>(1, MAX_BAND_WORK / (unit_rows * work_per_row));
    if (lines_per_band >= unit_lines) {
        PixmapPtr pix = decode_band(ctx, std::string(t.b), true);
        sink(ctx, pix.get(), BandPlace{});
        return;
    }
    BandTiff picture(t);
    for (std::uint64_t line = 0; line < unit_lines; line += lines_per_band) {
        check_cancel();
        const std::uint64_t end = std::min(unit_lines, line + lines_per_band);
        const std::uint64_t y0 = line * unit_rows;
        const std::uint64_t rows = std::min<std::uint64_t>(t.height, end * unit_rows) - y0;
        std::vector<std::uint32_t> offsets, counts;
        for (std::uint64_t p = 0; p < planes; ++p)
            for (std::uint64_t k = line * across; k < end * across; ++k) {
                offsets.push_back(t.offsets[p * per_plane + k]);
                if (!t.counts.empty())
                    counts.push_back(t.counts[p * per_plane + k]);
            }
        std::vector<NewEntry> fresh = {
            {257, 4, {static_cast<std::uint32_t>(rows)}},
            {static_cast<std::uint16_t>(t.tiled ? 324 : 273), 4, offsets}};
        if (!counts.empty())
            fresh.push_back({static_cast<std::uint16_t>(t.tiled ? 325 : 279), 4, counts});
        if (t.tiled) {
            fresh.push_back({322, 4, {t.tile_w}});
            fresh.push_back({323, 4, {t.tile_h}});
        }
        if (t.predictor != 1)
            fresh.push_back({317, 3, {t.predictor}});
        PixmapPtr pix = decode_band(ctx, picture.make(fresh, {}), true);
        sink(ctx, pix.get(), BandPlace{0, static_cast<int>(y0), 1, 1});
    }
}

} // namespace

std::string tiff_directory_refusal(std::string_view bytes) {
    Tiff t;
    return read_tiff(bytes, t);
}

bool tiff_in_bands(fz_context *ctx, std::string_view bytes, const BandSink &sink) {
    largest_band = 0;
    Tiff t;
    if (!read_tiff(bytes, t).empty() || t.width == 0 || t.height == 0)
        return false;
    if (rows_decoded_here(t))
        tiff_rows_in_bands(ctx, t, sink);
    else
        tiff_units_in_bands(ctx, t, sink);
    return true;
}
} // namespace invoice_parser::image

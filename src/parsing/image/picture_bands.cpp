/*
 * Decodes a PNG by walking its chunks, inflating and unfiltering a run of rows, and wrapping those
 * rows in a small complete PNG that MuPDF decodes into a pixmap for the caller's sink. One
 * inflater feeds the passes in order, so the rows have to be consumed exactly as the stream lays
 * them out. Rows that fit a band are handled in blocks; wider ones are cut into pieces whose
 * filter state is carried from piece to piece. Failures and cancellation leave as PictureRefused,
 * while a header this reader does not take gives false. The decoding step and the record of the
 * largest band are kept in band_detail, to be shared with another reader.
 */
#include "image/picture_bands.h"

#include "image/picture_file.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace invoice_parser::image {

namespace band_detail {

// Raised by decode_band and set back to zero when png_in_bands starts, so it describes one picture
// and not the thread's whole life.
thread_local std::size_t largest_band = 0;

void check_cancel() {
    if (picture_cancel_requested())
        throw PictureRefused("图像解码已取消");
}

void refuse_decoding(const std::string &why) {
    throw PictureRefused("无法解码图像: " + why);
}

// A band's small picture decoded by MuPDF, whole and at its size.
PixmapPtr decode_band(fz_context *ctx, const std::string &picture, bool tiff) {
    fz_buffer *buffer = nullptr;
    fz_image *image = nullptr;
    fz_pixmap *pix = nullptr;
    bool failed = false;
    // MuPDF reports errors by a long jump, so locals assigned inside fz_try need fz_var to hold
    // their values in the blocks that follow.
    fz_var(buffer);
    fz_var(image);
    fz_var(pix);
    fz_try(ctx) {
        const auto *data = reinterpret_cast<const unsigned char *>(picture.data());
        if (tiff) {
            pix = fz_load_tiff_subimage(ctx, data, picture.size(), 0);
        } else {
            // The buffer borrows the string's bytes without copying them; it is dropped before
            // this function returns, while `picture` still lives.
            buffer = fz_new_buffer_from_shared_data(ctx, data, picture.size());
            image = fz_new_image_from_buffer(ctx, buffer);
            pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        }
    }
    fz_always(ctx) {
        // On the TIFF path both are still null, which MuPDF's drop functions accept.
        fz_drop_image(ctx, image);
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) {
        // Only noted here: the C++ exception is thrown once the fz_ blocks are left.
        failed = true;
    }
    if (failed)
        refuse_decoding(fz_caught_message(ctx));
    // Stride times height counts the samples as MuPDF holds them, which for bit-packed or palette
    // rows can be far more than the bytes handed in.
    largest_band = std::max(largest_band, static_cast<std::size_t>(fz_pixmap_stride(ctx, pix)) *
                                              static_cast<std::size_t>(fz_pixmap_height(ctx, pix)));
    return PixmapPtr(pix, PixmapDrop{ctx});
}

} // namespace band_detail

using namespace band_detail;

namespace {

std::uint32_t be32(const unsigned char *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void put_be32(std::string &s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((v >> shift) & 0xff);
}

void put_chunk(std::string &png, const char *type, std::string_view data) {
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    // Marked after the length is written, because a chunk's CRC covers its type and data but not
    // its length.
    const std::size_t start = png.size();
    png += type;
    png += data;
    put_be32(png, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef *>(png.data() + start),
                            uInt(png.size() - start))));
}

// Deflate blocks that store the data as it is, in zlib's wrapping: the band's rows are handed
// over without the cost of compressing them again.
std::string stored_zlib(const std::string &data) {
    std::string out = "\x78\x01";
    std::size_t at = 0;
    do {
        // A stored block has a 16-bit length, hence 65535 at most. 70000 bytes become a block of
        // 65535 with flag 0 and one of 4465 with flag 1, the last. The loop tests at its end so
        // that empty data still gets a final block.
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        const bool last = at + n == data.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xff);
        out += static_cast<char>(n >> 8);
        // The length is followed by its complement, low byte first in both, which the inflating
        // side checks.
        out += static_cast<char>(~n & 0xff);
        out += static_cast<char>((~n >> 8) & 0xff);
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    const uLong adler = adler32(adler32(0, nullptr, 0),
                                reinterpret_cast<const Bytef *>(data.data()), uInt(data.size()));
    put_be32(out, static_cast<std::uint32_t>(adler));
    return out;
}

int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // The order of the tests settles ties as PNG requires: left, then above, then upper left. For
    // a = 10, b = 20, c = 15, p is 15 and the distances are 5, 5 and 0, so c is taken.
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes a PNG row's filter, the row above given.
void unfilter_row(unsigned char *row, const unsigned char *above, std::size_t n, int filter,
                  std::size_t bpp) {
    // The first pixel has no left neighbour and counts it as zero. The average then halves the
    // byte above alone, and Paeth with a and c zero comes down to that byte, so neither needs the
    // full formula there.
    const std::size_t first = std::min(bpp, n);
    switch (filter) {
    case 1:
        // Must run upwards: row[i - bpp] has to be the byte already restored, not the filtered
        // one.
        for (std::size_t i = bpp; i < n; ++i)
            row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
        break;
    case 2:
        for (std::size_t i = 0; i < n; ++i)
            row[i] = static_cast<unsigned char>(row[i] + above[i]);
        break;
    case 3:
        for (std::size_t i = 0; i < first; ++i)
            row[i] = static_cast<unsigned char>(row[i] + above[i] / 2);
        for (std::size_t i = bpp; i < n; ++i)
            row[i] = static_cast<unsigned char>(row[i] + (row[i - bpp] + above[i]) / 2);
        break;
    case 4:
        for (std::size_t i = 0; i < first; ++i)
            row[i] = static_cast<unsigned char>(row[i] + above[i]);
        for (std::size_t i = bpp; i < n; ++i)
            row[i] =
                static_cast<unsigned char>(row[i] + paeth(row[i - bpp], above[i], above[i - bpp]));
        break;
    // Filter 0 needs no work, and an unknown number is treated the same way.
    default:
        break;
    }
}

// Undoes a PNG row's filter a piece at a time, for rows wider than a band. The row above is kept at
// its full depth, and only when there is one: a picture one row tall keeps nothing.
class Unfilter {
public:
    Unfilter(std::size_t row_bytes, std::size_t bpp, bool keep_rows)
        : bpp_(bpp), above_(keep_rows ? row_bytes : 0, 0) {}

    // Clears the left-hand history but keeps above_, which by now holds the whole previous row.
    // Has to be called before each row's first piece.
    void start_row(int filter) {
        filter_ = filter;
        at_ = 0;
        old_.fill(0);
        new_.fill(0);
    }

    // The next `n` bytes of the row, filtered in, unfiltered out.
    void next(unsigned char *bytes, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k, ++at_) {
            // The two small arrays are rings of one pixel: before it is overwritten, a slot holds
            // the byte bpp_ places back. With bpp_ = 3, byte 4 uses slot 1, last written by byte
            // 1. This lets a piece end anywhere without the next one losing its left neighbours.
            const std::size_t slot = at_ % bpp_;
            const bool left = at_ >= bpp_;
            const int a = left ? new_[slot] : 0;
            const int c = left ? old_[slot] : 0;
            // Read before above_[at_] is replaced below; it then goes into old_ to serve as the
            // upper-left byte one pixel later.
            const int b = above_.empty() ? 0 : above_[at_];
            int v = bytes[k];
            switch (filter_) {
            case 1:
                v += a;
                break;
            case 2:
                v += b;
                break;
            case 3:
                v += (a + b) / 2;
                break;
            case 4:
                v += paeth(a, b, c);
                break;
            default:
                break;
            }
            bytes[k] = static_cast<unsigned char>(v);
            old_[slot] = static_cast<unsigned char>(b);
            new_[slot] = bytes[k];
            if (!above_.empty())
                above_[at_] = bytes[k];
        }
    }

private:
    std::size_t bpp_;
    std::vector<unsigned char> above_;
    // Eight bytes hold the widest pixel accepted, four channels of 16 bits.
    std::array<unsigned char, 8> old_{}, new_{};
    std::size_t at_ = 0;
    int filter_ = 0;
};

// The inflated data of a PNG's IDAT chunks, read a row at a time.
class Inflater {
public:
    // The parts are views, so the picture's bytes must outlive the inflater.
    explicit Inflater(std::vector<std::string_view> parts) : parts_(std::move(parts)) {
        if (inflateInit(&z_) != Z_OK)
            refuse_decoding("zlib");
    }
    ~Inflater() { inflateEnd(&z_); }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Fills `n` bytes; what the data lacks is set to 0xff, as MuPDF sets it.
    void read(unsigned char *out, std::size_t n) {
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(n);
        while (z_.avail_out > 0 && !ended_) {
            // IDAT boundaries may fall anywhere in the compressed stream, so the next chunk is fed
            // whenever the input runs dry; an empty chunk just goes round again.
            if (z_.avail_in == 0) {
                if (next_ >= parts_.size()) {
                    ended_ = true;
                    break;
                }
                z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(parts_[next_].data()));
                z_.avail_in = static_cast<uInt>(parts_[next_].size());
                ++next_;
                continue;
            }
            const int code = inflate(&z_, Z_NO_FLUSH);
            if (code == Z_STREAM_END)
                ended_ = true;
            else if (code != Z_OK && code != Z_BUF_ERROR)
                ended_ = true; // damaged: the rest is missing, as a cut file's is
        }
        // Once the stream has ended, later calls fill everything with 0xff. A filter byte read
        // that way is 255, which the unfilter code leaves alone, so the missing rows keep their
        // 0xff samples.
        std::memset(z_.next_out, 0xff, z_.avail_out);
    }

private:
    std::vector<std::string_view> parts_;
    std::size_t next_ = 0;
    z_stream z_{};
    bool ended_ = false;
};

} // namespace

std::size_t largest_band_bytes() {
    return largest_band;
}

bool png_in_bands(fz_context *ctx, std::string_view bytes, const BandSink &sink) {
    largest_band = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    // 8 bytes of signature and 25 of IHDR (length, type, 13 bytes of fields, CRC) must be present
    // before the fixed offsets below are read.
    if (bytes.size() < 8 + 25 || bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n" ||
        bytes.substr(12, 4) != "IHDR" || be32(p + 8) < 13)
        return false;
    const std::uint32_t width = be32(p + 16), height = be32(p + 20);
    const int depth = p[24], colour = p[25], interlace = p[28];
    const int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 3 ? 1 : colour == 4 ? 2 : 4;
    // Only the depths PNG allows for each colour type pass; an unknown colour type fails here too,
    // although it was given four channels above.
    const bool depth_ok =
        colour == 0   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
        : colour == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                      : (colour == 2 || colour == 4 || colour == 6) && (depth == 8 || depth == 16);
    if (!depth_ok || width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff ||
        interlace > 1)
        return false;
    // The chunks MuPDF reads besides the rows, kept for each band; the data's pieces.
    std::string palette, transparency, profile;
    std::vector<std::string_view> data;
    // The condition keeps room for a chunk's length, type and CRC, so the subtraction in the size
    // check below cannot wrap.
    for (std::size_t at = 8 + 12 + be32(p + 8); at + 12 <= bytes.size();) {
        const std::uint32_t size = be32(p + at);
        if (size > bytes.size() - at - 12)
            break; // cut short: what was read is what there is
        const std::string_view type = bytes.substr(at + 4, 4), body = bytes.substr(at + 8, size);
        if (type == "PLTE")
            palette = body;
        else if (type == "tRNS")
            transparency = body;
        else if (type == "iCCP" && size <= (1u << 20))
            profile = body;
        else if (type == "IDAT")
            data.push_back(body);
        else if (type == "IEND")
            break;
        at += 12 + std::size_t{size};
    }
    // Deep samples become their high byte, as MuPDF keeps them; so does a colour key.
    const int out_depth = depth == 16 ? 8 : depth;
    // A colour key has two bytes a sample, high byte first. Moving the high byte to the low place
    // turns 0x1234 into 0x0012, which matches samples cut to 8 bits.
    if (depth == 16 && colour != 3 && transparency.size() == std::size_t(channels) * 2)
        for (std::size_t c = 0; c < std::size_t(channels); ++c) {
            transparency[c * 2 + 1] = transparency[c * 2];
            transparency[c * 2] = '\0';
        }
    Inflater inflater(std::move(data));
    struct Pass {
        int x0, y0, dx, dy;
    };
    // First column and row, then the steps, of the seven Adam7 passes, in the order their rows
    // follow each other in the data.
    const std::array<Pass, 7> adam7{{{0, 0, 8, 8},
                                     {4, 0, 8, 8},
                                     {0, 4, 4, 8},
                                     {2, 0, 4, 4},
                                     {0, 2, 2, 4},
                                     {1, 0, 2, 2},
                                     {0, 1, 1, 2}}};
    const std::vector<Pass> passes =
        interlace ? std::vector<Pass>(adam7.begin(), adam7.end()) : std::vector<Pass>{{0, 0, 1, 1}};
    // Filters work on bytes, so the distance to the left neighbour is at least one: 1 for 1-bit
    // grey, 8 for 16-bit RGBA.
    const std::size_t bpp = std::max<std::size_t>(1, std::size_t(channels) * depth / 8);
    const std::uint64_t in_bits = std::uint64_t(channels) * depth;
    const std::uint64_t out_bits = std::uint64_t(channels) * out_depth;
    // Expects rows already unfiltered, each led by a filter byte of 0, and empties `band` for the
    // next use. The pixmap is freed when the call ends, so the sink has to take its pixels at
    // once.
    const auto flush = [&](std::string &band, std::uint64_t columns, std::uint64_t rows,
                           BandPlace place) {
        std::string header;
        put_be32(header, static_cast<std::uint32_t>(columns));
        put_be32(header, static_cast<std::uint32_t>(rows));
        header += static_cast<char>(out_depth);
        header += static_cast<char>(colour);
        // Compression, filter method and interlace are all 0: a pass's rows go out as a plain
        // picture, and `place` alone says how they spread.
        header += std::string(3, '\0');
        std::string picture = "\x89PNG\r\n\x1a\n";
        put_chunk(picture, "IHDR", header);
        if (!profile.empty())
            put_chunk(picture, "iCCP", profile);
        if (!palette.empty())
            put_chunk(picture, "PLTE", palette);
        if (!transparency.empty())
            put_chunk(picture, "tRNS", transparency);
        put_chunk(picture, "IDAT", stored_zlib(band));
        put_chunk(picture, "IEND", "");
        band.clear();
        PixmapPtr pix = decode_band(ctx, picture, false);
        sink(ctx, pix.get(), place);
    };
    std::string band;
    std::vector<unsigned char> piece;
    for (const Pass &pass : passes) {
        // Rounds up, so a partly filled step still counts: width 10 with x0 = 4 and dx = 8 gives
        // 13 / 8 = 1 column. Width 4 gives none, and such a pass has no bytes in the stream, not
        // even filter bytes, so skipping it keeps the reading in step.
        const std::uint64_t pw =
            width > std::uint32_t(pass.x0) ? (width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        const std::uint64_t ph =
            height > std::uint32_t(pass.y0) ? (height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        if (pw == 0 || ph == 0)
            continue;
        const std::size_t row_bytes = (pw * in_bits + 7) / 8;
        const std::size_t out_row = (pw * out_bits + 7) / 8;
        // A row wider than a band is handed over in pieces of whole bytes, a band each.
        std::uint64_t columns = pw;
        // A multiple of 8 columns starts each piece on a byte boundary at any depth. For 8-bit RGB
        // this is 2796200 columns, or 8388600 bytes.
        if (out_row > BAND_BYTES)
            columns = std::max<std::uint64_t>(8, BAND_BYTES * 8 / out_bits / 8 * 8);
        // The added byte is the row's filter byte. An 8-bit RGB row of 4000 pixels takes 12001
        // bytes, so 698 rows make a band.
        const std::uint64_t band_rows =
            columns < pw ? 1 : std::max<std::uint64_t>(1, BAND_BYTES / (out_row + 1));
        if (columns == pw) {
            // Whole rows, a band of them read and unfiltered at once; the row above the band
            // kept at its full depth.
            std::vector<unsigned char> above(row_bytes, 0), block;
            for (std::uint64_t y0 = 0; y0 < ph; y0 += band_rows) {
                check_cancel();
                const std::uint64_t rows = std::min(band_rows, ph - y0);
                block.resize(rows * (row_bytes + 1));
                inflater.read(block.data(), block.size());
                for (std::uint64_t r = 0; r < rows; ++r) {
                    unsigned char *row = block.data() + r * (row_bytes + 1);
                    // `row` points at the filter byte, so `row - row_bytes` is the first sample
                    // byte of the row before it in the block, already unfiltered.
                    unfilter_row(row + 1, r == 0 ? above.data() : row - row_bytes, row_bytes,
                                 row[0], bpp);
                    row[0] = 0;
                }
                // Saved before the block is overwritten by the next band, and with both bytes of
                // deep samples, because the filters work on the full data.
                std::copy_n(block.end() - static_cast<std::ptrdiff_t>(row_bytes), row_bytes,
                            above.begin());
                if (depth == 16) {
                    band.resize(rows * (out_row + 1));
                    std::size_t o = 0;
                    for (std::size_t i = 0; i < block.size();) {
                        band[o++] = '\0';
                        const std::size_t end = i + 1 + row_bytes;
                        // Starts just past the filter byte and takes every second byte, the high
                        // one of each big-endian sample.
                        for (i += 1; i < end; i += 2)
                            band[o++] = static_cast<char>(block[i]);
                    }
                } else {
                    band.assign(reinterpret_cast<const char *>(block.data()), block.size());
                }
                flush(
                    band, pw, rows,
                    BandPlace{pass.x0, pass.y0 + static_cast<int>(y0) * pass.dy, pass.dx, pass.dy});
            }
            continue;
        }
        // The previous row is needed only if the pass has a second one.
        Unfilter unfilter(row_bytes, bpp, ph > 1);
        for (std::uint64_t y = 0; y < ph; ++y) {
            check_cancel();
            unsigned char filter = 0;
            // The stream has one filter byte per row, not per piece, so it is read before the
            // pieces.
            inflater.read(&filter, 1);
            unfilter.start_row(filter);
            for (std::uint64_t c0 = 0; c0 < pw; c0 += columns) {
                const std::uint64_t c1 = std::min(pw, c0 + columns);
                // The start divides exactly because c0 is a multiple of 8; only the row's last
                // piece may round up to include padding bits.
                const std::size_t in_bytes = (c1 * in_bits + 7) / 8 - c0 * in_bits / 8;
                piece.resize(in_bytes);
                inflater.read(piece.data(), in_bytes);
                unfilter.next(piece.data(), in_bytes);
                // Starts the piece over as a one-row picture with its own filter byte of 0.
                band = '\0';
                if (depth == 16)
                    for (std::size_t i = 0; i < in_bytes; i += 2)
                        band += static_cast<char>(piece[i]);
                else
                    band.append(reinterpret_cast<const char *>(piece.data()), in_bytes);
                flush(band, c1 - c0, 1,
                      BandPlace{pass.x0 + static_cast<int>(c0) * pass.dx,
                                pass.y0 + static_cast<int>(y) * pass.dy, pass.dx, pass.dy});
            }
        }
    }
    // Also reached when the data was cut short, the missing part having been filled in.
    return true;
}
} // namespace invoice_parser::image

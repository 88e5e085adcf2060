/*
 * Builds PNG, BMP, JPEG, TIFF and PDF files byte by byte in strings, with sizes and counts taken
 * from the caller. Small helpers append integers in each format's byte order, and compressed data
 * comes from a streaming deflater that pulls uncompressed rows in pieces. The TIFF writers collect
 * directory entries first and lay them out at the end, when the data's size is known; the PDF
 * writer records offsets as it appends objects. The deflate level is the one piece of shared
 * state, and it affects only deflated PNG and TIFF data.
 */
#include "hostile_pictures.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace hostile_pictures {

namespace {

// Read once as each stream starts, so a change applies to streams begun afterwards.
int deflate_level = 1;

// High byte first, as PNG wants: 256 gives 00 00 01 00.
void be32(std::string &s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((v >> shift) & 0xff);
}
// Low byte first; bits above the sixteenth are dropped, which le32 relies on when it passes the
// upper half separately.
void le16(std::string &s, std::uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
void le32(std::string &s, std::uint32_t v) {
    le16(s, v & 0xffff);
    le16(s, v >> 16);
}

// The length counts `data` alone, while the checksum covers the type and the data. An empty chunk
// therefore has length 0 but still a checksum over its four type letters.
void chunk(std::string &png, const char *type, const std::string &data) {
    be32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    be32(png, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
}

// Deflates what `more` hands out, piece by piece, until it says it has no more (zlib
// format, as PNG and a TIFF's deflated strips take it).
template <class More> std::string deflated(More more) {
    z_stream z{};
    if (deflateInit(&z, deflate_level) != Z_OK)
        throw std::runtime_error("deflateInit");
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    std::string piece;
    bool last = false;
    while (!last) {
        piece.clear();
        // `more` returns false together with its final piece, not after it, so that piece must
        // still be compressed, this time with Z_FINISH to close the stream.
        last = !more(piece);
        z.next_in = reinterpret_cast<Bytef *>(piece.data());
        z.avail_in = static_cast<uInt>(piece.size());
        // A full output buffer means deflate may hold more for this piece. Only when space is left
        // over has it taken all the input, and `piece` may be cleared for the next round.
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(reinterpret_cast<const char *>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// `count` copies of `unit`, handed out a megabyte or so at a time.
struct Repeated {
    std::string unit;
    std::uint64_t count;
    bool operator()(std::string &piece) {
        // At least one copy goes out even when a unit exceeds a megabyte. A 3001-byte unit goes
        // out 349 at a time, 1,047,349 bytes. `unit` must not be empty while copies remain, since
        // its size is the divisor.
        const std::uint64_t n = std::min<std::uint64_t>(
            count, std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / unit.size()));
        for (std::uint64_t i = 0; i < n; ++i)
            piece += unit;
        count -= n;
        return count > 0;
    }
};

std::string deflated_copies(const std::string &unit, std::uint64_t count) {
    // Zero copies still give a complete zlib stream with nothing in it, without reaching the
    // division by the unit's size.
    if (count == 0)
        return deflated([](std::string &) { return false; });
    return deflated(Repeated{unit, count});
}

} // namespace

void set_deflate_level(int level) {
    deflate_level = level;
}

std::string png(std::uint32_t width, std::uint32_t height, int depth, int colour_type,
                bool interlaced, std::uint8_t value) {
    const int channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    be32(header, width);
    be32(header, height);
    header += static_cast<char>(depth);
    header += static_cast<char>(colour_type);
    header += std::string(2, '\0');
    header += static_cast<char>(interlaced ? 1 : 0);
    chunk(out, "IHDR", header);
    // A grey ramp: index 200 stands for RGB 200, 200, 200, so at 8 bits `value` is also the grey
    // shown.
    if (colour_type == 3) {
        std::string palette;
        for (int i = 0; i < 256; ++i)
            palette += std::string(3, static_cast<char>(i));
        chunk(out, "PLTE", palette);
    }
    // Samples are packed and the row rounded up to whole bytes, plus one leading filter byte. Five
    // 1-bit grey pixels take 1 + 1 bytes; 3000 RGBA pixels at 16 bits take 24,000 + 1.
    const auto row_of = [&](std::uint64_t w) {
        const std::uint64_t bytes = (w * channels * depth + 7) / 8;
        std::string row(bytes + 1, static_cast<char>(value));
        row[0] = '\0'; // no filter
        return row;
    };
    // The passes of Adam7 (x start, y start, x step, y step), or the picture once.
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::vector<std::pair<std::string, std::uint64_t>> runs; // a row and how many of it
    if (!interlaced) {
        runs.emplace_back(row_of(width), height);
    } else {
        // Each pass is a smaller picture with its own row length. The second pass starts at x 4
        // with step 8: width 5 gives it (5 - 4 + 7) / 8 = 1 pixel, width 4 none. The comparison
        // before each subtraction keeps the unsigned value from wrapping, and an empty pass adds
        // no rows, not even filter bytes.
        for (const auto &p : passes) {
            const std::uint64_t w =
                width > std::uint32_t(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
            const std::uint64_t h =
                height > std::uint32_t(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
            if (w > 0 && h > 0)
                runs.emplace_back(row_of(w), h);
        }
    }
    std::size_t run = 0;
    Repeated current{"", 0};
    // All passes go into one zlib stream, as PNG requires, so this lambda chains the runs instead
    // of deflating each apart.
    const std::string idat = deflated([&](std::string &piece) {
        // Steps to the next run once the current one is used up, passing over runs of no rows; a
        // height of zero therefore ends in an empty stream.
        while (current.count == 0 && run < runs.size()) {
            current = Repeated{runs[run].first, runs[run].second};
            ++run;
        }
        if (current.count == 0)
            return false;
        current(piece);
        return current.count > 0 || run < runs.size();
    });
    // Chunks of at most a megabyte, as writers make them.
    for (std::size_t at = 0; at < idat.size() || at == 0; at += std::size_t{1} << 20) {
        // IDAT boundaries may fall anywhere in the stream, since readers join the chunks before
        // inflating. The last substr is simply shorter.
        chunk(out, "IDAT", idat.substr(at, std::size_t{1} << 20));
        if (idat.empty())
            break;
    }
    chunk(out, "IEND", "");
    return out;
}

std::string bmp(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    // Rows are padded to a multiple of four bytes: width 3 needs 9 bytes and takes 12. The
    // arithmetic is 32-bit, so the whole file must stay below 4 GiB.
    const std::uint32_t row = (width * 3 + 3) / 4 * 4;
    const std::uint32_t data = row * height;
    std::string out = "BM";
    // The pixels start after 54 bytes of headers, 14 for the file and 40 for the picture; the same
    // 54 is the data offset below.
    le32(out, 54 + data);
    le32(out, 0);
    le32(out, 54);
    le32(out, 40);
    le32(out, width);
    // A positive height means rows stored bottom-up, which makes no difference here as all rows
    // are equal.
    le32(out, height);
    le16(out, 1);
    le16(out, 24);
    le32(out, 0); // no compression
    le32(out, data);
    le32(out, 2835);
    le32(out, 2835);
    le32(out, 0);
    le32(out, 0);
    out += std::string(data, static_cast<char>(value));
    return out;
}

std::string jpeg_scan_bomb(std::uint32_t width, std::uint32_t height, int scans) {
    // The length field includes its own two bytes but not the marker: the 65-byte table below is
    // written as 67. A body can hold at most 65,533 bytes.
    const auto segment = [](std::string &s, unsigned marker, const std::string &body) {
        s += '\xff';
        s += static_cast<char>(marker);
        s += static_cast<char>((body.size() + 2) >> 8);
        s += static_cast<char>((body.size() + 2) & 0xff);
        s += body;
    };
    std::string out = "\xff\xd8";
    std::string quantisation(65, '\1'); // a flat table, number 0
    quantisation[0] = '\0';
    segment(out, 0xdb, quantisation);
    std::string frame(1, '\x08');
    // Height comes before width, each in 16 bits, so neither side may exceed 65,535.
    frame += static_cast<char>(height >> 8);
    frame += static_cast<char>(height & 0xff);
    frame += static_cast<char>(width >> 8);
    frame += static_cast<char>(width & 0xff);
    frame += std::string("\x01\x01\x11\x00", 4); // one component, no subsampling, table 0
    segment(out, 0xc2, frame);                   // progressive
    // An AC table of the fifteen end-of-band runs EOB0 to EOB14, four bits each.
    std::string table(1, '\x10');
    std::string counts(16, '\0');
    // All fifteen codes are four bits long, and canonical numbering gives them 0000 to 1110 in
    // table order. The code for EOBr is thus r itself, which the scan writer below uses. 1111
    // stays unused, as JPEG reserves the all-ones code.
    counts[3] = 15;
    table += counts;
    for (int r = 0; r < 15; ++r)
        table += static_cast<char>(r << 4);
    segment(out, 0xc4, table);
    // One scan: runs of 32,767 blocks (EOB14 and fourteen bits of ones) over every block.
    const std::uint64_t blocks = std::uint64_t((width + 7) / 8) * ((height + 7) / 8);
    std::vector<int> bits;
    const auto put = [&](std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits.push_back((v >> i) & 1);
    };
    // Each run is coded as its power of two r, then the remainder in r bits. A side of 10240 gives
    // 1280 x 1280 = 1,638,400 blocks: fifty runs of 32,767 and one of 50, written as r = 5 and 50
    // - 32 = 18 in five bits.
    for (std::uint64_t left = blocks; left > 0;) {
        const std::uint64_t run = std::min<std::uint64_t>(left, 32767);
        int r = 0;
        while ((std::uint64_t{2} << r) <= run)
            ++r;
        put(static_cast<std::uint32_t>(r), 4);
        put(static_cast<std::uint32_t>(run - (std::uint64_t{1} << r)), r);
        left -= run;
    }
    // Fills the last byte with ones, the padding JPEG uses before a marker.
    while (bits.size() % 8 != 0)
        bits.push_back(1);
    std::string data;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        for (int k = 0; k < 8; ++k)
            byte = byte << 1 | bits[i + k];
        data += static_cast<char>(byte);
        // A zero after each FF byte keeps coded data from being read as a marker.
        if (byte == 0xff)
            data += '\0';
    }
    std::string scan;
    // One component, coefficients 1 to 63 in full precision: the AC band only, which is what
    // allows end-of-band runs across blocks.
    segment(scan, 0xda, std::string("\x01\x01\x00\x01\x3f\x00", 6));
    scan += data;
    // The tables were written once before the scans and stay in force for every repeat, so each
    // adds only its header and coded data.
    for (int i = 0; i < scans; ++i)
        out += scan;
    out += "\xff\xd9";
    return out;
}

namespace {

// `count` is written as given and never checked against `value`, which lets a directory claim more
// than the file holds.
struct TiffEntry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::string value; // little-endian bytes, `count` items
};

// A little-endian TIFF: the header, the strips' data, then the directory and its values.
std::string tiff_file(std::vector<TiffEntry> entries, const std::string &data) {
    std::string out = std::string("II*\0", 4);
    // Directories must start on an even byte: 4097 bytes of data put this one at 8 + 4097 + 1 =
    // 4106. The padding byte is added below by the same test.
    const std::uint32_t ifd = static_cast<std::uint32_t>(8 + data.size() + (data.size() & 1));
    le32(out, ifd);
    out += data;
    if (data.size() & 1)
        out += '\0';
    // TIFF wants entries in ascending tag order, so callers may append theirs in any order.
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry &a, const TiffEntry &b) { return a.tag < b.tag; });
    std::string directory, values;
    // The values follow the directory: two bytes of entry count, twelve for each entry and four
    // for the next directory's offset. Ten entries put them at ifd + 126.
    const std::uint32_t values_at = ifd + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    le16(directory, static_cast<std::uint32_t>(entries.size()));
    for (const TiffEntry &e : entries) {
        le16(directory, e.tag);
        le16(directory, e.type);
        le32(directory, e.count);
        if (e.value.size() <= 4) { // a declared value's offset is written so too
            directory += e.value + std::string(4 - e.value.size(), '\0');
        } else {
            le32(directory, values_at + static_cast<std::uint32_t>(values.size()));
            values += e.value;
            // Keeps the next value's offset even, as the format asks.
            if (values.size() & 1)
                values += '\0';
        }
    }
    // Zero ends the chain: there is no second directory.
    le32(directory, 0);
    return out + directory + values;
}

// Type 3 is the 16-bit integer, so larger numbers lose their upper bits; `longs` uses type 4 for
// 32-bit ones.
TiffEntry shorts(std::uint16_t tag, const std::vector<std::uint32_t> &v) {
    TiffEntry e{tag, 3, static_cast<std::uint32_t>(v.size()), {}};
    for (std::uint32_t x : v)
        le16(e.value, x);
    return e;
}
TiffEntry longs(std::uint16_t tag, const std::vector<std::uint32_t> &v) {
    TiffEntry e{tag, 4, static_cast<std::uint32_t>(v.size()), {}};
    for (std::uint32_t x : v)
        le32(e.value, x);
    return e;
}

// The entries that don't depend on where the strips lie; callers add offsets and byte counts. Bits
// per sample is repeated for each sample, so CMYK needs eight bytes and goes to the values area,
// while grey fits in its entry.
std::vector<TiffEntry> tiff_header_entries(std::uint32_t width, std::uint32_t height, int samples,
                                           int depth, int compression,
                                           std::uint32_t rows_per_strip) {
    const int photometric = samples == 1 ? 1 : samples == 3 ? 2 : 5;
    return {longs(256, {width}),
            longs(257, {height}),
            shorts(258, std::vector<std::uint32_t>(std::size_t(samples), std::uint32_t(depth))),
            shorts(259, {std::uint32_t(compression)}),
            shorts(262, {std::uint32_t(photometric)}),
            shorts(277, {std::uint32_t(samples)}),
            longs(278, {rows_per_strip}),
            shorts(284, {1})};
}

} // namespace

std::string tiff(std::uint32_t width, std::uint32_t height, int samples, int depth,
                 std::uint32_t rows_per_strip, bool deflate) {
    // Keeps the divisor below at one or more and no strip taller than the picture. Height 5 with 2
    // rows a strip gives 3 strips, the last of 1 row.
    rows_per_strip = std::max<std::uint32_t>(1, std::min(rows_per_strip, height));
    const std::uint64_t row = (std::uint64_t(width) * samples * depth + 7) / 8;
    const std::uint32_t strips = (height + rows_per_strip - 1) / rows_per_strip;
    const std::uint32_t last_rows = height - (strips - 1) * rows_per_strip;
    // The strips of zeros share their bytes: the full ones one copy, the last its own.
    const auto strip_of = [&](std::uint32_t rows) {
        return deflate ? deflated_copies(std::string(row, '\0'), rows)
                       : std::string(row * rows, '\0');
    };
    const std::string full = strip_of(rows_per_strip);
    // Left empty when the height divides evenly, which tells the loop below that no strip is
    // special.
    const std::string last = last_rows == rows_per_strip ? std::string() : strip_of(last_rows);
    std::vector<std::uint32_t> offsets, counts;
    // With three strips and a shorter last one, the offsets are 8, 8 and 8 + full.size(): the
    // directory lists each strip, though the file holds just two blocks of data.
    for (std::uint32_t i = 0; i < strips; ++i) {
        const bool is_last = i + 1 == strips && !last.empty();
        offsets.push_back(is_last ? 8 + std::uint32_t(full.size()) : 8);
        counts.push_back(std::uint32_t(is_last ? last.size() : full.size()));
    }
    std::vector<TiffEntry> entries =
        tiff_header_entries(width, height, samples, depth, deflate ? 8 : 1, rows_per_strip);
    entries.push_back(longs(273, offsets));
    entries.push_back(longs(279, counts));
    return tiff_file(entries, full + last);
}

std::string tiff_declaring(std::uint16_t tag, std::uint32_t count) {
    std::vector<TiffEntry> entries = tiff_header_entries(64, 64, 1, 8, 1, 64);
    entries.push_back(longs(273, {8}));
    entries.push_back(longs(279, {64 * 64}));
    // Removes the sound entry for this tag, if there is one, so that the declared one stands
    // alone.
    std::erase_if(entries, [&](const TiffEntry &e) { return e.tag == tag; });
    // A value of more than four bytes: its offset, written where the value would stand.
    TiffEntry declared{tag, std::uint16_t(tag == 34675 ? 7 : 4), count, {}};
    // An offset of 1 GiB, far past this file's end. Being four bytes, it is written inside the
    // entry. A reader takes it as an offset only if the declared size exceeds four bytes, so
    // `count` must be at least 2, or 5 for tag 34675.
    le32(declared.value, 0x40000000);
    entries.push_back(declared);
    return tiff_file(entries, std::string(64 * 64, '\x80'));
}

std::string pdf_with_jpeg(const std::string &jpeg, int width, int height, bool text) {
    // Position decides the object number: the first entry is object 1. The references rely on this
    // order, with the content stream pushed fourth and the image fifth.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /XObject << /Im0 5 0 R >> /Font << /F1 << /Type /Font /Subtype /Type1 "
        "/BaseFont /Helvetica >> >> >> >>",
    };
    // PDF draws an image in a unit square, so the matrix before Do gives its size and place: the
    // full page, or 100 x 100 points at 400, 600.
    const std::string content = text ? "BT /F1 24 Tf 72 720 Td (Invoice) Tj ET "
                                       "q 100 0 0 100 400 600 cm /Im0 Do Q"
                                     : "q 595 0 0 842 0 0 cm /Im0 Do Q";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
    // The JPEG goes in unchanged because DCTDecode is its filter. `width` and `height` are written
    // as passed, not read from the JPEG.
    objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                      " /Height " + std::to_string(height) +
                      " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                      std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream");
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before appending, so it is the offset of the object's first byte, 9 for object 1,
        // right after the header line.
        at.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The table counts one more than the objects, for entry 0, the head of the free list.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t a : at) {
        std::string n = std::to_string(a);
        // Entries must be exactly 20 bytes, hence the ten padded digits and the space before the
        // newline: offset 9 becomes 0000000009.
        out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

} // namespace hostile_pictures

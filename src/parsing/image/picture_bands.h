#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Pictures whose samples MuPDF would hold whole (a PNG's inflated rows, a TIFF's strips, at two
// bytes a sample when they are deep) decoded a band of rows at a time: the band's rows are
// decoded here, made 8-bit, and handed to MuPDF as a small picture of their own, so that every
// colour rule (palettes, transparency, ICC profiles, CMYK, photometric interpretations) stays
// MuPDF's while no more than a band of samples is ever held.
namespace invoice_parser::image {

// Where a band stands in the picture: its pixel (i, j) is the picture's
// (x0 + i * x_step, y0 + j * y_step); an interlaced PNG's passes are bands with steps.
struct BandPlace {
    int x0 = 0, y0 = 0, x_step = 1, y_step = 1;
};
// Takes each band's pixmap (MuPDF's, as its loader gives it: alpha premultiplied), which it
// must not keep.
using BandSink = std::function<void(fz_context *ctx, fz_pixmap *band, BandPlace place)>;

// Shared by the PNG and TIFF readers.
namespace band_detail {
extern thread_local std::size_t largest_band;
struct PixmapDrop {
    fz_context *ctx;
    void operator()(fz_pixmap *p) const { fz_drop_pixmap(ctx, p); }
};
using PixmapPtr = std::unique_ptr<fz_pixmap, PixmapDrop>;
// Throws PictureRefused when decoding on this thread has been asked to stop.
void check_cancel();
[[noreturn]] void refuse_decoding(const std::string &why);
// A band's small picture (PNG, or TIFF when `tiff`) decoded by MuPDF, whole and at its size.
PixmapPtr decode_band(fz_context *ctx, const std::string &picture, bool tiff);
} // namespace band_detail

// A band holds at most about this many bytes of 8-bit samples (one row at least).
inline constexpr std::size_t BAND_BYTES = std::size_t{8} << 20;

// Decodes a PNG in bands; false when the bytes are no PNG this reader takes (MuPDF then decodes
// them whole, or refuses them). Throws PictureRefused when decoding fails or is cancelled.
bool png_in_bands(fz_context *ctx, std::string_view bytes, const BandSink &sink);

// The largest pixmap MuPDF decoded for one band of the last PNG or TIFF decoded on this thread,
// in bytes: what a band held at most, where the picture whole would hold its size.
std::size_t largest_band_bytes();

// Why a TIFF's first directory is refused before any decoder reads it (values out of the file,
// strip or tile counts that do not fit the picture, samples no reader takes); empty when sound.
std::string tiff_directory_refusal(std::string_view bytes);

// Decodes a TIFF's first image in bands; false when the bytes are no TIFF this reader takes.
// Throws PictureRefused when decoding fails, is cancelled, or a band would exceed the bound.
bool tiff_in_bands(fz_context *ctx, std::string_view bytes, const BandSink &sink);

} // namespace invoice_parser::image

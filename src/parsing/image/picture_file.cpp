#include "image/picture_file.h"

#include "image/picture_bands.h"
#include "image/qr_decode.h"
#include "path_rules.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>

namespace invoice_parser::image {

namespace {

void quiet(void *, const char *) {}

thread_local const std::atomic<bool> *current_cancel = nullptr;
std::atomic<std::size_t> input_pieces{0};

// Coded data handed to a decoder a piece at a time, so that a cancel reaches a decoding that
// is under way: a progressive JPEG reads all its scans before it gives a row.
constexpr std::size_t INPUT_PIECE = 512;

struct CancellableInput {
    const unsigned char *data;
    std::size_t size;
    std::size_t at;
};

int next_piece(fz_context *ctx, fz_stream *stm, std::size_t) {
    auto *in = static_cast<CancellableInput *>(stm->state);
    if (picture_cancel_requested())
        fz_throw(ctx, FZ_ERROR_GENERIC, "cancelled");
    if (in->at >= in->size)
        return EOF;
    input_pieces.fetch_add(1, std::memory_order_relaxed);
    const std::size_t n = std::min(INPUT_PIECE, in->size - in->at);
    stm->rp = const_cast<unsigned char *>(in->data + in->at);
    stm->wp = stm->rp + n;
    in->at += n;
    stm->pos += static_cast<std::int64_t>(n);
    return *stm->rp++;
}

void keep_input(fz_context *, void *) {}

bool is_jpeg(fz_context *ctx, fz_image *image) {
    const fz_compressed_buffer *compressed = fz_compressed_image_buffer(ctx, image);
    return compressed != nullptr && compressed->buffer != nullptr &&
           compressed->params.type == FZ_IMAGE_JPEG;
}

std::size_t scans_of(fz_context *ctx, fz_image *image) {
    if (!is_jpeg(ctx, image))
        return 0;
    const fz_buffer *b = fz_compressed_image_buffer(ctx, image)->buffer;
    return jpeg_scan_count(b->data, b->len);
}

// The JPEG decoded as MuPDF decodes it for a drawing `w` x `h` (subsampled by powers of two
// while decoded), its coded data read through a cancellable stream.
fz_pixmap *decode_jpeg(fz_context *ctx, fz_image *image, int w, int h) {
    fz_compressed_buffer *compressed = fz_compressed_image_buffer(ctx, image);
    unsigned char *data = compressed->buffer->data;
    const std::size_t size = compressed->buffer->len;
    // A frame that leaves its height to a later marker gets the height read from the header,
    // as MuPDF sets it before decoding.
    for (unsigned char *d = data + 2; size > 9 && d < data + size - 9 && d[0] == 0xFF;
         d += (d[2] << 8 | d[3]) + 2) {
        if (d[1] < 0xC0 || (0xC3 < d[1] && d[1] < 0xC9) || 0xCB < d[1])
            continue;
        if ((d[5] == 0 && d[6] == 0) || ((d[5] << 8) | d[6]) > image->h) {
            d[5] = static_cast<unsigned char>((image->h >> 8) & 0xFF);
            d[6] = static_cast<unsigned char>(image->h & 0xFF);
        }
    }
    int l2factor = 0;
    while (image->w >> (l2factor + 1) >= w + 2 && image->h >> (l2factor + 1) >= h + 2 &&
           l2factor < 6)
        ++l2factor;
    CancellableInput input{data, size, 0};
    fz_stream *tail = fz_new_stream(ctx, &input, next_piece, keep_input);
    fz_stream *head = nullptr;
    fz_pixmap *tile = nullptr;
    fz_var(head);
    fz_var(tile);
    fz_try(ctx) {
        int native = l2factor;
        head = fz_open_image_decomp_stream(ctx, tail, &compressed->params, &l2factor);
        native -= l2factor;
        // The rest of the subsampling is done on the decoded rows as they come.
        tile =
            fz_decomp_image_from_stream(ctx, head, reinterpret_cast<fz_compressed_image *>(image),
                                        nullptr, 0, native, &l2factor);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, head);
        fz_drop_stream(ctx, tail);
    }
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, tile);
        fz_rethrow(ctx);
    }
    return tile;
}

struct ContextDeleter {
    void operator()(fz_context *ctx) const { fz_drop_context(ctx); }
};
struct PixmapDeleter {
    fz_context *ctx;
    void operator()(fz_pixmap *p) const { fz_drop_pixmap(ctx, p); }
};

// Decoded samples, `n` bytes a pixel, rows top to bottom.
struct Samples {
    int width = 0;
    int height = 0;
    int n = 1;
    std::vector<std::uint8_t> bytes;
};

// The samples set the way the picture is meant to be seen: a phone stores its photo as the
// sensor took it and names in the picture's Exif data the turn (and, for some front cameras,
// the mirroring) that shows it. `orientation` is MuPDF's: 1 to 4 turn it 0, 90, 180 and 270
// degrees anticlockwise, 5 to 8 mirror it left to right first.
Samples oriented(Samples in, int orientation) {
    if (orientation < 2 || orientation > 8)
        return in;
    const bool mirror = orientation >= 5;
    const int clockwise = (4 - (orientation - 1) % 4) % 4;
    const int w = in.width, h = in.height, n = in.n;
    Samples out{clockwise % 2 != 0 ? h : w, clockwise % 2 != 0 ? w : h, n, {}};
    out.bytes.resize(in.bytes.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int mx = mirror ? w - 1 - x : x;
            int nx = mx, ny = y;
            if (clockwise == 1) { // the left column becomes the top row
                nx = h - 1 - y;
                ny = mx;
            } else if (clockwise == 2) {
                nx = w - 1 - mx;
                ny = h - 1 - y;
            } else if (clockwise == 3) {
                nx = y;
                ny = w - 1 - mx;
            }
            std::copy_n(in.bytes.begin() + (static_cast<std::ptrdiff_t>(y) * w + x) * n, n,
                        out.bytes.begin() + (static_cast<std::ptrdiff_t>(ny) * out.width + nx) * n);
        }
    return out;
}

// Shrunk by whole-pixel averaging as `downscaled` shrinks a grey picture, so that a picture
// decoded in colour has the size of the same picture decoded in grey.
Samples shrunk(Samples in, int max_side) {
    const int longer = std::max(in.width, in.height);
    if (max_side <= 0 || longer <= max_side)
        return in;
    Samples out{0, 0, in.n, {}};
    out.bytes =
        box_averaged(in.bytes.data(), in.width, in.height, in.n, max_side, out.width, out.height);
    return out;
}

// A decoded pixmap's pixels into `out` (grey or RGB, `out.n` bytes a pixel) at the place given:
// MuPDF converts the colours, transparency is kept through the conversion and laid over white
// paper after.
void put_pixels(fz_context *ctx, fz_pixmap *pix, BandPlace place, Samples &out) {
    const bool alpha = fz_pixmap_alpha(ctx, pix) != 0;
    fz_pixmap *converted = nullptr;
    fz_var(converted);
    bool failed = false;
    fz_try(ctx) {
        converted =
            fz_convert_pixmap(ctx, pix, out.n == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx),
                              nullptr, nullptr, fz_default_color_params, alpha ? 1 : 0);
    }
    fz_catch(ctx) {
        failed = true;
    }
    if (failed)
        throw PictureRefused(std::string("无法解码图像: ") + fz_caught_message(ctx));
    const int w = fz_pixmap_width(ctx, converted), h = fz_pixmap_height(ctx, converted);
    const unsigned char *samples = fz_pixmap_samples(ctx, converted);
    const auto stride = static_cast<std::size_t>(fz_pixmap_stride(ctx, converted));
    const int n = fz_pixmap_components(ctx, converted);
    const int n_out = out.n;
    for (int y = 0; y < h; ++y) {
        const std::int64_t oy = place.y0 + std::int64_t{y} * place.y_step;
        if (oy >= out.height)
            break;
        const unsigned char *row = samples + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < w; ++x) {
            const std::int64_t ox = place.x0 + std::int64_t{x} * place.x_step;
            if (ox >= out.width)
                break;
            const unsigned char *p = row + static_cast<std::ptrdiff_t>(x) * n;
            std::uint8_t *o =
                out.bytes.data() +
                (static_cast<std::size_t>(oy) * out.width + static_cast<std::size_t>(ox)) * n_out;
            // Samples with alpha are premultiplied: over white, value + (255 - alpha).
            for (int c = 0; c < n_out; ++c)
                o[c] =
                    alpha ? static_cast<std::uint8_t>(std::min(255, p[c] + 255 - p[n_out])) : p[c];
        }
    }
    fz_drop_pixmap(ctx, converted);
}

enum class Kind { Other, Jpeg, Png, Tiff };

Kind kind_of(std::string_view b) {
    if (b.substr(0, 2) == "\xff\xd8")
        return Kind::Jpeg;
    if (b.substr(0, 8) == "\x89PNG\r\n\x1a\n")
        return Kind::Png;
    if (b.substr(0, 4) == std::string_view("II*\0", 4) ||
        b.substr(0, 4) == std::string_view("MM\0*", 4))
        return Kind::Tiff;
    return Kind::Other;
}

// The picture in grey (n = 1) or RGB (n = 3), at most about twice `side` on its longer side for
// a JPEG (subsampled while decoded), whole for the others (decoded in bands), as stored: its
// Exif orientation is given back for the caller to apply once it is shrunk.
Samples decode_samples(std::string_view bytes, int side, int n_out, int &orientation) {
    const std::unique_ptr<fz_context, ContextDeleter> owner(
        fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT));
    fz_context *ctx = owner.get();
    if (ctx == nullptr)
        throw std::runtime_error("cannot create a MuPDF context");
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    fz_var(side);
    // A TIFF's directory is read here first: MuPDF's header reader allocates what it declares.
    if (kind_of(bytes) == Kind::Tiff)
        if (std::string why = tiff_directory_refusal(bytes); !why.empty())
            throw PictureRefused(why);

    fz_buffer *buffer = nullptr;
    fz_image *image = nullptr;
    fz_pixmap *pix = nullptr;
    std::string refusal;
    Samples out;
    bool in_bands = false;
    orientation = 0;
    fz_var(buffer);
    fz_var(image);
    fz_var(pix);
    fz_var(orientation);
    fz_var(in_bands);
    fz_try(ctx) {
        buffer = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
        // Reads the header only: the size is known before any pixel is.
        image = fz_new_image_from_buffer(ctx, buffer);
        const auto declared = static_cast<std::size_t>(std::max(image->w, 0)) *
                              static_cast<std::size_t>(std::max(image->h, 0));
        if (image->w <= 0 || image->h <= 0) {
            refusal = "图像没有尺寸";
        } else if (declared > MAX_DECLARED_PIXELS) {
            refusal = "图像过大: " + std::to_string(image->w) + " x " + std::to_string(image->h) +
                      " 像素，超过 " + std::to_string(MAX_DECLARED_PIXELS >> 20) +
                      " 百万像素的上限";
        } else if (const std::size_t scans = scans_of(ctx, image); scans > MAX_JPEG_SCANS) {
            refusal = "JPEG 扫描过多: " + std::to_string(scans) + " 次，超过 " +
                      std::to_string(MAX_JPEG_SCANS) + " 次的上限";
        } else if (kind_of(bytes) == Kind::Png || kind_of(bytes) == Kind::Tiff) {
            orientation = fz_image_orientation(ctx, image);
            out.width = image->w;
            out.height = image->h;
            in_bands = true;
        } else {
            orientation = fz_image_orientation(ctx, image);
            const int longer = std::max(image->w, image->h);
            const double f = longer > side ? static_cast<double>(side) / longer : 1.0;
            int w = std::max(1, static_cast<int>(image->w * f));
            int h = std::max(1, static_cast<int>(image->h * f));
            // The transform the picture is drawn with: MuPDF subsamples by powers of two down
            // to it while decoding.
            if (is_jpeg(ctx, image)) {
                pix = decode_jpeg(ctx, image, w, h);
                // MuPDF's JPEG reader takes a failed read for the end of the data and decodes
                // what it had: a cancel is seen here.
                if (picture_cancel_requested())
                    fz_throw(ctx, FZ_ERROR_GENERIC, "cancelled");
            } else {
                fz_matrix ctm = fz_scale(static_cast<float>(w), static_cast<float>(h));
                pix = fz_get_pixmap_from_image(ctx, image, nullptr, &ctm, &w, &h);
            }
        }
    }
    fz_always(ctx) {
        fz_drop_image(ctx, image);
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, pix);
        if (picture_cancel_requested())
            throw PictureRefused("图像解码已取消");
        throw PictureRefused(std::string("无法解码图像: ") + fz_caught_message(ctx));
    }
    if (!refusal.empty())
        throw PictureRefused(refusal);
    const std::unique_ptr<fz_pixmap, PixmapDeleter> decoded(pix, PixmapDeleter{ctx});
    out.n = n_out;
    if (decoded) {
        out.width = fz_pixmap_width(ctx, pix);
        out.height = fz_pixmap_height(ctx, pix);
    }
    out.bytes.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) *
                         static_cast<std::size_t>(n_out),
                     255);
    if (decoded) {
        put_pixels(ctx, pix, BandPlace{}, out);
        return out;
    }
    const BandSink sink = [&out](fz_context *c, fz_pixmap *band, BandPlace place) {
        put_pixels(c, band, place, out);
    };
    const bool taken = kind_of(bytes) == Kind::Png ? png_in_bands(ctx, bytes, sink)
                                                   : tiff_in_bands(ctx, bytes, sink);
    if (!taken)
        throw PictureRefused("无法解码图像: 格式不受支持");
    return out;
}

} // namespace

std::size_t jpeg_scan_count(const unsigned char *p, std::size_t n) {
    if (n < 2 || p[0] != 0xFF || p[1] != 0xD8)
        return 0;
    const auto is_marker = [&](std::size_t i) {
        // Not a stuffed zero, a restart within coded data, or a fill byte.
        return p[i] == 0xFF && p[i + 1] != 0x00 && p[i + 1] != 0xFF &&
               !(p[i + 1] >= 0xD0 && p[i + 1] <= 0xD7);
    };
    std::size_t scans = 0;
    std::size_t i = 2;
    while (i + 1 < n) {
        if (!is_marker(i)) { // bytes between segments, skipped as the decoder skips them
            ++i;
            continue;
        }
        const unsigned marker = p[i + 1];
        if (marker == 0xD9) // end of image
            break;
        if (marker == 0x01 || i + 3 >= n) {
            i += 2;
            continue;
        }
        i += 2 + (static_cast<std::size_t>(p[i + 2]) << 8 | p[i + 3]);
        if (marker == 0xDA) {
            ++scans;
            while (i + 1 < n && !is_marker(i))
                ++i;
        }
    }
    return scans;
}

PictureCancelScope::PictureCancelScope(const std::atomic<bool> &cancel)
    : previous_(current_cancel) {
    current_cancel = &cancel;
}

PictureCancelScope::~PictureCancelScope() {
    current_cancel = previous_;
}

bool picture_cancel_requested() {
    return current_cancel != nullptr && current_cancel->load(std::memory_order_relaxed);
}

std::size_t picture_input_pieces() {
    return input_pieces.load(std::memory_order_relaxed);
}

GrayImage decode_picture(std::string_view bytes, int max_side) {
    const int side = std::clamp(max_side, 1, MAX_PICTURE_SIDE);
    int orientation = 0;
    Samples decoded = decode_samples(bytes, side, 1, orientation);
    Samples s = oriented(shrunk(std::move(decoded), side), orientation);
    return GrayImage{s.width, s.height, std::move(s.bytes)};
}

ColourImage decode_colour_picture(std::string_view bytes, int max_side) {
    const int side = std::clamp(max_side, 1, MAX_PICTURE_SIDE);
    int orientation = 0;
    Samples decoded = decode_samples(bytes, side, 3, orientation);
    Samples s = oriented(shrunk(std::move(decoded), side), orientation);
    return ColourImage{s.width, s.height, std::move(s.bytes)};
}

namespace {

std::string read_picture_bytes(const std::string &path) {
    if (is_special_file(path))
        throw PictureRefused("无法读取图像: 不是普通文件");
    // The size first, so that a huge file is never read; the bound below holds a file that
    // grows meanwhile.
    const auto too_large = [] {
        return PictureRefused("图像文件过大: 超过 " + std::to_string(MAX_PICTURE_FILE_BYTES >> 20) +
                              " MB");
    };
    if (is_larger_than(path, MAX_PICTURE_FILE_BYTES))
        throw too_large();
    std::ifstream in(to_fs_path(path), std::ios::binary);
    if (!in)
        throw PictureRefused("无法打开图像文件");
    std::string bytes;
    std::array<char, 64 * 1024> chunk;
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > MAX_PICTURE_FILE_BYTES)
            throw too_large();
    }
    if (in.bad())
        throw PictureRefused("读取图像文件出错");
    return bytes;
}

} // namespace

GrayImage read_picture_file(const std::string &path, int max_side) {
    return decode_picture(read_picture_bytes(path), max_side);
}

ColourImage read_colour_picture_file(const std::string &path, int max_side) {
    return decode_colour_picture(read_picture_bytes(path), max_side);
}

} // namespace invoice_parser::image

/*
 * Turns encoded image bytes into premultiplied ARGB32 Images: decode_image picks a decoder from
 * the leading magic bytes, and each decoder reads only the header first. Each decoder then refuses
 * sizes over the DecodeLimits and reserves the bytes it will allocate from the optional shared
 * DecodeBudget before allocating them. The Reservation lives in a local of the decoder, so the
 * budget counts it only until that decoder returns, whether it succeeds or fails. JPEG decoding
 * runs inside a C-style function that libjpeg leaves by longjmp on any error. DecodeBudget blocks
 * reserving threads on a condition variable until enough bytes are given back.
 */
#include "platform/ui/image_codec.h"

#include <fmt/format.h>
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace kivo_ui {

namespace {

// Zero sizes fail first. The pixel product is tested only after both sides passed, so it cannot
// overflow. With the default limits of 16384 and 64,000,000, an image of 10000 x 10000 passes the
// side test but fails on its 100,000,000 pixels.
kivo::Status check_limits(uint64_t w, uint64_t h, const DecodeLimits& limits) {
    if (w == 0 || h == 0) return kivo::fail("image has no pixels");
    if (w > limits.max_side || h > limits.max_side || w * h > limits.max_pixels)
        return kivo::fail(fmt::format("image too large ({}x{})", w, h));
    return {};
}

// Reserves what a decode is about to allocate from the shared budget, if any.
kivo::Result<DecodeBudget::Reservation> reserve(const DecodeLimits& limits, uint64_t bytes) {
    // Without a budget an empty Reservation is returned, and its destructor gives nothing back.
    if (!limits.budget) return DecodeBudget::Reservation{};
    return limits.budget->reserve(bytes);
}

// Puts alpha in the top byte, then red, green and blue, which is the word layout every decoder
// here produces.
uint32_t pack(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// ---- PNG ----------------------------------------------------------------

kivo::Result<Image> decode_png(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
    // The simplified libpng API needs a zeroed png_image with its version set before the header
    // can be read.
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return kivo::fail(std::string("broken PNG: ") + png.message);
    // Only the header has been read at this point, so an oversized image is refused before any
    // pixels exist. The struct must still be freed because begin_read allocated state in it.
    if (auto ok = check_limits(png.width, png.height, limits); !ok) {
        png_image_free(&png);
        return kivo::fail(ok.error().message);
    }
    png.format = PNG_FORMAT_BGRA;  // memory order B, G, R, A: an ARGB32 word
    // Four bytes per pixel are reserved: 1000 x 700 reserves 2,800,000 bytes, held by held until
    // this function returns.
    auto held = reserve(limits, uint64_t(png.width) * png.height * 4);
    if (!held) {
        png_image_free(&png);
        return kivo::fail(held.error().message);
    }
    Image img;
    img.width = int(png.width);
    img.height = int(png.height);
    img.pixels.resize(size_t(png.width) * png.height);
    // A row stride of 0 lets libpng use tightly packed rows, which matches Image's rows without
    // padding.
    if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr)) {
        std::string why = png.message;
        png_image_free(&png);
        return kivo::fail("broken PNG: " + why);
    }
    // This 8-bit BGRA output carries straight alpha, which premultiply converts for the canvas.
    premultiply(img.pixels);
    return img;
}

// ---- JPEG ---------------------------------------------------------------

struct JpegError {
    // mgr must stay the first member: libjpeg only knows cinfo->err, and the handlers cast that
    // pointer back to JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    // The jump lands at the setjmp in decode_jpeg_into with a value of 1.
    std::longjmp(err->jump, 1);
}

// Warnings and trace messages are dropped instead of printed.
void jpeg_on_message(j_common_ptr, int) {}

struct JpegProgress {
    // mgr must stay first for the same cast as in JpegError.
    jpeg_progress_mgr mgr;
    int max_scans;
};

// Called as the decoder goes; stops a progressive image past its scan limit.
void jpeg_on_progress(j_common_ptr cinfo) {
    auto* progress = reinterpret_cast<JpegProgress*>(cinfo->progress);
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    // input_scan_number counts the scans begun so far. With max_scans at 100, the 101st scan
    // aborts the decode through the same jump as an error.
    if (d->input_scan_number <= progress->max_scans) return;
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", progress->max_scans);
    std::longjmp(err->jump, 1);
}

// What the caller reserves from the budget: `bytes` before they are
// allocated; false when they cannot be had (the reason in `error`).
struct JpegReserve {
    // A plain function pointer plus context, so the reserving C++ code stays outside the frame
    // that longjmp may unwind.
    bool (*reserve)(void* context, uint64_t bytes, char* error, size_t error_size);
    void* context;
};

// Kept free of automatic C++ objects so that the error jump skips no
// destructors; `out` and `error` belong to the caller.
bool decode_jpeg_into(const uint8_t* data, size_t size, const DecodeLimits& limits, const JpegReserve& budget,
                      Image& out, char* error, size_t error_size) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    JpegProgress progress;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_on_error;
    err.mgr.emit_message = jpeg_on_message;
    err.message[0] = 0;
    // setjmp returns nonzero only when a handler jumps back: a corrupt stream, a read past the
    // data, or too many scans. The message is copied out before libjpeg's memory is released.
    if (setjmp(err.jump)) {
        std::snprintf(error, error_size, "broken JPEG: %s", err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    progress.mgr.progress_monitor = jpeg_on_progress;
    progress.max_scans = limits.max_jpeg_scans;
    cinfo.progress = &progress.mgr;
    // libjpeg reads straight from the caller's bytes. The size is narrowed to unsigned long as
    // jpeg_mem_src takes it.
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    // A broken or truncated header ends in the error jump instead of returning.
    jpeg_read_header(&cinfo, TRUE);
    uint64_t w = cinfo.image_width, h = cinfo.image_height;
    // These are the same tests as check_limits, written with plain integers so that no C++ object
    // lives in this frame.
    if (w == 0 || h == 0 || w > limits.max_side || h > limits.max_side || w * h > limits.max_pixels) {
        std::snprintf(error, error_size, "image too large (%llux%llu)", (unsigned long long)w,
                      (unsigned long long)h);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Decoded at 1/8, 1/4 or 1/2 where that still covers the size shown.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    // Tries 1/8, then 1/4, then 1/2, and keeps the first scale that still covers the shown size,
    // rounding up the way libjpeg does. For 4000 x 3000 shown at 400 x 300, 1/8 gives 500 x 375
    // and is taken. Shown at 600 x 300, it gives 1/4 (1000 x 750). If no step covers the shown
    // size, the full size stays.
    if (limits.shown_width > 0 || limits.shown_height > 0)
        for (unsigned denom = 8; denom > 1; denom /= 2)
            if ((w + denom - 1) / denom >= limits.shown_width &&
                (h + denom - 1) / denom >= limits.shown_height) {
                cinfo.scale_denom = denom;
                break;
            }
    // This libjpeg-turbo extended colour space writes B, G, R and an alpha byte of 0xFF, so each
    // pixel lands as an opaque ARGB32 word.
    cinfo.out_color_space = JCS_EXT_BGRA;
    // Fixes output_width and output_height for the chosen scale, which the reservation below is
    // sized from.
    jpeg_calc_output_dimensions(&cinfo);
    // The output, and for a progressive image the coefficients of the whole
    // image at full size, which it keeps between scans.
    uint64_t need = uint64_t(cinfo.output_width) * cinfo.output_height * 4;
    // Each 8 x 8 block holds DCTSIZE2 coefficients of sizeof(JCOEF) bytes each. A 4000 x 3000
    // component has 500 x 375 blocks, which adds 24,000,000 bytes per component.
    if (jpeg_has_multiple_scans(&cinfo))
        for (int c = 0; c < cinfo.num_components; ++c)
            need += uint64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks *
                    DCTSIZE2 * sizeof(JCOEF);
    // On success the callback keeps the Reservation in the caller's frame. On failure it has
    // already written the reason into error.
    if (!budget.reserve(budget.context, need, error, error_size)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Its own allocations beyond that (tables, buffers) stay small.
    cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(need + (64u << 20), 1u << 30));
    jpeg_start_decompress(&cinfo);
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    // Rows are decoded one at a time straight into their place in the Image, since a row of
    // output_width pixels at 4 bytes each matches Image's packed rows.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            reinterpret_cast<JSAMPROW>(out.pixels.data() + size_t(cinfo.output_scanline) * size_t(out.width));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

kivo::Result<Image> decode_jpeg(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
    Image img;
    // The extra 32 bytes leave room for the "broken JPEG: " prefix in front of a full libjpeg
    // message.
    char error[JMSG_LENGTH_MAX + 32] = {0};
    // Held lives in this frame, which may hold C++ objects, so the reservation is released when
    // decode_jpeg returns on either path.
    struct Held {
        const DecodeLimits* limits;
        DecodeBudget::Reservation reservation;
    } held{&limits, {}};
    // The lambda captures nothing, so it converts to the plain function pointer JpegReserve
    // expects.
    JpegReserve budget{[](void* context, uint64_t need, char* why, size_t why_size) {
                           auto* h = static_cast<Held*>(context);
                           auto r = reserve(*h->limits, need);
                           if (!r) {
                               std::snprintf(why, why_size, "%s", r.error().message.c_str());
                               return false;
                           }
                           h->reservation = std::move(r).value();
                           return true;
                       },
                       &held};
    if (!decode_jpeg_into(bytes.data(), bytes.size(), limits, budget, img, error, sizeof error))
        return kivo::fail(error);
    return img;  // JPEG has no alpha: already opaque and premultiplied
}

// ---- WebP ---------------------------------------------------------------

// The smallest size of at most w x h that covers the size shown, keeping
// the aspect ratio; w x h itself when nothing is shown or it is larger.
std::pair<int, int> covering_size(int w, int h, const DecodeLimits& limits) {
    // The scale is the larger of the two shown-to-image ratios, so both shown sides are covered.
    // 2000 x 1000 shown at 500 x 200 gives 0.25 and 500 x 250. A scale of 1 or more keeps the own
    // size, so nothing is enlarged.
    if (limits.shown_width == 0 && limits.shown_height == 0) return {w, h};
    double scale = std::max(double(limits.shown_width) / w, double(limits.shown_height) / h);
    if (scale >= 1) return {w, h};
    return {std::max(1, int(std::ceil(w * scale))), std::max(1, int(std::ceil(h * scale)))};
}

kivo::Result<Image> decode_webp(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
    WebPBitstreamFeatures features;
    // Only the bitstream header is parsed here: size and whether the file is animated.
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return kivo::fail("broken WebP");
    if (auto ok = check_limits(uint64_t(features.width), uint64_t(features.height), limits); !ok)
        return kivo::fail(ok.error().message);
    Image img;
    if (!features.has_animation) {
        // Scaled while decoding: only the shown size is ever allocated.
        auto [w, h] = covering_size(features.width, features.height, limits);
        // Only the possibly scaled output is reserved, since libwebp writes into the Image's own
        // buffer.
        auto held = reserve(limits, uint64_t(w) * uint64_t(h) * 4);
        if (!held) return kivo::fail(held.error().message);
        img.width = w;
        img.height = h;
        img.pixels.resize(size_t(w) * size_t(h));
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return kivo::fail("broken WebP");
        config.options.use_threads = 0;
        // Scaling is requested only when the size changed.
        if (w != features.width || h != features.height) {
            config.options.use_scaling = 1;
            config.options.scaled_width = w;
            config.options.scaled_height = h;
        }
        config.output.colorspace = MODE_BGRA;
        // With external memory libwebp decodes into img.pixels, and WebPFreeDecBuffer below
        // releases only what the library allocated itself.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(img.pixels.data());
        config.output.u.RGBA.stride = img.stride();
        config.output.u.RGBA.size = img.bytes();
        bool ok = WebPDecode(bytes.data(), bytes.size(), &config) == VP8_STATUS_OK;
        WebPFreeDecBuffer(&config.output);
        if (!ok) return kivo::fail("broken WebP");
        // MODE_BGRA gives straight alpha, unlike the animated path below.
        premultiply(img.pixels);
        return img;
    }
    // The animation decoder keeps a canvas of its own beside ours.
    auto held = reserve(limits, uint64_t(features.width) * uint64_t(features.height) * 8);
    if (!held) return kivo::fail(held.error().message);
    img.width = features.width;
    img.height = features.height;
    img.pixels.resize(size_t(img.width) * size_t(img.height));
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return kivo::fail("broken WebP");
    options.color_mode = MODE_bgrA;  // premultiplied
    options.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
    if (!dec) return kivo::fail("broken animated WebP");
    WebPAnimInfo info;
    uint8_t* frame = nullptr;
    int timestamp = 0;
    // The canvas must match the size taken from the features, so that copying img.bytes() from the
    // frame stays inside it. GetNext yields the first frame composed onto the full canvas.
    bool ok = WebPAnimDecoderGetInfo(dec, &info) && int(info.canvas_width) == img.width &&
              int(info.canvas_height) == img.height && WebPAnimDecoderGetNext(dec, &frame, &timestamp);
    // The frame belongs to the decoder and is freed with it, so it is copied out first.
    if (ok) std::memcpy(img.pixels.data(), frame, img.bytes());
    WebPAnimDecoderDelete(dec);
    if (!ok) return kivo::fail("broken animated WebP");
    return img;
}

// ---- GIF ----------------------------------------------------------------

struct GifSource {
    std::span<const uint8_t> bytes;
    // Read position in bytes. gif_read never moves it past the end of the data.
    size_t pos = 0;
};

int gif_read(GifFileType* gif, GifByteType* buf, int n) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    // A negative request reads nothing. Near the end of the data fewer bytes than asked are
    // returned.
    size_t take = std::min(size_t(std::max(n, 0)), src->bytes.size() - src->pos);
    std::memcpy(buf, src->bytes.data() + src->pos, take);
    src->pos += take;
    return int(take);
}

kivo::Result<Image> decode_gif_first_frame(GifFileType* gif, const DecodeLimits& limits) {
    // The logical screen size is checked before any record is read.
    if (auto ok =
            check_limits(uint64_t(std::max(0, gif->SWidth)), uint64_t(std::max(0, gif->SHeight)), limits);
        !ok)
        return kivo::fail(ok.error().message);
    // The transparent index comes from the last graphics control extension before the image; -1
    // matches no index.
    int transparent = -1;
    // Records are walked until the first image descriptor. Only that image is decoded, and
    // reaching the terminator first is a failure.
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return kivo::fail("broken GIF");
        if (type == TERMINATE_RECORD_TYPE) return kivo::fail("GIF has no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return kivo::fail("broken GIF");
            // ext[0] is the block length. A graphics control block needs at least 4 bytes.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            // The remaining sub-blocks must be consumed before the next record type can be read.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return kivo::fail("broken GIF");
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return kivo::fail("broken GIF");
        const GifImageDesc& d = gif->Image;
        // The frame's own size is checked too, since it sets the length of the index line.
        if (auto ok = check_limits(uint64_t(std::max(0, d.Width)), uint64_t(std::max(0, d.Height)), limits);
            !ok)
            return kivo::fail(ok.error().message);
        // A local colour table takes precedence over the global one.
        ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || !map->Colors) return kivo::fail("GIF has no colour table");
        // The reservation covers the screen-sized canvas plus one line of indices. A 100 x 100
        // screen with a 50-wide frame reserves 40,050 bytes.
        auto held = reserve(limits, uint64_t(gif->SWidth) * uint64_t(gif->SHeight) * 4 + uint64_t(d.Width));
        if (!held) return kivo::fail(held.error().message);
        Image img;
        img.width = gif->SWidth;
        img.height = gif->SHeight;
        // Zero is transparent black, and it stays wherever the frame does not cover the screen or
        // a pixel is transparent.
        img.pixels.assign(size_t(img.width) * size_t(img.height), 0);
        std::vector<GifPixelType> line(size_t(d.Width));
        // Rows and columns are clipped to the screen. Indices past the table's count are skipped
        // like transparent ones.
        auto put_row = [&](int y) {
            int dy = d.Top + y;
            if (dy < 0 || dy >= img.height) return;
            for (int x = 0; x < d.Width; ++x) {
                int dx = d.Left + x;
                int index = line[size_t(x)];
                if (dx < 0 || dx >= img.width || index == transparent || index >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[index];
                // Alpha is always 255 here, so these pixels need no premultiplying.
                img.pixels[size_t(dy) * size_t(img.width) + size_t(dx)] = pack(255, c.Red, c.Green, c.Blue);
            }
        };
        if (d.Interlace) {
            // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4,
            // then 2, 6, then 1, 3, 5, 7, 9.
            const int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = offsets[pass]; y < d.Height; y += steps[pass]) {
                    if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return kivo::fail("broken GIF");
                    put_row(y);
                }
        } else {
            for (int y = 0; y < d.Height; ++y) {
                if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return kivo::fail("broken GIF");
                put_row(y);
            }
        }
        return img;
    }
}

kivo::Result<Image> decode_gif(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
    GifSource src{bytes, 0};
    int error = 0;
    // DGifOpen reads the header through gif_read, so src must outlive gif, which is closed before
    // this frame ends.
    GifFileType* gif = DGifOpen(&src, gif_read, &error);
    if (!gif) return kivo::fail("broken GIF");
    kivo::Result<Image> result = decode_gif_first_frame(gif, limits);
    // The file is closed on both success and failure, after the result has been taken.
    DGifCloseFile(gif, &error);
    return result;
}

// ---- BMP ----------------------------------------------------------------

uint32_t le16(const uint8_t* p) {
    // Both helpers read little-endian values byte by byte, so they do not depend on alignment or
    // host byte order.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}

// Value of the masked bits scaled to 0..255 (masks of 1 to 32 bits).
uint8_t masked(uint32_t v, uint32_t mask) {
    // An empty mask yields 0.
    if (!mask) return 0;
    int shift = __builtin_ctz(mask);
    uint64_t max = uint64_t(mask) >> shift;
    // The field is shifted down and rescaled to 0..255 with rounding, in 64 bits so that a full
    // 32-bit mask cannot overflow. For mask 0x7c00 the shift is 10 and max is 31. A field value of
    // 16 gives (16 x 255 + 15) / 31 = 132, and 31 gives 255.
    return uint8_t(((uint64_t(v & mask) >> shift) * 255 + max / 2) / max);
}

kivo::Result<Image> decode_bmp(std::span<const uint8_t> b, const DecodeLimits& limits) {
    // 26 bytes cover the 14-byte file header plus the 12-byte core header, the smallest header
    // accepted.
    if (b.size() < 26) return kivo::fail("broken BMP: truncated header");
    uint64_t data_offset = le32(&b[10]);
    uint32_t header = le32(&b[14]);
    int64_t width = 0, height = 0;
    uint32_t bpp = 0, compression = 0, palette_count = 0;
    size_t palette_entry = 4;
    // A 12-byte core header has 16-bit sizes and 3-byte palette entries.
    if (header == 12) {
        width = le16(&b[18]);
        height = int16_t(le16(&b[20]));
        bpp = le16(&b[24]);
        palette_entry = 3;
    } else if (header >= 40 && header <= 124) {
        if (b.size() < 54) return kivo::fail("broken BMP: truncated header");
        width = int32_t(le32(&b[18]));
        height = int32_t(le32(&b[22]));
        bpp = le16(&b[28]);
        compression = le32(&b[30]);
        palette_count = le32(&b[46]);
    } else {
        return kivo::fail("broken BMP: unknown header");
    }
    // A negative height means the rows are stored top to bottom.
    bool top_down = height < 0;
    uint64_t w = uint64_t(width < 0 ? 0 : width), h = uint64_t(top_down ? -height : height);
    if (width < 0) return kivo::fail("broken BMP: negative width");
    if (auto ok = check_limits(w, h, limits); !ok) return kivo::fail(ok.error().message);

    // Without bit fields, 32-bit pixels use 8 bits per colour and 16-bit pixels use 5. An alpha
    // mask of 0 defers alpha to the rules in the pixel loop.
    uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
    if (bpp == 16) masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
    if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
        // The masks follow the 40-byte part of the header (inside it for V4/V5).
        size_t at = 54;
        if (b.size() < at + 12) return kivo::fail("broken BMP: truncated masks");
        masks[0] = le32(&b[at]);
        masks[1] = le32(&b[at + 4]);
        masks[2] = le32(&b[at + 8]);
        // An alpha mask is read for the alpha variant or headers of at least 56 bytes, when the
        // data reaches that far.
        masks[3] = (compression == 6 || header >= 56) && b.size() >= at + 16 ? le32(&b[at + 12]) : 0;
        if (bpp != 16 && bpp != 32) return kivo::fail("broken BMP: bit fields need 16 or 32 bits");
    } else if (compression != 0) {
        return kivo::fail("unsupported BMP compression");
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return kivo::fail(fmt::format("unsupported BMP depth {}", bpp));

    std::vector<uint32_t> palette;
    if (bpp <= 8) {
        // A palette count of 0 means 2^bpp entries, so 256 for 8 bits.
        uint64_t count = palette_count ? palette_count : (1u << bpp);
        if (count > 256) return kivo::fail("broken BMP: palette too large");
        // The palette follows the header directly, at 14 plus the header's size.
        size_t at = 14 + header;
        if (at + count * palette_entry > b.size()) return kivo::fail("broken BMP: truncated palette");
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* p = &b[at + i * palette_entry];
            // Palette entries are stored blue, green, red.
            palette.push_back(pack(255, p[2], p[1], p[0]));
        }
    }
    // Rows are padded to 4 bytes. For 24 bits and a width of 5, the 15 bytes of data take 16.
    uint64_t stride = ((w * bpp + 31) / 32) * 4;
    // The test subtracts from the size instead of adding to the offset, so a huge offset cannot
    // wrap around.
    if (data_offset > b.size() || stride * h > b.size() - data_offset)
        return kivo::fail("broken BMP: truncated pixels");

    auto held = reserve(limits, w * h * 4);
    if (!held) return kivo::fail(held.error().message);
    Image img;
    img.width = int(w);
    img.height = int(h);
    img.pixels.resize(size_t(w * h));
    bool any_alpha = false;
    for (uint64_t row = 0; row < h; ++row) {
        const uint8_t* src = &b[size_t(data_offset + row * stride)];
        // Bottom-up files store the image's last row first.
        uint64_t y = top_down ? row : h - 1 - row;
        uint32_t* dst = &img.pixels[size_t(y * w)];
        for (uint64_t x = 0; x < w; ++x) {
            uint32_t px = 0;
            switch (bpp) {
                case 1:
                case 4:
                case 8: {
                    uint64_t bit = x * bpp;
                    // The leftmost pixel is in the high bits. With 4 bits, x = 3 is bit 12, in
                    // byte 1 at shift 0, so the low nibble.
                    uint32_t index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                    // An index past the palette becomes opaque black.
                    px = index < palette.size() ? palette[index] : pack(255, 0, 0, 0);
                    break;
                }
                case 16: {
                    uint32_t v = le16(src + x * 2);
                    px = pack(masks[3] ? masked(v, masks[3]) : 255, masked(v, masks[0]), masked(v, masks[1]),
                              masked(v, masks[2]));
                    break;
                }
                case 24:
                    px = pack(255, src[x * 3 + 2], src[x * 3 + 1], src[x * 3]);
                    break;
                case 32: {
                    uint32_t v = le32(src + x * 4);
                    // Without an alpha mask the top byte is used. Whether it really is alpha is
                    // decided after the loop.
                    uint8_t a = masks[3] ? masked(v, masks[3]) : uint8_t(v >> 24);
                    px = pack(a, masked(v, masks[0]), masked(v, masks[1]), masked(v, masks[2]));
                    break;
                }
            }
            any_alpha = any_alpha || (px >> 24) != 0;
            dst[x] = px;
        }
    }
    // 32-bit files often leave the fourth byte zero: then it is no alpha.
    if (bpp == 32 && !any_alpha)
        for (uint32_t& px : img.pixels) px |= 0xff000000u;
    // Alpha in BMP is straight, so it is premultiplied here.
    premultiply(img.pixels);
    return img;
}

}  // namespace

// The reservation held so far is given back before this one takes over the other's. The self-check
// keeps a reservation from releasing itself.
DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        m_budget = other.m_budget;
        m_bytes = other.m_bytes;
        other.m_budget = nullptr;
    }
    return *this;
}

// Clearing m_budget makes a second release, or the destructor after one, give nothing back.
void DecodeBudget::Reservation::release() {
    if (m_budget) m_budget->give_back(m_bytes);
    m_budget = nullptr;
}

kivo::Result<DecodeBudget::Reservation> DecodeBudget::reserve(uint64_t bytes) {
    // A request larger than the whole budget fails at once, without taking the lock, since waiting
    // could never satisfy it.
    if (bytes > m_total)
        return kivo::fail(
            fmt::format("image needs {} MB to decode, more than decoding may use", bytes >> 20));
    std::unique_lock lock(m_mutex);
    // The predicate is tested again on every wakeup. A request that fits the total but not what is
    // free waits as long as other decodes hold their bytes.
    m_freed.wait(lock, [&] { return m_used + bytes <= m_total; });
    m_used += bytes;
    return Reservation(this, bytes);
}

uint64_t DecodeBudget::in_use() const {
    std::lock_guard lock(m_mutex);
    return m_used;
}

void DecodeBudget::give_back(uint64_t bytes) {
    {
        std::lock_guard lock(m_mutex);
        // Only the count is updated under the lock. Waiters are woken after it is released.
        m_used -= bytes;
    }
    // All waiters are woken because requests of different sizes may now fit.
    m_freed.notify_all();
}

void premultiply(std::vector<uint32_t>& pixels) {
    for (uint32_t& px : pixels) {
        uint32_t a = px >> 24;
        // Opaque pixels are left as they are.
        if (a == 255) continue;
        // Each colour is scaled by alpha / 255 with rounding. With c = 200 and a = 128, (25600 +
        // 127) / 255 gives 100.
        auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
        px = (a << 24) | (mul((px >> 16) & 0xff) << 16) | (mul((px >> 8) & 0xff) << 8) | mul(px & 0xff);
    }
}

ImageFormat sniff_image(std::span<const uint8_t> b) {
    auto starts = [&](const char* magic, size_t n, size_t at = 0) {
        // Each check first makes sure the input is long enough, so short inputs fall through to
        // Unknown.
        return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
    if (starts("\xff\xd8\xff", 3)) return ImageFormat::Jpeg;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return ImageFormat::Gif;
    // The format tag sits at offset 8, after the 4-byte chunk size.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return ImageFormat::Webp;
    // The two-byte BMP mark is the weakest check, so it is tried last.
    if (starts("BM", 2)) return ImageFormat::Bmp;
    return ImageFormat::Unknown;
}

kivo::Result<Image> decode_image(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
    // Anything not recognised by its leading bytes fails without any decoder being tried.
    switch (sniff_image(bytes)) {
        case ImageFormat::Png:
            return decode_png(bytes, limits);
        case ImageFormat::Jpeg:
            return decode_jpeg(bytes, limits);
        case ImageFormat::Gif:
            return decode_gif(bytes, limits);
        case ImageFormat::Webp:
            return decode_webp(bytes, limits);
        case ImageFormat::Bmp:
            return decode_bmp(bytes, limits);
        case ImageFormat::Unknown:
            break;
    }
    return kivo::fail("unknown image format");
}

}  // namespace kivo_ui

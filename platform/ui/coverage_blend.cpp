/*
 * Blends a solid colour through an A8 coverage image onto an ARGB32 Cairo image. blend_coverage
 * intersects the clip, the placed coverage and the target, then either hands that rectangle to
 * Cairo or, on a CPU with AVX2, turns the colour into premultiplied ARGB bytes the way Cairo does
 * and runs blend_rows_avx2 over the rows. The vector steps of eight or four pixels use the same
 * divide-by-255 rounding as blend_pixel, which takes the row tails, so both give the same bytes.
 * Direct pixel access is bracketed by Cairo's flush and mark-dirty calls.
 */
#include "platform/ui/coverage_blend.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kivo_ui {

namespace {

// Cairo keeps colours as 16-bit channels (premultiplied, rounded) and
// pixman takes the high byte of each: the same steps give the same pixels.
uint32_t premultiplied_argb(Color c) {
    // Values are clamped to 0..1 first; 0.6 gives 0.6 * 65535 + 0.5 = 39321.5, truncated to 39321,
    // whose high byte is 153.
    auto to_byte = [](double v) {
        v = std::clamp(v, 0.0, 1.0);
        return static_cast<uint32_t>(static_cast<uint16_t>(v * 65535.0 + 0.5) >> 8);
    };
    double a = std::clamp(double(c.a), 0.0, 1.0);
    return to_byte(a) << 24 | to_byte(double(c.r) * a) << 16 | to_byte(double(c.g) * a) << 8 |
           to_byte(double(c.b) * a);
}

// x * y / 255, rounded the way pixman rounds it.
inline uint32_t mul_255(uint32_t x, uint32_t y) {
    // For 255 * 255: t = 65153, t >> 8 = 254, and (65153 + 254) >> 8 = 255; 128 * 255 gives 128.
    uint32_t t = x * y + 0x80;
    return (t + (t >> 8)) >> 8;
}

// Each of the four bytes, alpha included, is source times coverage plus destination times 255
// minus the coverage-scaled source alpha; the min caps it at 255 as the vector path's saturating
// pack does.
inline uint32_t blend_pixel(uint32_t dst, uint32_t src, uint32_t m) {
    uint32_t alpha = mul_255(src >> 24, m);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t v = mul_255((src >> shift) & 0xff, m) + mul_255((dst >> shift) & 0xff, 255 - alpha);
        out |= std::min<uint32_t>(v, 255) << shift;
    }
    return out;
}

// dst and mask already point at the first pixel of the clipped rectangle; the destination stride
// counts pixels, the mask stride bytes, one per pixel.
struct Span {
    uint32_t* dst;  // first destination pixel of the row
    const uint8_t* mask;
    int dst_stride;  // in pixels
    int mask_stride;
    int width;
    int height;
};

// x * y / 255 on sixteen channels, rounded as above.
__attribute__((target("avx2"))) inline __m256i mul_255(__m256i x, __m256i y) {
    // x * y + 0x80 fits 16 bits for byte inputs, at most 65153, and the high half of multiplying
    // by 0x101 equals (t + (t >> 8)) >> 8, the scalar rounding.
    const __m256i half = _mm256_set1_epi16(0x80), by_257 = _mm256_set1_epi16(0x101);
    return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(x, y), half), by_257);
}

// Four pixels at `at` with coverage m4 (one byte each), as sixteen 16-bit
// channels: dst = src * m + dst * (1 - alpha(src) * m).
__attribute__((target("avx2"))) inline void blend_four(uint32_t m4, uint32_t* at, __m256i src16,
                                                       __m256i src_alpha) {
    const __m128i spread = _mm_set_epi8(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
    const __m256i full = _mm256_set1_epi16(0xff);
    __m256i m = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(m4)), spread));
    // The four destination pixels are widened from bytes to 16-bit lanes so the products fit; at
    // must have sixteen readable and writable bytes.
    __m256i d = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    __m256i inv_alpha = _mm256_sub_epi16(full, mul_255(src_alpha, m));
    __m256i sum = _mm256_add_epi16(mul_255(src16, m), mul_255(d, inv_alpha));
    // The saturating pack clamps each lane to 0..255 and puts the two halves back in pixel order.
    __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), packed);
}

// For a width of 37, four eight-pixel steps cover 32, one four-pixel step reaches 36, and the last
// pixel goes through blend_pixel.
__attribute__((target("avx2"))) void blend_rows_avx2(const Span& s, uint32_t src) {
    // The premultiplied source is widened once per call and shared by every row.
    const __m256i src16 = _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int>(src)));
    const __m256i alpha_of_each = _mm256_set_epi8(15, 14, 15, 14, 15, 14, 15, 14, 7, 6, 7, 6, 7, 6, 7, 6, 15,
                                                  14, 15, 14, 15, 14, 15, 14, 7, 6, 7, 6, 7, 6, 7, 6);
    const __m256i src_alpha = _mm256_shuffle_epi8(src16, alpha_of_each);
    const int width = s.width;
    for (int row = 0; row < s.height; ++row) {
        uint32_t* dst = s.dst + static_cast<std::ptrdiff_t>(row) * s.dst_stride;
        const uint8_t* mask = s.mask + static_cast<std::ptrdiff_t>(row) * s.mask_stride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            uint64_t m8;
            std::memcpy(&m8, mask + x, 8);
            // Eight zero coverage bytes leave those pixels unchanged, so an empty run costs one
            // load.
            if (m8 == 0) continue;
            blend_four(uint32_t(m8), dst + x, src16, src_alpha);
            blend_four(uint32_t(m8 >> 32), dst + x + 4, src16, src_alpha);
        }
        for (; x + 4 <= width; x += 4) {
            uint32_t m4;
            std::memcpy(&m4, mask + x, 4);
            if (m4 != 0) blend_four(m4, dst + x, src16, src_alpha);
        }
        for (; x < width; ++x)
            if (mask[x]) dst[x] = blend_pixel(dst[x], src, mask[x]);
    }
}

// The rectangle passed in is already clipped, so Cairo touches the same pixels the vector path
// would.
void blend_with_cairo(cairo_surface_t* target, PixelRect clip, cairo_surface_t* coverage, int x, int y,
                      Color color) {
    cairo_t* cr = cairo_create(target);
    cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
    cairo_clip(cr);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    cairo_mask_surface(cr, coverage, x, y);
    cairo_destroy(cr);
}

}  // namespace

bool coverage_blend_vectorised() {
    // The static is initialised on the first call only, so the CPU is queried once.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

void blend_coverage(cairo_surface_t* target, PixelRect clip, cairo_surface_t* coverage, int x, int y,
                    Color color) {
    // Other formats return without drawing.
    if (cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32 ||
        cairo_image_surface_get_format(coverage) != CAIRO_FORMAT_A8)
        return;
    // The 0 keeps the rectangle inside the target's top-left; coverage placed at x -7, 37 wide,
    // with a clip from 0 gives left 0 and right min(64, 30, 64) = 30, and mask reads start 7
    // columns in.
    int left = std::max({clip.x, x, 0});
    int top = std::max({clip.y, y, 0});
    int right = std::min({clip.x + clip.width, x + cairo_image_surface_get_width(coverage),
                          cairo_image_surface_get_width(target)});
    int bottom = std::min({clip.y + clip.height, y + cairo_image_surface_get_height(coverage),
                           cairo_image_surface_get_height(target)});
    // An empty intersection, such as a clip outside the coverage, draws nothing.
    if (right <= left || bottom <= top) return;
    if (!coverage_blend_vectorised()) {
        blend_with_cairo(target, {left, top, right - left, bottom - top}, coverage, x, y, color);
        return;
    }
    // Flushing lets pending Cairo drawing land before the bytes are read; marking dirty afterwards
    // makes Cairo drop what it cached of them.
    cairo_surface_flush(target);
    cairo_surface_flush(coverage);
    // Cairo strides are in bytes: four per ARGB32 pixel, one per A8 pixel.
    int dst_stride = cairo_image_surface_get_stride(target) / 4;
    int mask_stride = cairo_image_surface_get_stride(coverage);
    Span span{reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(target)) +
                  static_cast<std::ptrdiff_t>(top) * dst_stride + left,
              cairo_image_surface_get_data(coverage) + static_cast<std::ptrdiff_t>(top - y) * mask_stride +
                  (left - x),
              dst_stride,
              mask_stride,
              right - left,
              bottom - top};
    blend_rows_avx2(span, premultiplied_argb(color));
    cairo_surface_mark_dirty_rectangle(target, left, top, right - left, bottom - top);
}

}  // namespace kivo_ui

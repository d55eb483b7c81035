/*
 * Wraps a Cairo ARGB32 image surface and one context that draws on it; the constructors create
 * both, and release destroys both. Moves hand the two pointers over and null them in the source,
 * so only one Canvas ever destroys a given surface. Each drawing helper sets the source colour,
 * builds a path and then fills or strokes it. m_clips tracks the clip rectangles, and each push is
 * paired with a cairo_save that the matching pop undoes with cairo_restore. Pixel reads and PNG
 * output flush pending drawing first.
 */
#include "platform/ui/canvas.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kivo_ui {

// Sizes below 1 are raised to 1, so Canvas(0, 5) makes a 1x5 image.
Canvas::Canvas(int width, int height) : m_width(std::max(width, 1)), m_height(std::max(height, 1)) {
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height);
    m_cr = cairo_create(m_surface);
}

Canvas::Canvas(int width, int height, Point origin) : Canvas(width, height) {
    m_origin = origin;
    // Shifting by -origin makes scene point origin land on pixel (0,0); with origin (100,40),
    // point (110,50) draws at pixel (10,10).
    cairo_translate(m_cr, -origin.x, -origin.y);
}

Canvas::~Canvas() {
    release();
}

// The source's pointers are nulled, so its destructor's release does nothing and the surface is
// destroyed only once.
Canvas::Canvas(Canvas&& other) noexcept
    : m_width(other.m_width),
      m_height(other.m_height),
      m_origin(other.m_origin),
      m_surface(other.m_surface),
      m_cr(other.m_cr),
      m_clips(std::move(other.m_clips)) {
    other.m_surface = nullptr;
    other.m_cr = nullptr;
}

Canvas& Canvas::operator=(Canvas&& other) noexcept {
    // Without the self check, release would destroy the very surface about to be taken over.
    if (this != &other) {
        release();
        m_width = other.m_width;
        m_height = other.m_height;
        m_origin = other.m_origin;
        m_surface = std::exchange(other.m_surface, nullptr);
        m_cr = std::exchange(other.m_cr, nullptr);
        m_clips = std::move(other.m_clips);
    }
    return *this;
}

void Canvas::release() {
    // The context is destroyed before the surface it draws on.
    if (m_cr) cairo_destroy(m_cr);
    if (m_surface) cairo_surface_destroy(m_surface);
    m_cr = nullptr;
    m_surface = nullptr;
}

void Canvas::set_source(Color c) {
    cairo_set_source_rgba(m_cr, c.r, c.g, c.b, c.a);
}

void Canvas::clear(Color c) {
    // SOURCE replaces pixels, alpha included, so a transparent colour really erases; save and
    // restore keep that operator from leaking into later drawing.
    cairo_save(m_cr);
    cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
    set_source(c);
    cairo_paint(m_cr);
    cairo_restore(m_cr);
}

void Canvas::fill_rect(const Rect& r, Color c) {
    if (r.empty()) return;
    set_source(c);
    cairo_rectangle(m_cr, r.x, r.y, r.width, r.height);
    cairo_fill(m_cr);
}

void Canvas::rounded_path(const Rect& r, double radius) {
    // The radius is limited to half the shorter side; a 30x10 rectangle asked for radius 8 gets 5.
    double rad = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
    // A new sub-path keeps the outline from joining a previous point with a stray line.
    cairo_new_sub_path(m_cr);
    if (rad <= 0) {
        cairo_rectangle(m_cr, r.x, r.y, r.width, r.height);
        return;
    }
    // Four quarter arcs run clockwise from the top-right corner; Cairo draws the straight edges as
    // lines between consecutive arcs.
    cairo_arc(m_cr, r.right() - rad, r.y + rad, rad, -M_PI / 2, 0);
    cairo_arc(m_cr, r.right() - rad, r.bottom() - rad, rad, 0, M_PI / 2);
    cairo_arc(m_cr, r.x + rad, r.bottom() - rad, rad, M_PI / 2, M_PI);
    cairo_arc(m_cr, r.x + rad, r.y + rad, rad, M_PI, 3 * M_PI / 2);
    cairo_close_path(m_cr);
}

void Canvas::fill_rounded(const Rect& r, double radius, Color c) {
    if (r.empty()) return;
    set_source(c);
    rounded_path(r, radius);
    cairo_fill(m_cr);
}

void Canvas::stroke_rounded(const Rect& r, double radius, double line_width, Color c) {
    if (r.empty()) return;
    // Stroke inside the rectangle so outlines never bleed into neighbours.
    Rect inner = r.inset(line_width / 2);
    set_source(c);
    cairo_set_line_width(m_cr, line_width);
    // Shrinking the radius by half the line width keeps the stroke's outer edge on the original
    // curve; width 2 and radius 8 trace radius 7 one pixel inside.
    rounded_path(inner, std::max(0.0, radius - line_width / 2));
    cairo_stroke(m_cr);
}

void Canvas::fill_circle(Point center, double radius, Color c) {
    if (radius <= 0) return;
    set_source(c);
    // Without a new sub-path, the arc would start with a line from the current point.
    cairo_new_sub_path(m_cr);
    cairo_arc(m_cr, center.x, center.y, radius, 0, 2 * M_PI);
    cairo_fill(m_cr);
}

void Canvas::stroke_circle(Point center, double radius, double line_width, Color c) {
    if (radius <= 0) return;
    set_source(c);
    cairo_set_line_width(m_cr, line_width);
    cairo_new_sub_path(m_cr);
    cairo_arc(m_cr, center.x, center.y, radius, 0, 2 * M_PI);
    cairo_stroke(m_cr);
}

void Canvas::line(Point from, Point to, double line_width, Color c) {
    set_source(c);
    cairo_set_line_width(m_cr, line_width);
    cairo_move_to(m_cr, from.x, from.y);
    cairo_line_to(m_cr, to.x, to.y);
    cairo_stroke(m_cr);
}

void Canvas::push_clip(const Rect& r) {
    // The recorded rectangle is the intersection with the current clip, so clip() shrinks as
    // pushes nest.
    Rect next = clip().intersect(r);
    m_clips.push_back(next);
    cairo_save(m_cr);
    cairo_rectangle(m_cr, next.x, next.y, next.width, next.height);
    cairo_clip(m_cr);
}

void Canvas::push_clip_rounded(const Rect& r, double radius) {
    // Only the bounding rectangle is recorded; the real clip is the rounded shape, so clip()
    // reports a slightly larger area.
    Rect next = clip().intersect(r);
    m_clips.push_back(next);
    cairo_save(m_cr);
    rounded_path(r, radius);
    cairo_clip(m_cr);
}

void Canvas::pop_clip() {
    // Popping an empty stack does nothing, which avoids a cairo_restore with no matching save.
    if (m_clips.empty()) return;
    m_clips.pop_back();
    cairo_restore(m_cr);
}

void Canvas::draw_image(const uint32_t* pixels, int width, int height, int stride_bytes, const Rect& src,
                        const Rect& dst, float opacity) {
    if (!pixels || width <= 0 || height <= 0 || src.empty() || dst.empty()) return;
    // Cairo wraps the caller's pixels without copying, so the buffer must stay valid until the
    // surface is destroyed at the end of this method.
    cairo_surface_t* img =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels)),
                                            CAIRO_FORMAT_ARGB32, width, height, stride_bytes);
    cairo_save(m_cr);
    // Clipping to dst keeps the padded edges from painting outside the target.
    cairo_rectangle(m_cr, dst.x, dst.y, dst.width, dst.height);
    cairo_clip(m_cr);
    cairo_translate(m_cr, dst.x, dst.y);
    // The scale maps src size onto dst size; 100x50 drawn into 200x200 scales by 2 and 4. The
    // source offset then puts src's top-left corner at dst's origin.
    cairo_scale(m_cr, dst.width / src.width, dst.height / src.height);
    cairo_set_source_surface(m_cr, img, -src.x, -src.y);
    cairo_pattern_set_filter(cairo_get_source(m_cr), CAIRO_FILTER_GOOD);
    // Padding repeats the edge pixels, so filtering at the borders does not fade into
    // transparency.
    cairo_pattern_set_extend(cairo_get_source(m_cr), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(m_cr, opacity);
    cairo_restore(m_cr);
    cairo_surface_destroy(img);
}

const uint8_t* Canvas::pixels() const {
    // Flushing makes pending drawing visible in memory before the raw bytes are read.
    cairo_surface_flush(m_surface);
    return cairo_image_surface_get_data(m_surface);
}

int Canvas::stride() const {
    return cairo_image_surface_get_stride(m_surface);
}

uint32_t Canvas::pixel(int x, int y) const {
    // Out-of-range coordinates read as 0. Coordinates are image pixels, not drawing coordinates.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    // Rows are stride bytes apart, which may be more than width times 4.
    const uint8_t* row = pixels() + static_cast<size_t>(y) * stride();
    return reinterpret_cast<const uint32_t*>(row)[x];
}

kivo::Status Canvas::write_png(const std::string& path) const {
    cairo_surface_flush(m_surface);
    cairo_status_t st = cairo_surface_write_to_png(m_surface, path.c_str());
    if (st != CAIRO_STATUS_SUCCESS)
        return kivo::fail("cannot write " + path + ": " + cairo_status_to_string(st));
    return {};
}

kivo::Result<std::vector<uint8_t>> Canvas::encode_png() const {
    cairo_surface_flush(m_surface);
    std::vector<uint8_t> out;
    // The callback appends each chunk to the vector passed in as the closure, so out ends up
    // holding the whole file.
    cairo_status_t st = cairo_surface_write_to_png_stream(
        m_surface,
        [](void* closure, const unsigned char* data, unsigned int n) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(closure);
            bytes->insert(bytes->end(), data, data + n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    if (st != CAIRO_STATUS_SUCCESS)
        return kivo::fail(std::string("cannot encode PNG: ") + cairo_status_to_string(st));
    return out;
}

kivo::Result<Canvas> read_png(const std::string& path) {
    cairo_surface_t* img = cairo_image_surface_create_from_png(path.c_str());
    // On failure Cairo returns an error surface rather than null, so the status is checked, and
    // the surface is still destroyed.
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
        std::string why = cairo_status_to_string(cairo_surface_status(img));
        cairo_surface_destroy(img);
        return kivo::fail("cannot read " + path + ": " + why);
    }
    Canvas canvas(cairo_image_surface_get_width(img), cairo_image_surface_get_height(img));
    cairo_set_source_surface(canvas.cairo(), img, 0, 0);
    // SOURCE copies the pixels as they are; the default OVER operator is restored for later
    // drawing.
    cairo_set_operator(canvas.cairo(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(canvas.cairo());
    cairo_set_operator(canvas.cairo(), CAIRO_OPERATOR_OVER);
    cairo_surface_destroy(img);
    return canvas;
}

}  // namespace kivo_ui

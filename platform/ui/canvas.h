#pragma once

// A drawing surface: a Cairo ARGB32 image (premultiplied, native endian,
// byte-identical to SDL's ARGB8888 on little-endian machines) with the few
// primitives views need. Coordinates are pixels of the image. Owned and used
// by one thread at a time.

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace kivo_ui {

class Canvas {
public:
    // A cleared (transparent) image of width x height pixels.
    Canvas(int width, int height);
    // The same image showing the drawing coordinates from `origin` on, so
    // a part of a larger scene (a window's floating surface) is drawn with
    // the scene's own coordinates.
    Canvas(int width, int height, Point origin);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    Canvas(Canvas&& other) noexcept;
    Canvas& operator=(Canvas&& other) noexcept;

    int width() const { return m_width; }
    int height() const { return m_height; }
    // In drawing coordinates.
    Rect bounds() const { return {m_origin.x, m_origin.y, double(m_width), double(m_height)}; }

    void clear(Color c);
    void fill_rect(const Rect& r, Color c);
    void fill_rounded(const Rect& r, double radius, Color c);
    void stroke_rounded(const Rect& r, double radius, double line_width, Color c);
    void fill_circle(Point center, double radius, Color c);
    void stroke_circle(Point center, double radius, double line_width, Color c);
    void line(Point from, Point to, double line_width, Color c);

    // Clipping nests: push intersects with the current clip, pop restores it.
    void push_clip(const Rect& r);
    void push_clip_rounded(const Rect& r, double radius);
    void pop_clip();
    // The current clip rectangle (the whole image when nothing is pushed).
    Rect clip() const { return m_clips.empty() ? bounds() : m_clips.back(); }

    // Paints an image given as premultiplied ARGB32 pixels, scaled from `src`
    // (in image pixels) into `dst`, with bilinear filtering.
    void draw_image(const uint32_t* pixels, int width, int height, int stride_bytes, const Rect& src,
                    const Rect& dst, float opacity = 1.0f);

    // The underlying Cairo context, for text and paths the helpers lack.
    cairo_t* cairo() const { return m_cr; }
    cairo_surface_t* surface() const { return m_surface; }
    // Pixels after pending drawing is flushed; stride in bytes.
    const uint8_t* pixels() const;
    int stride() const;
    // The pixel at image coordinates (x, y), whatever the origin.
    uint32_t pixel(int x, int y) const;

    kivo::Status write_png(const std::string& path) const;
    // The image as PNG file bytes.
    kivo::Result<std::vector<uint8_t>> encode_png() const;

private:
    void set_source(Color c);
    void rounded_path(const Rect& r, double radius);
    void release();

    int m_width = 0;
    int m_height = 0;
    Point m_origin;
    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cr = nullptr;
    std::vector<Rect> m_clips;
};

// Decodes a PNG file into a canvas-sized image, for tests and tools.
kivo::Result<Canvas> read_png(const std::string& path);

}  // namespace kivo_ui

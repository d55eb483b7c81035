/*
 * Renders SVG bytes with librsvg onto a square Cairo ARGB32 surface, copies its rows into a packed
 * pixel vector, then turns each partly transparent pixel from premultiplied into straight alpha.
 * Every failure frees what was created so far and returns a failure carrying the library's
 * message, or "unknown error" when none was given.
 */
#include "platform/ui/svg_icon.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace kivo_ui {

kivo::Result<IconPixels> render_svg_icon(std::string_view svg, int side) {
    // Sizes run from 1 to 1024, so the largest buffer is 1024 × 1024 × 4 bytes, about 4 MiB.
    if (side <= 0 || side > 1024) return kivo::fail("icon size out of range");
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        std::string reason = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return kivo::fail("cannot read the icon: " + reason);
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle viewport{0, 0, double(side), double(side)};
    // The viewport covers the whole surface, so the document is scaled to fill the square.
    bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    // The context and handle are released before the result is checked, so both paths free them.
    cairo_destroy(cr);
    g_object_unref(handle);
    if (!drawn) {
        std::string reason = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        cairo_surface_destroy(surface);
        return kivo::fail("cannot draw the icon: " + reason);
    }
    // Flushed before the pixel memory is read directly.
    cairo_surface_flush(surface);
    IconPixels out{side, side, std::vector<uint32_t>(size_t(side) * side)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < side; ++y)
        std::memcpy(out.argb.data() + size_t(y) * side, data + size_t(y) * stride, size_t(side) * 4);
    cairo_surface_destroy(surface);
    // Cairo premultiplies; window icons are straight alpha.
    for (uint32_t& px : out.argb) {
        uint32_t a = px >> 24;
        if (a == 0 || a == 255) continue;
        auto channel = [&](int shift) {
            // Divides each channel by alpha with rounding: a = 128 and stored red 128 give (32640
            // + 64) / 128 = 255; the min keeps rounding from passing 255.
            return std::min<uint32_t>(255, (((px >> shift) & 0xFF) * 255 + a / 2) / a);
        };
        px = (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
    }
    return out;
}

}  // namespace kivo_ui

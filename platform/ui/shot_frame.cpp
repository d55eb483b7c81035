/*
 * Drives one App through update, layout, drawing and event delivery on an offscreen canvas, all in
 * pixels. The constructor multiplies the logical size by the theme's interface scale once, and
 * window() hands that pixel rectangle to every context. The text renderer, theme and in-memory
 * clipboard live as long as the frame and are shared by each call.
 */
#include "platform/ui/shot_frame.h"

#include <algorithm>
#include <cmath>

namespace kivo_ui {

namespace {

uint32_t scaled(uint32_t logical, float scale) {
    double s = scale > 0 ? scale : 1.0;
    // A zero logical size counts as 1 and a non-positive scale as 1, so the image is never empty;
    // e.g. 1280 at scale 1.5 gives 1920, and 0 at scale 0 gives 1.
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(std::max<uint32_t>(logical, 1) * s)));
}

}  // namespace

ShotFrame::ShotFrame(uint32_t width, uint32_t height, Theme theme)
    : m_width(scaled(width, theme.interface_scale)),
      m_height(scaled(height, theme.interface_scale)),
      m_theme(theme),
      m_text(std::make_unique<TextRenderer>()) {
    m_text->set_scale(m_theme.interface_scale);
}

void ShotFrame::sync(App& app) {
    UpdateContext ctx;
    ctx.now = 0;
    ctx.dt = 0;
    ctx.window = window();
    ctx.theme = &m_theme;
    app.update(ctx);
}

kivo::Status ShotFrame::layout(App& app) {
    LayoutContext ctx{window(), &m_theme, m_text.get()};
    app.take_layout_dirty();
    return app.layout(ctx);
}

DrawnFrame ShotFrame::draw(App& app) {
    DrawnFrame drawn{Canvas(int(m_width), int(m_height)), {}};
    drawn.canvas.clear(m_theme.colors.window);
    Frame frame(m_theme, *m_text, window());
    app.draw(drawn.canvas, frame);
    drawn.regions = std::move(frame.regions);
    return drawn;
}

void ShotFrame::draw_floating_surfaces(App& app, DrawnFrame& drawn) {
    Frame frame(m_theme, *m_text, window());
    frame.regions = std::move(drawn.regions);
    app.draw_floating_surfaces(drawn.canvas, frame);
    drawn.regions = std::move(frame.regions);
}

kivo::Status ShotFrame::write_png(const DrawnFrame& drawn, const std::string& path) const {
    return drawn.canvas.write_png(path);
}

EventResult ShotFrame::send(App& app, const Event& event, const DrawnFrame& drawn) {
    EventContext ctx;
    ctx.window = window();
    ctx.theme = &m_theme;
    ctx.text = m_text.get();
    ctx.clipboard = &m_clipboard;
    ctx.regions = &drawn.regions;
    return app.handle_event(event, ctx);
}

}  // namespace kivo_ui

#pragma once

// One offscreen frame of an application: the screenshot path of the toolkit,
// also used by tests and benchmarks to draw without a window.
//
//   ShotFrame frame(1280, 800, theme);
//   frame.sync(app);
//   if (auto laid = frame.layout(app); !laid) return laid;
//   DrawnFrame drawn = frame.draw(app);
//   frame.draw_floating_surfaces(app, drawn);
//   frame.write_png(drawn, "out.png");

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/ui/app.h"
#include "platform/ui/canvas.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/frame.h"
#include "platform/ui/text_renderer.h"
#include "platform/ui/theme.h"

namespace kivo_ui {

struct DrawnFrame {
    Canvas canvas;
    std::vector<HitRegion> regions;
};

class ShotFrame {
public:
    // width and height are the window's logical size; the image has that size
    // times the theme's interface scale in pixels, and the application draws
    // into it in pixels (window() is the pixel rectangle).
    ShotFrame(uint32_t width, uint32_t height, Theme theme);

    const Theme& theme() const { return m_theme; }
    TextRenderer& text() { return *m_text; }
    Rect window() const { return {0, 0, double(m_width), double(m_height)}; }

    // One update at a fixed time, as the first frame of a window would see.
    void sync(App& app);
    // The application's layout; failures carry a displayable text.
    kivo::Status layout(App& app);
    DrawnFrame draw(App& app);
    void draw_floating_surfaces(App& app, DrawnFrame& drawn);
    kivo::Status write_png(const DrawnFrame& drawn, const std::string& path) const;
    // Delivers an event as the window would, against the drawn frame's regions.
    EventResult send(App& app, const Event& event, const DrawnFrame& drawn);

private:
    uint32_t m_width;
    uint32_t m_height;
    Theme m_theme;
    std::unique_ptr<TextRenderer> m_text;
    MemoryClipboard m_clipboard;
};

}  // namespace kivo_ui

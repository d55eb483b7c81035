// A card dragged out of a real window becomes a window of its own and comes
// back when dropped over the main window. Xvfb without a window manager:
// the test asserts geometry, never stacking.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/floating_placement.h"
#include "platform/ui/test_daemons.h"
#include "platform/ui/window.h"

namespace kivo_ui {
namespace {

// The card's chrome around its 120 x 80 content, and the margin of its
// desktop surface.
constexpr Insets chrome{10, 30, 10, 20};
constexpr double surface_margin = 8;
constexpr int main_width = 400;
constexpr int main_height = 300;

// One card, docked at the top right, with a grip along its top; the same
// contract an application keeps with the toolkit's floating surfaces.
class CardApp : public App {
public:
    CardApp() {
        m_placement.set_attached_video_size({120, 80});
        m_placement.set_attached_chrome(chrome);
    }
    std::string_view type_name() const override { return "test::CardApp"; }
    void update(UpdateContext& ctx) override { m_placement.advance(ctx.now); }
    kivo::Status layout(LayoutContext& ctx) override {
        m_content = ctx.window;
        Rect v = m_placement.rect(m_content);
        m_card = {v.x - chrome.left, v.y - chrome.top, v.width + chrome.left + chrome.right,
                  v.height + chrome.top + chrome.bottom};
        m_surface = m_card.inset(-surface_margin);
        return {};
    }
    void draw(Canvas& canvas, Frame& frame) override {
        canvas.clear(frame.theme->colors.window);
        if (!m_placement.is_detached() || !m_shown) paint(canvas, frame);
    }
    void draw_floating_surfaces(Canvas& canvas, Frame& frame) override {
        if (m_placement.is_detached()) paint(canvas, frame);
    }
    std::vector<FloatingSurface> floating_surfaces() const override {
        if (!m_placement.is_detached()) return {};
        return {{"card", m_surface, false}};
    }
    std::optional<DetachRequest> take_detach_request() override { return std::exchange(m_pending, {}); }
    void handle_surface_event(const SurfaceEvent& event) override {
        events.push_back(event.kind);
        switch (event.kind) {
            case SurfaceEventKind::Placed:
                if (auto rect = floating_surface::protocol_rect(event.rect))
                    m_placement.detach_to_desktop(*rect);
                break;
            case SurfaceEventKind::Shown:
                m_shown = true;
                break;
            case SurfaceEventKind::Adopted:
                m_placement.confirm_app_adoption(m_content);
                break;
            case SurfaceEventKind::ReturnRequested:
            case SurfaceEventKind::Closed:
                m_placement.reattach_to_app(m_content, m_placement.rect(m_content));
                m_shown = false;
                break;
        }
    }
    EventResult handle_event(const Event& e, EventContext& ctx) override {
        if (e.kind == EventKind::PointerDown && e.button == MouseButton::Primary) {
            const HitRegion* hit = hit_test(*ctx.regions, e.position);
            if (hit && hit->target == "grip") m_placement.begin_drag(e.position, m_content);
        } else if (e.kind == EventKind::PointerMove && m_placement.dragging()) {
            if (m_placement.update_drag(e.position, m_content, m_surface) == DragStep::LeftWindow) {
                Rect v = m_placement.rect(m_content);
                m_pending = DetachRequest{"card", "kivo-surface-card", "test", "active", v, m_surface.size()};
            }
        } else if (e.kind == EventKind::PointerUp) {
            m_placement.end_drag();
        }
        return EventResult::Handled;
    }
    bool wants_frame() const override { return m_placement.dragging() || m_placement.is_handoff_animating(); }

    std::vector<SurfaceEventKind> events;
    bool detached() const { return m_placement.is_detached(); }

private:
    void paint(Canvas& canvas, Frame& frame) {
        canvas.fill_rounded(m_card, 12, frame.theme->colors.sidebar);
        frame.add_region(canvas, m_card, "card");
        frame.add_region(canvas, {m_card.x, m_card.y, m_card.width, chrome.top}, "grip");
    }

    FloatingPlacement m_placement;
    std::optional<DetachRequest> m_pending;
    bool m_shown = false;
    Rect m_content;
    Rect m_card;
    Rect m_surface;
};

// xdotool's --shell geometry of the first window named exactly `name`.
std::map<std::string, int> geometry_of(const std::string& name) {
    std::map<std::string, int> out;
    std::string command = "xdotool search --name '^" + name + "$' getwindowgeometry --shell 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        out[text.substr(0, eq)] = std::atoi(text.c_str() + eq + 1);
    }
    pclose(pipe);
    return out;
}

bool wait_for_window(const std::string& name, bool present) {
    for (int i = 0; i < 100; ++i) {
        if (geometry_of(name).count("WIDTH") == present) return true;
        SDL_Delay(100);
    }
    return false;
}

// Presses at (x0, y0), moves in steps to (x1, y1) and releases there.
int drag(int x0, int y0, int x1, int y1) {
    std::string script = "xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) +
                         " && sleep 0.2 && xdotool mousedown 1 && sleep 0.2";
    for (int i = 1; i <= 8; ++i) {
        int x = x0 + (x1 - x0) * i / 8;
        int y = y0 + (y1 - y0) * i / 8;
        script += " && xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " && sleep 0.1";
    }
    script += " && sleep 0.3 && xdotool mouseup 1";
    return std::system(script.c_str());
}

struct Observed {
    std::map<std::string, int> main;
    std::map<std::string, int> detached;
    bool appeared = false;
    bool went_away = false;
    bool opengl_loaded = true;
    int status = -1;
};

// Drags the docked card out over the window's left edge, then back onto
// the window, noting what each step left on the screen.
void drag_out_and_back(Observed& seen) {
    SDL_Delay(300);
    seen.main = geometry_of("kivo-surface-test");
    int mx = seen.main["X"], my = seen.main["Y"];
    // The docked card's content lies 16 inside the content's top right; its
    // grip is the chrome above the content.
    double video_x = main_width - chrome.right - 16 - 120;
    double video_y = chrome.top + 16;
    int grip_x = int(video_x + 60), grip_y = int(video_y - chrome.top / 2);
    // Out over the left edge of the window.
    int out_x = mx - 60, out_y = my + grip_y;
    seen.status = drag(mx + grip_x, my + grip_y, out_x, out_y);
    seen.appeared = wait_for_window("kivo-surface-card", true);
    SDL_Delay(300);
    seen.detached = geometry_of("kivo-surface-card");
    seen.opengl_loaded = testing_support::maps_an_opengl_driver();
    // The grip lies under the pointer still; back to the middle of the window.
    if (seen.status == 0) seen.status = drag(out_x, out_y, mx + main_width / 2, my + main_height / 2);
    seen.went_away = wait_for_window("kivo-surface-card", false);
}

void drive(Observed& seen) {
    // Whatever is found, the window's loop ends: the test fails rather than hangs.
    if (wait_for_window("kivo-surface-test", true)) drag_out_and_back(seen);
    SDL_Delay(300);
    testing_support::end_window_loop();
}

class SurfaceWindows : public testing_support::PrivateDesktopTest {};

TEST_F(SurfaceWindows, CardDraggedOutBecomesAWindowAndDroppedBackReattaches) {
    CardApp app;
    WindowOptions options;
    options.title = "kivo-surface-test";
    options.width = main_width;
    options.height = main_height;
    options.resizable = false;
    options.interface_scale = 1;
    Observed seen;
    std::thread driver([&] { drive(seen); });
    kivo::Status ran = run_window(app, options);
    driver.join();

    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    EXPECT_EQ(seen.status, 0);
    ASSERT_TRUE(seen.appeared) << "no second window appeared";
    // The surface: the card (content plus chrome) grown by the margin, at
    // the main window's position plus where the drag left it.
    int width = 120 + int(chrome.left + chrome.right + 2 * surface_margin);
    int height = 80 + int(chrome.top + chrome.bottom + 2 * surface_margin);
    EXPECT_EQ(seen.detached["WIDTH"], width);
    EXPECT_EQ(seen.detached["HEIGHT"], height);
    // The pointer kept its hold on the grip: 60 right of the content's
    // left edge, in the middle of the chrome above it.
    int grip_in_surface_x = int(surface_margin + chrome.left + 60);
    int grip_in_surface_y = int(surface_margin + chrome.top / 2);
    EXPECT_EQ(seen.detached["X"], seen.main["X"] - 60 - grip_in_surface_x);
    EXPECT_EQ(seen.detached["Y"], seen.main["Y"] + int(chrome.top + 16 - chrome.top / 2) - grip_in_surface_y);
    EXPECT_FALSE(seen.opengl_loaded) << "the card's window presents through its own surface";
    EXPECT_TRUE(seen.went_away) << "the card's window stayed after the drop";
    EXPECT_FALSE(app.detached());
    std::vector<SurfaceEventKind> expected{SurfaceEventKind::Placed, SurfaceEventKind::Shown,
                                           SurfaceEventKind::ReturnRequested};
    EXPECT_EQ(app.events, expected);
}

}  // namespace
}  // namespace kivo_ui

// The floating call card in a real window: dragged out by its grip with
// xdotool it becomes a second X window of the card's surface size; dragged
// back over the main window it re-attaches and that window goes away. Xvfb
// without a window manager: geometry is asserted, never stacking.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "apps/chat/src/app/call_host.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/media/call_control.h"
#include "apps/chat/src/render_call/call_scene.h"
#include "platform/ui/test_daemons.h"
#include "platform/ui/window.h"

namespace chat::app {
namespace {

using kivo_ui::Rect;

// What the driving thread may know of the window: written on the UI thread
// after each frame, read by the driver under the lock.
struct Seen {
    std::mutex lock;
    std::optional<Rect> grip;
    std::optional<Rect> surface;
};

// The application as the window runs it, reporting where its card's grip
// and surface lie after every frame.
class Probe final : public kivo_ui::App {
public:
    Probe(ChatApp& inner, Seen& seen) : m_inner(inner), m_seen(seen) {}
    std::string_view type_name() const override { return "test::Probe"; }
    void update(kivo_ui::UpdateContext& ctx) override { m_inner.update(ctx); }
    kivo::Status layout(kivo_ui::LayoutContext& ctx) override { return m_inner.layout(ctx); }
    void draw(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame) override {
        m_inner.draw(canvas, frame);
        report();
    }
    void draw_floating_surfaces(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame) override {
        m_inner.draw_floating_surfaces(canvas, frame);
        report();
    }
    kivo_ui::EventResult handle_event(const kivo_ui::Event& e, kivo_ui::EventContext& ctx) override {
        return m_inner.handle_event(e, ctx);
    }
    std::vector<kivo_ui::FloatingSurface> floating_surfaces() const override {
        return m_inner.floating_surfaces();
    }
    std::optional<kivo_ui::DetachRequest> take_detach_request() override {
        return m_inner.take_detach_request();
    }
    void handle_surface_event(const kivo_ui::SurfaceEvent& e) override { m_inner.handle_surface_event(e); }
    bool wants_frame() const override { return m_inner.wants_frame(); }
    bool take_layout_dirty() override { return m_inner.take_layout_dirty(); }
    std::string window_title() const override { return m_inner.window_title(); }

private:
    void report() {
        std::lock_guard hold(m_seen.lock);
        m_seen.grip.reset();
        for (const kivo_ui::HitRegion& r : m_inner.services().last_frame.regions)
            if (r.target == render_call::floating_grip) m_seen.grip = r.rect;
        std::vector<kivo_ui::FloatingSurface> surfaces = m_inner.floating_surfaces();
        m_seen.surface = surfaces.empty() ? std::nullopt : std::optional<Rect>(surfaces.front().rect);
    }

    ChatApp& m_inner;
    Seen& m_seen;
};

std::map<std::string, int> geometry_of(const std::string& search) {
    std::map<std::string, int> out;
    std::string command = "xdotool search " + search + " getwindowgeometry --shell 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        std::size_t eq = text.find('=');
        if (eq != std::string::npos) out[text.substr(0, eq)] = std::atoi(text.c_str() + eq + 1);
    }
    pclose(pipe);
    return out;
}

bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 150; ++i) {
        if (done()) return true;
        SDL_Delay(100);
    }
    return false;
}

int drag(int x0, int y0, int x1, int y1) {
    std::string script = "xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) +
                         " && sleep 0.3 && xdotool mousedown 1 && sleep 0.3";
    for (int i = 1; i <= 10; ++i)
        script += " && xdotool mousemove " + std::to_string(x0 + (x1 - x0) * i / 10) + " " +
                  std::to_string(y0 + (y1 - y0) * i / 10) + " && sleep 0.1";
    return std::system((script + " && sleep 0.4 && xdotool mouseup 1").c_str());
}

const std::string card_window = "--name '^Active call$'";

struct Driven {
    std::map<std::string, int> main;
    std::map<std::string, int> card;
    std::optional<Rect> surface_when_out;
    bool appeared = false;
    bool went_away = false;
    int status = -1;
};

void drive(Seen& seen, Driven& out) {
    std::optional<Rect> grip;
    wait_for([&] {
        std::lock_guard hold(seen.lock);
        grip = seen.grip;
        return grip.has_value();
    });
    out.main = geometry_of("--class '^kivo-call-test$'");
    if (grip && out.main.count("X")) {
        int mx = out.main["X"], my = out.main["Y"];
        int gx = mx + int(grip->center().x), gy = my + int(grip->center().y);
        // Out over the window's left edge, then back to its middle.
        out.status = drag(gx, gy, mx - 40, gy);
        out.appeared = wait_for([] { return geometry_of(card_window).count("WIDTH") > 0; });
        SDL_Delay(400);
        out.card = geometry_of(card_window);
        {
            std::lock_guard hold(seen.lock);
            out.surface_when_out = seen.surface;
        }
        if (out.status == 0) out.status = drag(mx - 40, gy, mx + 500, my + 400);
        out.went_away = wait_for([] { return geometry_of(card_window).count("WIDTH") == 0; });
    }
    SDL_Delay(300);
    kivo_ui::testing_support::end_window_loop();
}

// A screen wide enough for the window and the card beside it.
class CallWindowOnTheDesktop : public kivo_ui::testing_support::PrivateDesktopTest {
protected:
    CallWindowOnTheDesktop() : PrivateDesktopTest("1400x900x24") {}
};

TEST_F(CallWindowOnTheDesktop, TheCardDraggedOutIsASecondWindowAndComesBack) {
    ChatApp app;
    {
        ChatCallHost host(app);
        join_call(app.state().call, host, "c_warroom");
    }
    ASSERT_TRUE(app.state().call.in_call);
    Seen seen;
    Probe probe(app, seen);
    kivo_ui::WindowOptions options;
    options.title = "kivo-call-test";
    options.app_id = "kivo-call-test";
    options.width = 1000;
    options.height = 640;
    options.resizable = false;
    options.interface_scale = 1;
    Driven driven;
    std::thread driver([&] { drive(seen, driven); });
    kivo::Status ran = run_window(probe, options);
    driver.join();

    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    EXPECT_EQ(driven.status, 0);
    ASSERT_TRUE(driven.appeared) << "no second window appeared";
    ASSERT_TRUE(driven.surface_when_out.has_value());
    EXPECT_NEAR(driven.card["WIDTH"], driven.surface_when_out->width, 1);
    EXPECT_NEAR(driven.card["HEIGHT"], driven.surface_when_out->height, 1);
    // Where the card's surface says it is: the main window's corner plus
    // its rectangle in window pixels.
    EXPECT_NEAR(driven.card["X"], driven.main["X"] + driven.surface_when_out->x, 1);
    EXPECT_NEAR(driven.card["Y"], driven.main["Y"] + driven.surface_when_out->y, 1);
    EXPECT_LT(driven.card["X"], driven.main["X"]);  // it left over the left edge
    EXPECT_TRUE(driven.went_away) << "the card's window stayed after it was dropped on the window";
    EXPECT_FALSE(app.state().call.window.placement.is_detached());
    EXPECT_TRUE(app.state().call.in_call);
}

}  // namespace
}  // namespace chat::app

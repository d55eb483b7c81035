#include "platform/ui/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "platform/ui/test_daemons.h"

namespace kivo_ui {
namespace {

// A real window on a private X server and session bus.
class RealWindow : public testing_support::PrivateDesktopTest {
protected:
    // Runs `app` in a window of `size`.
    kivo::Status run_app(App& app, const char* title, int width, int height) {
        WindowOptions options;
        options.title = title;
        options.width = width;
        options.height = height;
        options.interface_scale = 1;
        return run_window(app, options);
    }
};

// Records what arrives and drives xdotool once the first frame is on screen.
class RecordingApp : public App {
public:
    std::string_view type_name() const override { return "test::RecordingApp"; }
    void draw(Canvas& canvas, Frame& frame) override {
        canvas.clear(frame.theme->colors.window);
        frame.add_region(canvas, {40, 20, 60, 40}, "target");
        if (frames == 0) opengl_loaded = testing_support::maps_an_opengl_driver();
        ++frames;
        if (!m_driver.joinable()) m_driver = std::thread([this] { drive(); });
    }
    EventResult handle_event(const Event& e, EventContext& ctx) override {
        if (std::getenv("KIVO_WINDOW_TEST_LOG"))
            fprintf(stderr, "event %d at %g,%g text '%s'\n", int(e.kind), e.position.x, e.position.y,
                    e.text.c_str());
        if (e.kind == EventKind::PointerDown && e.button == MouseButton::Primary && !pressed) {
            press = e.position;
            if (const HitRegion* hit = hit_test(*ctx.regions, e.position)) pressed_target = hit->target;
            pressed = true;
        }
        if (e.kind == EventKind::TextInput) typed += e.text;
        if (e.kind == EventKind::KeyDown && e.key == Key::Enter) ctx.request_quit();
        return EventResult::Handled;
    }
    void join() {
        if (m_driver.joinable()) m_driver.join();
    }

    std::optional<Point> press;
    std::atomic<bool> pressed{false};
    std::string pressed_target;
    std::string typed;
    std::atomic<int> frames{0};
    std::atomic<int> frames_while_idle{-1};
    std::atomic<int> driver_status{-1};
    bool opengl_loaded = false;

private:
    void drive() {
        int status = std::system(
            "timeout 10 xdotool search --sync --onlyvisible --limit 1 --name '^kivo-window-test$' "
            ">/dev/null");
        // Without a window manager the first click can reach the server
        // before the window is ready for it on a busy machine: click again
        // until one arrives.
        for (int attempt = 0; status == 0 && attempt < 10 && !pressed; ++attempt) {
            status = std::system(
                "W=$(xdotool search --limit 1 --name '^kivo-window-test$') && "
                "xdotool mousemove --window $W 60 40 click 1");
            for (int i = 0; i < 10 && !pressed; ++i) SDL_Delay(50);
        }
        if (status == 0) status = std::system("sleep 0.2 && xdotool type --delay 60 'hi there'");
        driver_status = status;
        // Let the input settle (the machine may be busy), then nothing happens
        // for half a second: an idle window draws nothing.
        for (int i = 0, last = -1; i < 50 && frames != last; ++i) {
            last = frames;
            SDL_Delay(150);
        }
        int before = frames;
        SDL_Delay(500);
        frames_while_idle = frames - before;
        std::system("xdotool key Return");
        // Whatever happened, end the loop so the test cannot hang.
        SDL_Delay(300);
        testing_support::end_window_loop();
    }
    std::thread m_driver;
};

TEST_F(RealWindow, ReceivesPointerAndTextFromXdotool) {
    RecordingApp app;
    kivo::Status ran = run_app(app, "kivo-window-test", 300, 150);
    app.join();

    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    EXPECT_EQ(current_video_driver(), "x11");
    EXPECT_EQ(app.driver_status, 0);
    ASSERT_TRUE(app.press.has_value());
    EXPECT_NEAR(app.press->x, 60, 1);
    EXPECT_NEAR(app.press->y, 40, 1);
    EXPECT_EQ(app.pressed_target, "target");
    // ASCII only: xdotool types other characters by remapping a key for a
    // moment, which races with the client reading it on a busy machine.
    EXPECT_EQ(app.typed, "hi there");
    EXPECT_GE(app.frames, 2);  // the first frame, then one after input
    EXPECT_EQ(app.frames_while_idle, 0);
    EXPECT_FALSE(app.opengl_loaded) << "the window presents through its own surface";
}

// Serves what another thread hands over; draws only when serve says so.
class ServingApp : public App {
public:
    std::string_view type_name() const override { return "test::ServingApp"; }
    void draw(Canvas& canvas, Frame& frame) override {
        canvas.clear(frame.theme->colors.window);
        ++frames;
        if (!m_driver.joinable()) m_driver = std::thread([this] { drive(); });
    }
    bool serve() override {
        ++serves;
        return change_next.exchange(false);
    }
    void join() {
        if (m_driver.joinable()) m_driver.join();
    }

    std::atomic<int> frames{0};
    std::atomic<int> serves{0};
    std::atomic<bool> change_next{false};
    std::atomic<int> frames_after_reads{-1};
    std::atomic<int> serves_for_reads{-1};
    std::atomic<int> frames_after_change{-1};

private:
    // Waits until `counter` has not moved for a while (the machine may be busy).
    static void settle(const std::atomic<int>& counter) {
        for (int i = 0, last = -1; i < 50 && counter != last; ++i) {
            last = counter;
            SDL_Delay(150);
        }
    }
    void drive() {
        settle(frames);
        int const frames_before = frames;
        int const serves_before = serves;
        // A burst of wakes that change nothing: served, never drawn.
        for (int i = 0; i < 50; ++i) wake_ui_thread_to_serve();
        settle(serves);
        serves_for_reads = serves - serves_before;
        frames_after_reads = frames - frames_before;
        // One that changes something: one frame follows.
        change_next = true;
        wake_ui_thread_to_serve();
        settle(frames);
        frames_after_change = frames - frames_before;
        testing_support::end_window_loop();
    }
    std::thread m_driver;
};

TEST_F(RealWindow, ServesWakeUpsBetweenFramesAndDrawsOnlyWhatChanged) {
    ServingApp app;
    kivo::Status ran = run_app(app, "kivo-serve-test", 200, 100);
    app.join();

    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    // The burst was served at least once and, coalesced, far fewer times
    // than it woke; none of it drew a frame.
    EXPECT_GE(app.serves_for_reads, 1);
    EXPECT_LT(app.serves_for_reads, 50);
    EXPECT_EQ(app.frames_after_reads, 0);
    EXPECT_EQ(app.frames_after_change, 1);
}

TEST(Window, WithoutADisplayRefusesTheInvisibleFallback) {
    const char* saved = std::getenv("DISPLAY");
    std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    RecordingApp app;
    WindowOptions options;
    options.require_display = true;
    kivo::Status ran = run_window(app, options);
    if (saved) setenv("DISPLAY", keep.c_str(), 1);
    if (current_video_driver() == "x11") GTEST_SKIP() << "a display is reachable after all";
    EXPECT_FALSE(ran.has_value());
    EXPECT_EQ(app.frames, 0);
}

}  // namespace
}  // namespace kivo_ui

#include "platform/ui/window.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/ui/test_daemons.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kivo_ui {
namespace {

// Runs Xvfb on a free display for the life of the object.
class Xvfb {
public:
    Xvfb() {
        if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                  "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        while (poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    ~Xvfb() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Runs `app` in a window of `size` on the server's display.
kivo::Status run_on(const Xvfb& server, App& app, const char* title, int width, int height) {
    setenv("DISPLAY", server.display().c_str(), 1);
    WindowOptions options;
    options.title = title;
    options.width = width;
    options.height = height;
    options.interface_scale = 1;
    options.require_display = true;
#if defined(__SANITIZE_ADDRESS__)
    // X11, Mesa and D-Bus keep per-process allocations after SDL shuts the
    // video subsystem down, from code built without frame pointers, so they
    // cannot be told apart by a suppression; the window loop's own memory is
    // checked by the offscreen frame tests.
    __lsan_disable();
#endif
    kivo::Status ran = run_window(app, options);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    unsetenv("DISPLAY");
    return ran;
}

// Records what arrives and drives xdotool once the first frame is on screen.
class RecordingApp : public App {
public:
    std::string_view type_name() const override { return "test::RecordingApp"; }
    void draw(Canvas& canvas, Frame& frame) override {
        canvas.clear(frame.theme->colors.window);
        frame.add_region(canvas, {40, 20, 60, 40}, "target");
        if (frames == 0) opengl_loaded = maps_an_opengl_driver();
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
    // Whether an OpenGL library is mapped into this process.
    static bool maps_an_opengl_driver() {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find("libGL") != std::string::npos || line.find("_dri.so") != std::string::npos ||
                line.find("libLLVM") != std::string::npos)
                return true;
        return false;
    }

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
        SDL_Event quit;
        quit.type = SDL_QUIT;
        SDL_Delay(300);
        SDL_PushEvent(&quit);
    }
    std::thread m_driver;
};

TEST(Window, RealWindowReceivesPointerAndTextFromXdotool) {
    KIVO_REQUIRE_TOOL("Xvfb");
    KIVO_REQUIRE_TOOL("xdotool");
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    RecordingApp app;
    kivo::Status ran = run_on(server, app, "kivo-window-test", 300, 150);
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
        SDL_Event quit;
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    std::thread m_driver;
};

TEST(Window, ServesWakeUpsBetweenFramesAndDrawsOnlyWhatChanged) {
    KIVO_REQUIRE_TOOL("Xvfb");
    KIVO_REQUIRE_TOOL("xdotool");
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ServingApp app;
    kivo::Status ran = run_on(server, app, "kivo-serve-test", 200, 100);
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

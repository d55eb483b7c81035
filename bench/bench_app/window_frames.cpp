#include "bench/bench_app/window_frames.h"

#include <SDL.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/chat/src/app/chat_app.h"
#include "bench/bench_app/private_display.h"
#include "bench/chat_bench.h"
#include "platform/ui/window.h"

namespace bench {

namespace {

using chat::app::ChatApp;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The processor time of the whole process: on a shared machine the wall
// clock mostly measures the neighbours, and a driver may draw on threads
// of its own (a software OpenGL driver does).
double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The chat window with a stopwatch: update starts a frame, the end of
// drawing marks where presenting begins, the window's after-frame hook
// (the frame is on screen) ends it.
class TimedApp final : public kivo_ui::App {
public:
    explicit TimedApp(ChatApp& app) : m_app(app) {}
    std::string_view type_name() const override { return m_app.type_name(); }
    void update(kivo_ui::UpdateContext& ctx) override {
        m_start = Clock::now();
        m_start_cpu = process_cpu_ms();
        m_app.update(ctx);
    }
    kivo::Status layout(kivo_ui::LayoutContext& ctx) override { return m_app.layout(ctx); }
    void draw(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame) override {
        m_app.draw(canvas, frame);
        m_drawn = Clock::now();
        m_drawn_cpu = process_cpu_ms();
    }
    void draw_floating_surfaces(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame) override {
        m_app.draw_floating_surfaces(canvas, frame);
        m_drawn = Clock::now();
        m_drawn_cpu = process_cpu_ms();
    }
    kivo_ui::EventResult handle_event(const kivo_ui::Event& event, kivo_ui::EventContext& ctx) override {
        return m_app.handle_event(event, ctx);
    }
    bool wants_frame() const override { return m_app.wants_frame(); }
    bool take_layout_dirty() override { return m_app.take_layout_dirty(); }

    // On the UI thread, after each frame is on screen.
    void frame_done() {
        auto const now = Clock::now();
        double const cpu = process_cpu_ms();
        std::lock_guard lock(m_mutex);
        m_times.push_back(
            {ms_between(m_start, now), ms_between(m_drawn, now), cpu - m_start_cpu, cpu - m_drawn_cpu});
    }
    std::size_t frames() {
        std::lock_guard lock(m_mutex);
        return m_times.size();
    }
    struct Times {
        double frame_ms, present_ms, frame_cpu_ms, present_cpu_ms;
    };
    std::vector<Times> times() {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

private:
    ChatApp& m_app;
    Clock::time_point m_start;
    Clock::time_point m_drawn;
    double m_start_cpu = 0;
    double m_drawn_cpu = 0;
    // The benchmark's own bookkeeping: the bench thread reads what the UI
    // thread appends, never holding the lock for long.
    std::mutex m_mutex;
    std::vector<Times> m_times;
};

bool wait_for_frames(TimedApp& timed, std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
        if (timed.frames() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

std::optional<WindowFrames> idle_window_frames(int frames) {
    PrivateDisplay desktop;
    if (!desktop.ok()) return std::nullopt;
    setenv("DISPLAY", desktop.display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus_address().c_str(), 1);
    ChatApp app;
    TimedApp timed(app);
    kivo_ui::WindowOptions options;
    options.title = "bench-app";
    options.width = 1280;
    options.height = 800;
    options.interface_scale = 1;
    options.require_display = true;
    options.bus_address = desktop.bus_address();
    options.after_frame = [&] { timed.frame_done(); };

    constexpr std::size_t warm_up = 5;
    std::thread driver([&] {
        // The start-up frames, then the window sits idle.
        wait_for_frames(timed, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::size_t const first = timed.frames();
        for (std::size_t i = 0; i < warm_up + std::size_t(frames); ++i) {
            kivo_ui::wake_ui_thread();
            if (!wait_for_frames(timed, first + i + 1)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    kivo::Status ran = kivo_ui::run_window(timed, options);
    driver.join();
    unsetenv("DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!ran) {
        std::fprintf(stderr, "# window frames: %s\n", ran.error().message.c_str());
        return std::nullopt;
    }
    std::vector<TimedApp::Times> all = timed.times();
    // Leave out the start-up frames and the warm-up.
    if (all.size() > std::size_t(frames)) all.erase(all.begin(), all.end() - frames);
    if (all.empty()) return std::nullopt;
    std::vector<double> frame_ms, present_ms, frame_cpu_ms, present_cpu_ms;
    for (const TimedApp::Times& t : all) {
        frame_ms.push_back(t.frame_ms);
        present_ms.push_back(t.present_ms);
        frame_cpu_ms.push_back(t.frame_cpu_ms);
        present_cpu_ms.push_back(t.present_cpu_ms);
    }
    return WindowFrames{median(frame_ms),     percentile(frame_ms, 0.99),
                        median(present_ms),   percentile(present_ms, 0.99),
                        median(frame_cpu_ms), median(present_cpu_ms)};
}

}  // namespace bench

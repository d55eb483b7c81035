// bench-control-window: the control socket against a real, idle chat window
// (an X display is needed: run it under `xvfb-run -a`; without a session bus
// it starts a private one, so that nothing autolaunches one). Prints
// "name value unit" lines; each figure is the median over the runs.
//
//   read_50_p50 / read_50_p99      a `read` of the last 50 messages of the
//                                  current channel, request written to answer
//                                  parsed, in ms (1,000 reads a run, each
//                                  sent once the window is idle again)
//   read_frames                    frames drawn during the 1,000 reads (they
//                                  change nothing, so none should be)
//   send_1000s_X_rate              SendMessage dispatches applied per second
//                                  while 1,000 a second are sent for 2 s
//   send_1000s_X_refused_busy      of the 2,000, how many found the request
//                                  queue full ("the instance is busy")
//   send_1000s_X_frames            frames drawn during those 2 s
//   send_1000s_X_worst_frame       the longest frame (update to presented)
//                                  drawn during those 2 s, in ms
//   send_1000s_X_frames_over_16ms  how many frames took longer than 16 ms
//   send_1000s_X_worst_serve       the longest answering of requests between
//                                  frames (the window's serve), in ms
//   send_1000s_X_worst_update /    the longest update (requests answered at
//     _worst_layout / _worst_draw  its top included), layout and draw pass of
//                                  those frames, in ms
//   send_1000s_X_worst_work        the longest update + layout + draw of one
//                                  frame: the frame without presenting it
//   send_1000s_X_work_over_16ms    how many frames took longer than 16 ms
//                                  without presenting
// X is "shown" for sends into the channel on screen and "other" for sends
// into a channel that is not.
//
// The window is the application's own window loop (SDL on the display,
// Cairo drawing, the toolkit's wake-up from the socket thread); it sleeps
// whenever nothing arrives, so every read is answered by an idle window.
// The document is the demo seed with 200 more messages in the current
// channel.

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/control/control_client.h"
#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/seed.h"
#include "bench/chat_bench.h"
#include "platform/ui/window.h"

namespace {

using bench::Clock;
using bench::median;
using bench::percentile;
using chat::app::ChatApp;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The chat window with a stopwatch around each frame: update starts it, the
// window's after-frame hook (after presenting) stops it.
class TimedApp final : public kivo_ui::App {
public:
    explicit TimedApp(ChatApp& app) : m_app(app) {}
    std::string_view type_name() const override { return m_app.type_name(); }
    void update(kivo_ui::UpdateContext& ctx) override {
        m_in_frame = true;
        m_frame_start = Clock::now();
        m_current = {};
        m_app.update(ctx);
        m_current.update = ms(Clock::now() - m_frame_start);
    }
    kivo::Status layout(kivo_ui::LayoutContext& ctx) override {
        auto const start = Clock::now();
        kivo::Status laid = m_app.layout(ctx);
        m_current.layout += ms(Clock::now() - start);
        return laid;
    }
    void draw(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame) override {
        auto const start = Clock::now();
        m_app.draw(canvas, frame);
        m_current.draw += ms(Clock::now() - start);
    }
    void draw_floating_surfaces(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame) override {
        m_app.draw_floating_surfaces(canvas, frame);
    }
    kivo_ui::EventResult handle_event(const kivo_ui::Event& event, kivo_ui::EventContext& ctx) override {
        return m_app.handle_event(event, ctx);
    }
    bool serve() override {
        auto const start = Clock::now();
        bool const frame = m_app.serve();
        std::lock_guard lock(m_mutex);
        m_serves.push_back({start, ms(Clock::now() - start)});
        return frame;
    }
    bool wants_frame() const override { return m_app.wants_frame(); }
    bool take_layout_dirty() override { return m_app.take_layout_dirty(); }

    // Called on the UI thread after each presented frame.
    void frame_done() {
        {
            std::lock_guard lock(m_mutex);
            m_frames.push_back({m_frame_start, ms(Clock::now() - m_frame_start), m_current});
        }
        m_in_frame = false;
    }
    // Between frames: the window sleeps until something wakes it.
    bool in_frame() const { return m_in_frame; }
    // The passes of one frame, in ms.
    struct Passes {
        double update = 0;
        double layout = 0;
        double draw = 0;
        double work() const { return update + layout + draw; }
    };
    struct FrameTime {
        Clock::time_point start;
        double ms = 0;
        Passes passes;
    };
    std::vector<FrameTime> frames_between(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(m_mutex);
        return between(m_frames, from, to);
    }
    std::vector<FrameTime> serves_between(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(m_mutex);
        return between(m_serves, from, to);
    }

private:
    static std::vector<FrameTime> between(const std::vector<FrameTime>& all, Clock::time_point from,
                                          Clock::time_point to) {
        std::vector<FrameTime> out;
        for (const FrameTime& f : all)
            if (f.start >= from && f.start <= to) out.push_back(f);
        return out;
    }

    ChatApp& m_app;
    Clock::time_point m_frame_start;
    Passes m_current;  // the frame being drawn (UI thread only)
    std::atomic<bool> m_in_frame{false};
    // The bench thread reads the frame times the UI thread writes; a
    // benchmark's own bookkeeping, never waited on by the window for long.
    std::mutex m_mutex;
    std::vector<FrameTime> m_frames;
    std::vector<FrameTime> m_serves;
};

// A session bus of our own for the window, when none is set: the window's
// toolkit would otherwise have libdbus autolaunch one, forking from a
// process whose other threads already run. Ended by PID.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder) {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
        std::string const address = "unix:path=" + (folder / "bus").string();
        std::string const flag = "--address=" + address;
        char const* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", flag.c_str(), nullptr};
        if (::posix_spawnp(&m_pid, "dbus-daemon", nullptr, nullptr, const_cast<char* const*>(argv),
                           environ) != 0) {
            m_pid = -1;
            return;
        }
        for (int i = 0; i < 200 && !std::filesystem::exists(folder / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~PrivateBus() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

private:
    pid_t m_pid = -1;
};

std::string next_line(chat::control::ControlClient& client) {
    auto line = client.read_line(120'000);
    if (!line || !*line) {
        std::fprintf(stderr, "bench-control-window: no answer\n");
        std::_Exit(1);
    }
    return **line;
}

struct Figures {
    std::vector<double> p50, p99, read_frames, rate, worst, over, refused, frames, worst_serve;
    std::vector<double> worst_update, worst_layout, worst_draw, worst_work, work_over;
};

void measure_reads(chat::control::ControlClient& client, TimedApp& timed, Figures& out) {
    std::string const read = R"({"id":1,"verb":"read","channel":"c_crit","last":50})";
    std::vector<double> round_trips;
    auto const first = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        // An idle window: the frame the previous request woke has finished.
        while (timed.in_frame()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto const start = Clock::now();
        (void)client.send_line(read);
        auto const answer = next_line(client);
        round_trips.push_back(ms(Clock::now() - start));
        if (answer.find("\"ok\":true") == std::string::npos) std::_Exit(1);
    }
    out.p50.push_back(percentile(round_trips, 0.50));
    out.p99.push_back(percentile(round_trips, 0.99));
    out.read_frames.push_back(double(timed.frames_between(first, Clock::now()).size()));
}

void measure_sends(chat::control::ControlClient& client, TimedApp& timed, Figures& out, int run,
                   std::string_view channel) {
    // 1,000 sends a second for two seconds, one per millisecond; answers are
    // read as they come, so the socket never backs up.
    auto const start = Clock::now();
    int answered = 0;
    int refused = 0;
    int const total = 2000;
    for (int i = 0; i < total; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
        std::string const line = fmt::format(
            R"({{"id":2,"verb":"dispatch","action":{{"SendMessage":{{"channel":"{}","id":"m_r{}s{}","author":"u_me","ts":1782477600,"text":"fast"}}}}}})",
            channel, run, i);
        (void)client.send_line(line);
        while (true) {
            auto ready = client.read_line(0);
            if (!ready || !*ready) break;
            refused += (*ready)->find("\"ok\":true") == std::string::npos;
            ++answered;
        }
    }
    while (answered < total) {
        refused += next_line(client).find("\"ok\":true") == std::string::npos;
        ++answered;
    }
    auto const end = Clock::now();
    out.rate.push_back((total - refused) / std::chrono::duration<double>(end - start).count());
    out.refused.push_back(refused);
    double worst = 0;
    int over = 0;
    TimedApp::Passes most;
    double worst_work = 0;
    int work_over = 0;
    auto const frames = timed.frames_between(start, end);
    for (const auto& f : frames) {
        worst = std::max(worst, f.ms);
        over += f.ms > 16.0;
        most.update = std::max(most.update, f.passes.update);
        most.layout = std::max(most.layout, f.passes.layout);
        most.draw = std::max(most.draw, f.passes.draw);
        worst_work = std::max(worst_work, f.passes.work());
        work_over += f.passes.work() > 16.0;
    }
    out.worst_update.push_back(most.update);
    out.worst_layout.push_back(most.layout);
    out.worst_draw.push_back(most.draw);
    out.worst_work.push_back(worst_work);
    out.work_over.push_back(work_over);
    out.frames.push_back(double(frames.size()));
    out.worst.push_back(worst);
    out.over.push_back(over);
    double worst_serve = 0;
    for (const auto& s : timed.serves_between(start, end)) worst_serve = std::max(worst_serve, s.ms);
    out.worst_serve.push_back(worst_serve);
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    int const runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench-control-window: needs an X display; run it under xvfb-run -a\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "bench-control-window-XXXXXX").string();
    fs::path const runtime = ::mkdtemp(pattern.data());
    PrivateBus bus(runtime);  // before any thread starts

    crdt::Document doc;
    chat::seed_demo(doc);
    for (int i = 0; i < 200; ++i) {
        (void)chat::apply_chat_action(
            doc,
            {chat::ChatAction::SendMessage{"c_crit", fmt::format("m_bench_{}", i), "u_lena", 1782472000 + i,
                                           fmt::format("Bench message number {} with a sentence of "
                                                       "ordinary length in it.",
                                                       i)}});
        doc.commit();
    }
    ChatApp app(doc);
    app.state().open_thread.reset();
    TimedApp timed(app);
    std::string const socket = (runtime / "bench.sock").string();
    if (!app.start_control_at(socket)) return 1;

    Figures shown;   // sends into the channel on screen
    Figures hidden;  // sends into another channel
    std::atomic<bool> failed{false};
    std::thread bench([&] {
        auto client = chat::control::ControlClient::connect(socket);
        if (!client) {
            failed = true;
        } else {
            // The first frames (fonts, the first layout) are not the idle window's.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            for (int run = 0; run < runs; ++run) measure_reads(*client, timed, shown);
            // Sends into a hidden channel first: those into the shown one
            // leave it thousands of messages longer.
            for (int run = 0; run < runs; ++run) measure_sends(*client, timed, hidden, run, "c_frontend");
            for (int run = 0; run < runs; ++run) measure_sends(*client, timed, shown, runs + run, "c_crit");
        }
        // SDL turns the signal into the window's quit event.
        std::raise(SIGTERM);
    });
    kivo_ui::WindowOptions options;
    options.title = "bench-control-window";
    options.require_display = true;
    options.interface_scale = 1;
    options.after_frame = [&] { timed.frame_done(); };
    kivo::Status ran = kivo_ui::run_window(timed, options);
    bench.join();
    fs::remove_all(runtime);
    if (!ran) {
        std::fprintf(stderr, "bench-control-window: %s\n", ran.error().message.c_str());
        return 1;
    }
    if (failed || shown.p50.empty()) return 1;
    std::printf("runs %d count\n", runs);
    std::printf("read_50_p50 %.3f ms\n", median(shown.p50));
    std::printf("read_50_p99 %.3f ms\n", median(shown.p99));
    std::printf("read_frames %.0f count\n", median(shown.read_frames));
    for (auto [name, f] : {std::pair{"shown", &shown}, std::pair{"other", &hidden}}) {
        std::printf("send_1000s_%s_rate %.0f per_s\n", name, median(f->rate));
        std::printf("send_1000s_%s_refused_busy %.0f count\n", name, median(f->refused));
        std::printf("send_1000s_%s_frames %.0f count\n", name, median(f->frames));
        std::printf("send_1000s_%s_worst_frame %.3f ms\n", name, median(f->worst));
        std::printf("send_1000s_%s_frames_over_16ms %.0f count\n", name, median(f->over));
        std::printf("send_1000s_%s_worst_serve %.3f ms\n", name, median(f->worst_serve));
        std::printf("send_1000s_%s_worst_update %.3f ms\n", name, median(f->worst_update));
        std::printf("send_1000s_%s_worst_layout %.3f ms\n", name, median(f->worst_layout));
        std::printf("send_1000s_%s_worst_draw %.3f ms\n", name, median(f->worst_draw));
        std::printf("send_1000s_%s_worst_work %.3f ms\n", name, median(f->worst_work));
        std::printf("send_1000s_%s_work_over_16ms %.0f count\n", name, median(f->work_over));
    }
    return 0;
}

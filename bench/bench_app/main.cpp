// bench-app: the per-frame cost of the chat window. Prints "name value unit"
// lines, each the median of several runs.
//
// The demo seed plus a channel of 20,000 messages made current, drawn at
// 1280×800 and scale 1: update (refresh included), layout and draw at the
// bottom of the list and scrolled to the middle, an idle frame, start-up to
// the first drawn frame, and resident memory with the demo seed. Then the
// real window on a private Xvfb and session bus: its process's memory
// (VmRSS, Pss and peak VmRSS, 4 s after start or once a big workspace has
// loaded) with the demo workspace and with the big one (the demo plus
// 100,000 messages, 20,000 of them in "c_crit", the channel it opens on),
// and the frames of an idle window woken 60 times (whole frame and
// presenting alone, median and 99th percentile, and the process's
// processor time), each the median of three runs. `bench-app window`
// measures the real window alone.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_app/window_frames.h"
#include "bench/bench_app/window_process.h"
#include "bench/chat_bench.h"

namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;

double resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void report(const char* name, double value, const char* unit) {
    std::printf("%s %.3f %s\n", name, value, unit);
}

using bench::Harness;

// Medians of update and of layout + draw over `runs` frames, after `prepare`.
void measure(Harness& h, const char* label, const std::function<void()>& prepare, int runs = 25) {
    std::vector<double> update_ms;
    std::vector<double> draw_ms;
    std::vector<double> frame_ms;
    for (int i = 0; i < runs; ++i) {
        prepare();
        auto t0 = Clock::now();
        h.update();
        double u = ms_since(t0);
        auto t1 = Clock::now();
        h.draw();
        double d = ms_since(t1);
        update_ms.push_back(u);
        draw_ms.push_back(d);
        frame_ms.push_back(u + d);
    }
    report(fmt::format("{}_update", label).c_str(), median(update_ms), "ms");
    report(fmt::format("{}_layout_draw", label).c_str(), median(draw_ms), "ms");
    report(fmt::format("{}_frame", label).c_str(), median(frame_ms), "ms");
}

// The real window's process (drivers included) with each workspace, then
// its frames in this process (last: it loads the window's libraries here).
void measure_window() {
    namespace fs = std::filesystem;
    char folder[] = "/tmp/bench-app-window-XXXXXX";
    if (!mkdtemp(folder)) return;
    struct Case {
        bench::Workspace kind;
        const char* label;
    };
    for (Case c : {Case{bench::Workspace::Demo, "demo"}, Case{bench::Workspace::Big, "big"}}) {
        fs::path const data = fs::path(folder) / c.label;
        if (!bench::write_workspace(c.kind, data)) continue;
        std::vector<double> rss, pss, peak;
        for (int i = 0; i < 3; ++i) {
            if (auto m = bench::window_process_memory(data)) {
                rss.push_back(m->resident_mb);
                pss.push_back(m->proportional_mb);
                peak.push_back(m->peak_resident_mb);
            }
        }
        if (rss.empty()) continue;
        report(fmt::format("window_process_{}_rss", c.label).c_str(), median(rss), "MB");
        report(fmt::format("window_process_{}_pss", c.label).c_str(), median(pss), "MB");
        report(fmt::format("window_process_{}_peak_rss", c.label).c_str(), median(peak), "MB");
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);

    std::vector<double> frame, frame_p99, present, present_p99, frame_cpu, present_cpu;
    for (int i = 0; i < 3; ++i) {
        if (auto f = bench::idle_window_frames(60)) {
            frame.push_back(f->frame_ms);
            frame_p99.push_back(f->frame_p99_ms);
            present.push_back(f->present_ms);
            present_p99.push_back(f->present_p99_ms);
            frame_cpu.push_back(f->frame_cpu_ms);
            present_cpu.push_back(f->present_cpu_ms);
        }
    }
    if (frame.empty()) return;
    report("window_idle_frame", median(frame), "ms");
    report("window_idle_frame_p99", median(frame_p99), "ms");
    report("window_present", median(present), "ms");
    report("window_present_p99", median(present_p99), "ms");
    report("window_idle_frame_cpu", median(frame_cpu), "ms");
    report("window_present_cpu", median(present_cpu), "ms");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "window") {
        measure_window();
        return 0;
    }
    // Start-up: build the application, seed the demo, draw the first frame.
    std::vector<double> startup;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        Harness h;
        h.frame.sync(h.app);
        h.draw();
        startup.push_back(ms_since(t0));
    }
    report("startup_first_frame", median(startup), "ms");

    Harness h;
    h.frame.sync(h.app);
    h.draw();
    report("resident_demo_seed", resident_mb(), "MB");

    // A channel of 20,000 messages in the current workspace, made current.
    bench::add_big_channel(h.app.document(), 20000);
    h.app.open_channel("ws_acme", "c_bench");
    h.update();
    h.draw();

    measure(h, "bottom", [&] { h.app.scroll_to_latest(); });
    measure(h, "middle", [&] {
        h.app.state().scroll.follow_latest = false;
        h.app.state().scroll.scroll_offset = h.app.state().scroll.content_height / 2;
    });
    // Nothing changed since the previous frame.
    h.app.scroll_to_latest();
    measure(h, "idle", [] {});
    // A message arrives in the big channel before each frame: the refresh
    // reads the channel again and the rows are rebuilt.
    int arrived = 0;
    measure(
        h, "new_message",
        [&] {
            h.app.dispatch({chat::ChatAction::SendMessage{"c_bench", fmt::format("m_arrived{}", arrived++),
                                                          "u_lena", 1782500000, "Just in."}});
        },
        9);
    measure_window();
    return 0;
}

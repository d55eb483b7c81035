// bench-app: the per-frame cost of the chat window. Prints "name value unit"
// lines, each the median of several runs.
//
// The demo seed plus a channel of 20,000 messages made current, drawn at
// 1280×800 and scale 1: update (refresh included), layout and draw at the
// bottom of the list and scrolled to the middle, an idle frame, start-up to
// the first drawn frame, resident memory with the demo seed, and that of the
// real window's process under Xvfb with the demo workspace.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace

int main() {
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

    // The real window's whole process, drivers included.
    std::vector<double> window_resident;
    for (int i = 0; i < 3; ++i)
        if (auto mb = bench::window_process_resident_mb()) window_resident.push_back(*mb);
    if (!window_resident.empty()) report("resident_window_process_demo", median(window_resident), "MB");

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
    return 0;
}

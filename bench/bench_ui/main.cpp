// bench-ui: text shaping and frame drawing figures of the UI toolkit.
// Prints "name value unit" per line; each value is the median of several runs.
// Every figure comes twice: wall-clock time, and the thread's CPU time
// (".cpu"), which stays meaningful on a machine shared with other work.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/gallery.h"
#include "platform/ui/shot_frame.h"
#include "platform/ui/text_renderer.h"

namespace {

using namespace kivo_ui;

// Measures CPU time charged to the calling thread alone, in milliseconds, so waiting or being
// preempted by other processes does not count.
double thread_cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Timing {
    double wall_ms;
    double cpu_ms;
};

// Runs setup untimed before each run, then times body on both clocks. The two lists are sorted
// separately, so the wall and CPU medians may come from different runs. With runs = 7 the median
// is index 3. Requires runs of at least one.
Timing median_ms(int runs, const std::function<void()>& setup, const std::function<void()>& body) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        setup();
        auto start = std::chrono::steady_clock::now();
        double cpu_start = thread_cpu_ms();
        body();
        cpu.push_back(thread_cpu_ms() - cpu_start);
        wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

std::vector<std::string> message_lines() {
    const char* words[] = {"deploy", "review",  "the",     "build", "shipped", "tomorrow", "channel",
                           "thread", "looks",   "good",    "to",    "me",      "can",      "you",
                           "check",  "latency", "numbers", "again", "please",  "thanks"};
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
        std::string line = fmt::format("#{} ", i);
        for (int w = 0; w < 6 + i % 9; ++w) line += std::string(words[(i * 7 + w * 3) % 20]) + " ";
        if (i % 10 == 0) line += "👍🎉";
        lines.push_back(line);
    }
    return lines;
}

// Writes two lines per figure, the second with the ".cpu" suffix.
void print(const std::string& name, Timing t, const char* unit) {
    fmt::print("{} {:.3f} {}\n", name, t.wall_ms, unit);
    fmt::print("{}.cpu {:.3f} {}\n", name, t.cpu_ms, unit);
}

}  // namespace

int main() {
    const int runs = 7;
    std::vector<std::string> lines = message_lines();
    TextRenderer text;
    Canvas canvas(900, 700);
    Color ink = Color::hex(0xeceef2);

    // Accumulates every measured width and is tested at the end, so the measuring loops have a
    // result the compiler must keep.
    double sink = 0;
    // Empties the cache before each run so every measure shapes from scratch. The cached figure
    // that follows reuses what the last uncached run left behind.
    print("text.measure_1000_uncached",
          median_ms(
              runs, [&] { text.clear_cache(); },
              [&] {
                  for (const std::string& l : lines) sink += text.measure(l, 15).width;
              }),
          "ms");
    print("text.measure_1000_cached",
          median_ms(
              runs, [&] {},
              [&] {
                  for (const std::string& l : lines) sink += text.measure(l, 15).width;
              }),
          "ms");
    // y = (i*19) % 680 wraps every 36 lines, so all 1000 lines land inside the 700-high canvas,
    // overlapping. The flush makes cairo finish pending drawing before the clock stops.
    auto draw_all = [&] {
        for (size_t i = 0; i < lines.size(); ++i)
            text.draw_text(canvas, lines[i], {10, double((i * 19) % 680)}, 15, ink);
        cairo_surface_flush(canvas.surface());
    };
    print("text.draw_1000_uncached",
          median_ms(
              runs,
              [&] {
                  text.clear_cache();
                  // Clears the canvas in setup so every run draws onto the same blank background
                  // outside the timed part.
                  canvas.clear(Color::hex(0x1c1e24));
              },
              draw_all),
          "ms");
    print("text.draw_1000_cached",
          median_ms(
              runs, [&] { canvas.clear(Color::hex(0x1c1e24)); }, draw_all),
          "ms");
    // The same lines as a scrolled message list: one below the other, so
    // only the ~37 that fall inside the canvas show; the rest must cost
    // next to nothing.
    auto draw_list = [&] {
        for (size_t i = 0; i < lines.size(); ++i)
            text.draw_text(canvas, lines[i], {10, double(i * 19) - 9000}, 15, ink);
        cairo_surface_flush(canvas.surface());
    };
    print("text.draw_1000_list_cached",
          median_ms(
              runs, [&] { canvas.clear(Color::hex(0x1c1e24)); }, draw_list),
          "ms");

    struct Shot {
        const char* name;
        uint32_t w, h;
        float scale;
    };
    // Both shots pass 1280×800 to the frame and differ only in the scale given to the theme.
    for (Shot shot : {Shot{"gallery.frame_1280x800_scale1", 1280, 800, 1.0f},
                      Shot{"gallery.frame_2560x1600_scale2", 1280, 800, 2.0f}}) {
        // Each shot gets a fresh app and frame. Sync, layout and one draw run before timing, so
        // the timed runs measure a redraw only.
        GalleryApp app;
        ShotFrame frame(shot.w, shot.h, Theme::dark(shot.scale));
        frame.sync(app);
        (void)frame.layout(app);
        (void)frame.draw(app);  // warm the caches as a running window would be
        print(shot.name,
              median_ms(
                  runs, [&] {},
                  [&] {
                      // Each timed run draws and flushes the resulting canvas. Layout is not
                      // repeated inside the timed body.
                      DrawnFrame drawn = frame.draw(app);
                      cairo_surface_flush(drawn.canvas.surface());
                  }),
              "ms");
    }
    if (sink < 0) fmt::print("impossible\n");
    return 0;
}

#pragma once

// What the chat benchmarks share: the chat window drawn offscreen, a
// channel of many ordinary messages in the demo workspace, and medians of
// timed runs.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/doc/ids.h"
#include "apps/chat/src/doc/writers.h"
#include "platform/ui/shot_frame.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The value at fraction `p` (0 to 1) of the sorted values, nearest rank.
inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * double(v.size() - 1) + 0.5)];
}

// The demo seed's window at 1280×800 and scale 1, a frame every 1/60 s.
struct Harness {
    chat::app::ChatApp app;
    kivo_ui::ShotFrame frame{1280, 800, kivo_ui::Theme::dark()};
    double now = 1;

    void update() {
        kivo_ui::UpdateContext ctx;
        ctx.now = now += 1.0 / 60;
        ctx.window = frame.window();
        ctx.theme = &frame.theme();
        app.update(ctx);
    }
    void draw() {
        (void)frame.layout(app);
        kivo_ui::DrawnFrame drawn = frame.draw(app);
    }
};

// Writes the text channel "c_bench" into the demo seed's "ws_acme" with
// `count` messages from four authors, every tenth with a reaction, and
// commits.
inline void add_big_channel(crdt::Document& doc, int count) {
    chat::write_channel(doc, {"c_bench", "ws_acme", "cat_acme_main", "bench", "twenty thousand messages", 9,
                              chat::ChannelKind::Text, false});
    const char* authors[] = {"u_lena", "u_otto", "u_nadia", "u_me"};
    for (int i = 0; i < count; ++i) {
        chat::MessageRecord m;
        m.author = authors[(i / 3) % 4];
        m.text = fmt::format(
            "Message {} — a line of ordinary chat text that wraps once the column gets narrow, "
            "with a little more to say.",
            i);
        if (i % 10 == 0) m.reactions.push_back({"👍", {"u_lena", "u_me"}});
        m.time = 1782400000 + i * 120;
        chat::append_message(doc, "c_bench", chat::new_id("m_"), m);
    }
    doc.commit();
}

}  // namespace bench

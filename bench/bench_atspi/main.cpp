// bench-atspi: what serving screen readers adds to a frame of the chat
// window. Prints "name value unit" lines, each the median of several runs.
//
// The demo seed plus a channel of 20,000 messages made current, drawn at
// 1280×800: the frame itself; the check the frame loop makes when no
// assistive technology listens; and, while one listens, building the tree
// and handing it over on the UI thread, and flattening and diffing it
// against the previous one on the bridge's thread, and the two together
// ("tree_cost", what a frame pays while someone listens). Measured with an
// idle frame (nothing changed), with a message arriving before each frame,
// and scrolling through the middle of the channel. The tree holds the
// messages in view only, so its size does not follow the channel's.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/chat_bench.h"
#include "platform/ui/atspi_channel.h"
#include "platform/ui/atspi_tree.h"

namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;

void report(const std::string& name, double value, const char* unit) {
    std::printf("%s %.4f %s\n", name.c_str(), value, unit);
}

using bench::Harness;

void measure(Harness& h, const std::string& label, const std::function<void()>& prepare, int runs) {
    kivo_ui::AtspiChannel channel;
    kivo_ui::FlatTree previous = kivo_ui::flatten(h.app.accessibility_tree());
    std::vector<double> frame_ms, check_ms, build_ms, diff_ms;
    size_t nodes = 0;
    for (int i = 0; i < runs; ++i) {
        prepare();
        auto t0 = Clock::now();
        h.update();
        h.draw();
        frame_ms.push_back(ms_since(t0));

        // No one listens: the frame loop asks and builds nothing.
        auto t1 = Clock::now();
        bool listening = false;
        for (int k = 0; k < 1000; ++k) listening |= channel.listening();
        check_ms.push_back(ms_since(t1) / 1000);
        if (listening) std::abort();

        // Someone listens: the UI thread builds the tree and hands it over.
        auto t2 = Clock::now();
        auto snapshot = std::make_unique<kivo_ui::AccessSnapshot>();
        snapshot->tree = h.app.accessibility_tree();
        channel.publish(std::move(snapshot));
        build_ms.push_back(ms_since(t2));

        // The bridge's thread takes it, flattens it and diffs it.
        auto t3 = Clock::now();
        std::unique_ptr<kivo_ui::AccessSnapshot> taken = channel.take_snapshot();
        kivo_ui::FlatTree next = kivo_ui::flatten(std::move(taken->tree));
        std::vector<kivo_ui::TreeChange> changes = kivo_ui::diff_trees(previous, next);
        diff_ms.push_back(ms_since(t3));
        nodes = next.nodes.size();
        previous = std::move(next);
    }
    std::vector<double> tree_ms;
    for (size_t i = 0; i < build_ms.size(); ++i) tree_ms.push_back(build_ms[i] + diff_ms[i]);
    report(label + "_frame", median(frame_ms), "ms");
    report(label + "_no_listener_check", median(check_ms) * 1e6, "ns");
    report(label + "_ui_build_and_publish", median(build_ms), "ms");
    report(label + "_bridge_flatten_and_diff", median(diff_ms), "ms");
    report(label + "_tree_cost", median(tree_ms), "ms");
    report(label + "_tree_nodes", double(nodes), "nodes");
}

}  // namespace

int main() {
    Harness h;
    h.frame.sync(h.app);
    h.update();
    h.draw();

    bench::add_big_channel(h.app.document(), 20000);
    h.app.open_channel("ws_acme", "c_bench");
    h.update();
    h.draw();
    h.app.scroll_to_latest();

    // Nothing changed since the previous frame, then a message arriving
    // before each frame (the list and its tree grow by one node).
    measure(
        h, "idle", [] {}, 25);
    int arrived = 0;
    auto arrive = [&] {
        chat::ChatAction::SendMessage message{"c_bench", fmt::format("m_arrived{}", arrived++), "u_lena",
                                              1782500000, "Just in."};
        h.app.dispatch({message});
    };
    measure(h, "new_message", arrive, 9);
    // Scrolling up through the middle of the channel, a wheel step a frame:
    // the rows in view, and so the tree's children, change every frame.
    h.app.state().scroll.scroll_offset = 400000;
    h.app.state().scroll.follow_latest = false;
    measure(
        h, "scrolling", [&] { h.app.state().scroll.scroll_offset += 132; }, 25);
    return 0;
}

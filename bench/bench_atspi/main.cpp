// bench-atspi: what serving screen readers adds to a frame of the chat
// window. Prints "name value unit" lines, each the median of several runs.
//
// The demo seed plus a channel of 20,000 messages made current, drawn at
// 1280×800: the frame itself; the check the frame loop makes when no
// assistive technology listens; and, while one listens, building the tree
// and handing it over on the UI thread, and flattening and diffing it
// against the previous one on the bridge's thread. Measured with an idle
// frame (nothing changed) and with a message arriving before each frame.
// The tree the application builds holds every message of the channel; the
// "rows_in_view" figures measure the bridge's own share with the list cut to
// the rows a window shows.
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
    report(label + "_frame", median(frame_ms), "ms");
    report(label + "_no_listener_check", median(check_ms) * 1e6, "ns");
    report(label + "_ui_build_and_publish", median(build_ms), "ms");
    report(label + "_bridge_flatten_and_diff", median(diff_ms), "ms");
    report(label + "_tree_nodes", double(nodes), "nodes");

    // The same, had the list exposed only the rows in view (the newest 40
    // here): what the bridge itself costs once the tree's size is bounded.
    auto in_view = [&] {
        kivo_ui::AccessNode tree = h.app.accessibility_tree();
        for (kivo_ui::AccessNode& child : tree.children)
            if (child.id == "message-list" && child.children.size() > 40)
                child.children.erase(child.children.begin(), child.children.end() - 40);
        return tree;
    };
    std::vector<double> small_build_ms, small_diff_ms;
    kivo_ui::FlatTree small_previous = kivo_ui::flatten(in_view());
    for (int i = 0; i < runs; ++i) {
        prepare();
        h.update();
        h.draw();
        kivo_ui::AccessNode tree = in_view();
        auto t0 = Clock::now();
        auto snapshot = std::make_unique<kivo_ui::AccessSnapshot>();
        snapshot->tree = std::move(tree);
        channel.publish(std::move(snapshot));
        small_build_ms.push_back(ms_since(t0));
        auto t1 = Clock::now();
        kivo_ui::FlatTree next = kivo_ui::flatten(std::move(channel.take_snapshot()->tree));
        std::vector<kivo_ui::TreeChange> changes = kivo_ui::diff_trees(small_previous, next);
        small_diff_ms.push_back(ms_since(t1));
        small_previous = std::move(next);
    }
    report(label + "_rows_in_view_publish", median(small_build_ms), "ms");
    report(label + "_rows_in_view_flatten_and_diff", median(small_diff_ms), "ms");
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
    return 0;
}

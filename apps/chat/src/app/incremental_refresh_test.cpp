// The refresh follows the document's changes and the layout patches the
// rows it said changed; both must equal what reading and measuring
// everything afresh gives.

#include <gtest/gtest.h>

#include <random>

#include "apps/chat/src/app/test_window.h"
#include "apps/chat/src/doc/doc_test_support.h"

namespace chat::app {
namespace {

// What a refresh reading everything afresh would leave in the state.
void expect_fresh(ChatApp& app) {
    crdt::Document& doc = app.document();
    const ChatState& state = app.state();
    ASSERT_EQ(state.workspaces, list_workspaces(doc));
    ASSERT_EQ(state.categories, list_categories(doc));
    ASSERT_EQ(state.people, list_people(doc));
    std::vector<ChannelRow> channels;
    for (const ChannelInfo& c : list_channels(doc))
        channels.push_back(
            {c, c.id == state.current_channel ? 0 : unread_count(doc, c.id, state.local_user)});
    ASSERT_EQ(state.channels, channels);
    for (const ChannelRow& row : state.channels) {
        if (row.info.kind != ChannelKind::Voice) continue;
        ASSERT_EQ(state.voice.at(row.info.id), list_presence(doc, row.info.id));
    }

    std::vector<MessageInfo> messages = list_messages(doc, state.current_channel);
    ASSERT_EQ(state.messages, messages) << state.current_channel;
    std::vector<std::size_t> shown;
    std::map<std::string, std::vector<std::size_t>, std::less<>> replies;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].parent)
            replies[*messages[i].parent].push_back(i);
        else
            shown.push_back(i);
    }
    ASSERT_EQ(state.shown, shown);
    ASSERT_EQ(state.replies, replies);
}

// The rows the last layout kept and patched, against rows measured anew:
// an expanded agent record that no message has changes the rows' inputs,
// which measures every row again.
void expect_rows_as_measured_anew(testing::Window& w) {
    std::vector<RowLayout> patched = w.app.frame_layout().rows;
    w.app.state().expanded_work.insert("m_no_such_message");
    ASSERT_TRUE(w.frame->layout(w.app).has_value());
    ASSERT_EQ(w.app.frame_layout().rows, patched);
    w.app.state().expanded_work.erase("m_no_such_message");
    ASSERT_TRUE(w.frame->layout(w.app).has_value());
}

// Seeded runs of every action kind, a few per frame, now and then merged
// from a replica, with the channel on screen changing now and then: after
// every frame the state and the rows equal a fresh read and a fresh
// measure.
TEST(IncrementalRefresh, EqualsAFreshReadAfterRandomActions) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        testing::Window w;
        w.app.state().open_thread.reset();
        crdt::Document& doc = w.app.document();
        for (int step = 0; step < 60; ++step) {
            SCOPED_TRACE(step);
            int actions = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < actions; ++i) {
                ChatAction action = test::random_action(doc, rng, step * 10 + i);
                // Most sends into the channel on screen, as a busy channel gets them.
                if (auto* send = std::get_if<ChatAction::SendMessage>(&action.value); send && rng() % 2 == 0)
                    send->channel = w.app.state().current_channel;
                w.app.dispatch(action);
                // A refresh between frames, as operations from other
                // programs make: the next layout patches for both.
                if (rng() % 4 == 0) w.app.refresh();
            }
            if (rng() % 8 == 0) {
                crdt::Document other = doc.fork(test::actor(9));
                test::apply(other, {test::random_action(other, rng, step * 10 + 5),
                                    test::random_action(other, rng, step * 10 + 6)});
                ASSERT_TRUE(doc.merge(other));
            }
            if (rng() % 10 == 0 && !w.app.state().channels.empty()) {
                const ChannelRow& row = w.app.state().channels[rng() % w.app.state().channels.size()];
                w.app.open_channel(row.info.workspace, row.info.id);
            }
            w.redraw();
            expect_fresh(w.app);
            // Every other frame, so that a patch also builds on a patch.
            if (step % 2 == 1) expect_rows_as_measured_anew(w);
        }
    }
}

}  // namespace
}  // namespace chat::app

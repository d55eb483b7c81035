#include "apps/chat/src/app/workspace_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apps/chat/src/app/test_window.h"

namespace chat::app {
namespace {

using testing::Window;

// Redraws until the workspace's index has been built and adopted.
bool wait_for_index(Window& w) {
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        w.redraw();
        if (w.app.services().workspace_search.catalog()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The palette finds a message of a channel that is not on screen, and
// opening it goes there.
TEST(WorkspaceSearch, ThePaletteFindsAMessageOfAnotherChannelAndOpensIt) {
    Window w;
    ASSERT_NE(w.app.state().current_channel, "c_general");
    ASSERT_TRUE(wait_for_index(w));
    w.send(kivo_ui::Event::chord(U'k', {false, true}));
    ASSERT_TRUE(w.app.state().palette.open);
    w.type("switch workspaces rail");
    const auto& hits = w.app.state().palette.hits;
    auto general = std::find_if(hits.begin(), hits.end(), [](const kivo_search::SearchHit& hit) {
        return hit.result.group == "Messages" && hit.result.subtitle.find("#general") != std::string::npos;
    });
    ASSERT_NE(general, hits.end());
    while (w.app.state().palette.selected < std::size_t(general - hits.begin())) w.key(kivo_ui::Key::Down);
    w.key(kivo_ui::Key::Enter);
    EXPECT_FALSE(w.app.state().palette.open);
    EXPECT_EQ(w.app.state().current_channel, "c_general");
    EXPECT_TRUE(w.app.state().jump_target);
}

// A message that arrives in a channel nobody has open is found at once,
// by the palette and by other programs alike (both ask search_provider).
TEST(WorkspaceSearch, FollowsMessagesArrivingElsewhere) {
    Window w;
    ASSERT_TRUE(wait_for_index(w));
    w.app.dispatch({ChatAction::SendMessage{"c_general",
                                            "m_elsewhere",
                                            "u_lena",
                                            1782470000,
                                            "the zeppelin lands at noon",
                                            std::nullopt,
                                            std::nullopt,
                                            {},
                                            std::nullopt}});
    w.redraw();
    auto provider = w.app.search_provider();
    auto page = provider->query_page("zeppelin", std::nullopt);
    ASSERT_EQ(page.hits.size(), 1u);
    EXPECT_EQ(page.hits.front().result.key, "chat.message:m_elsewhere");
}

}  // namespace
}  // namespace chat::app

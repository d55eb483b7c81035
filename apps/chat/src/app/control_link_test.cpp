// The window's control socket: requests are answered by the update pass of
// the window itself (no thread of its own), through the same dispatch,
// operation handler and search provider the user's gestures reach.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/hand_over.h"
#include "apps/chat/src/app/test_tick.h"
#include "apps/chat/src/control/control_client.h"
#include "apps/chat/src/control/protocol.h"
#include "apps/chat/src/control/socket_place.h"
#include "apps/chat/src/doc/read_model.h"

namespace chat::app {
namespace {

namespace fs = std::filesystem;
using testing::tick;

class WindowSocket : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kivo-window-XXXXXX").string();
        runtime = ::mkdtemp(pattern.data());
        path = control::socket_path(runtime.string(), "/data/dir");
        tick(app);
    }
    void TearDown() override { fs::remove_all(runtime); }

    // Sends one request and runs frames until its answer arrives.
    Json ask(control::ControlClient& client, const std::string& line) {
        EXPECT_TRUE(client.send_line(line));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            tick(app);
            auto got = client.read_line(10);
            if (!got) return Json();
            if (*got) {
                auto parsed = parse_json(**got);
                return parsed ? *parsed : Json();
            }
        }
        return Json();
    }

    fs::path runtime;
    std::string path;
    ChatApp app;
};

TEST_F(WindowSocket, RequestsReachTheWindowsDispatchNavigationAndSearch) {
    ASSERT_TRUE(app.start_control_at(path));
    auto client = control::ControlClient::connect(path);
    ASSERT_TRUE(client) << client.error().message;
    using control::Verb;

    Json posted =
        ask(*client,
            control::request_line(
                1, Verb::Invoke,
                {{"address", "chat.channel:c_crit"}, {"action", "post"}, {"text", "from another program"}}));
    ASSERT_EQ(posted["ok"], true) << posted.dump();
    auto messages = list_messages(app.document(), "c_crit");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, "from another program");
    EXPECT_EQ(messages.back().author, app.state().local_user);
    // The same frame refreshed the list the window shows.
    EXPECT_TRUE(app.state().find_message(messages.back().id));

    // Navigation moves this window's selection.
    Json moved = ask(
        *client, control::request_line(
                     2, Verb::Operation,
                     {{"operation", {{"OpenChannel", {{"workspace", "ws_kivo"}, {"channel", "c_kernel"}}}}},
                      {"type", "view"}}));
    ASSERT_EQ(moved["ok"], true) << moved.dump();
    EXPECT_EQ(app.state().current_channel, "c_kernel");

    // Search answers from the window's "Chat" provider.
    Json found = ask(*client, control::request_line(3, Verb::Search, {{"query", "kernel"}}));
    ASSERT_EQ(found["ok"], true) << found.dump();
    EXPECT_GT(found["result"]["total"].get<std::size_t>(), 0u);

    Json listed = ask(*client, control::request_line(4, Verb::Resources));
    ASSERT_EQ(listed["ok"], true);
    EXPECT_EQ(listed["result"]["resources"][0]["kind"], "chat.workspace");
}

TEST_F(WindowSocket, AViewOnlyWindowRefusesWritesFromOutside) {
    app.state().permissions = kivo_ui::PermissionContext::view_only();
    ASSERT_TRUE(app.start_control_at(path));
    auto client = control::ControlClient::connect(path);
    ASSERT_TRUE(client);
    auto heads = app.document().heads();
    Json refused =
        ask(*client, control::request_line(
                         1, control::Verb::Invoke,
                         {{"address", "chat.channel:c_crit"}, {"action", "post"}, {"text", "not allowed"}}));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], std::string(control::view_only_error));
    EXPECT_EQ(app.document().heads(), heads);
}

TEST_F(WindowSocket, InviteSaysWhyAWindowThatCannotSyncMakesNoCode) {
    ASSERT_TRUE(app.start_control_at(path));
    auto client = control::ControlClient::connect(path);
    ASSERT_TRUE(client) << client.error().message;
    auto invite = [&] { return ask(*client, control::request_line(1, control::Verb::Invite))["error"]; };
    EXPECT_EQ(invite(), "this window keeps no data directory to sync from");
    app.services().sync_dir = runtime / "data";
    ::setenv("KIVO_CHAT_SYNC", "off", 1);
    EXPECT_EQ(invite(), "sync is off here (KIVO_CHAT_SYNC=off)");
    ::unsetenv("KIVO_CHAT_SYNC");
    app.state().permissions = kivo_ui::PermissionContext::view_only();
    EXPECT_EQ(invite(), std::string(control::view_only_error));
    EXPECT_FALSE(app.services().sync) << "nothing was started";
    EXPECT_FALSE(fs::exists(runtime / "data" / "sync-invites.json"));
}

TEST_F(WindowSocket, ASecondStartHandsOverAndTheWindowIsRaisedOnce) {
    EXPECT_EQ(hand_over_to_running(path, 1000), HandOver::NoInstance);
    ASSERT_TRUE(app.start_control_at(path));
    // A second window of the same data directory cannot listen beside it.
    ChatApp second;
    EXPECT_FALSE(second.start_control_at(path));

    auto handed = std::async(std::launch::async, [this] { return hand_over_to_running(path, 10'000); });
    while (handed.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) tick(app);
    EXPECT_EQ(handed.get(), HandOver::Done);
    kivo_ui::App& toolkit_view = app;
    EXPECT_TRUE(toolkit_view.take_raise_request());
    EXPECT_FALSE(toolkit_view.take_raise_request());
}

}  // namespace
}  // namespace chat::app

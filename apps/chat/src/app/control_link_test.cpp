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

// Each test gets its own temporary runtime directory, a socket path derived from it and a
// data-directory string, and a window that has already run one frame before any socket is started.
class WindowSocket : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kivo-window-XXXXXX").string();
        // mkdtemp fills in the XXXXXX suffix in place, which is why the writable buffer of the
        // string is passed.
        runtime = ::mkdtemp(pattern.data());
        // Other windows below derive their paths from other data-directory strings, so that
        // several sockets can listen side by side in one runtime directory.
        path = control::socket_path(runtime.string(), "/data/dir");
        tick(app);
    }
    // Removes the socket files together with any sync data the test put under the runtime
    // directory.
    void TearDown() override { fs::remove_all(runtime); }

    // Sends one request and runs frames until its answer arrives.
    Json ask(control::ControlClient& client, const std::string& line) {
        // The window has no serving thread: an answer exists only after tick runs its update pass,
        // so frames and 10-unit reads alternate. A failed read or unparsable reply gives an empty
        // Json, and the 10-second deadline ends a lost reply as a failure rather than a hang.
        EXPECT_TRUE(client.send_line(line));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            tick(app);
            auto got = client.read_line(10);
            if (!got) return Json();
            // An empty inner value means no line yet, so another frame is run.
            if (*got) {
                auto parsed = parse_json(**got);
                return parsed ? *parsed : Json();
            }
        }
        return Json();
    }

    fs::path runtime;
    std::string path;
    // Built fresh for each test; the tests rely on its initial document holding ws_kivo with
    // c_crit, c_kernel and c_warroom.
    ChatApp app;
};

TEST_F(WindowSocket, RequestsReachTheWindowsDispatchNavigationAndSearch) {
    // The fixture's path rather than start_control, which would look up the current socket
    // location.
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
    // The post carries the window's own local user as author, as a gesture in the window would.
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

    // The first resource listed is of the workspace kind.
    Json listed = ask(*client, control::request_line(4, Verb::Resources));
    ASSERT_EQ(listed["ok"], true);
    EXPECT_EQ(listed["result"]["resources"][0]["kind"], "chat.workspace");
}

// View-only permissions are set before the socket starts, then a write is attempted over it.
TEST_F(WindowSocket, AViewOnlyWindowRefusesWritesFromOutside) {
    app.state().permissions = kivo_ui::PermissionContext::view_only();
    ASSERT_TRUE(app.start_control_at(path));
    auto client = control::ControlClient::connect(path);
    ASSERT_TRUE(client);
    // The heads are taken before the request; unchanged heads afterwards show that nothing was
    // committed to the document.
    auto heads = app.document().heads();
    Json refused =
        ask(*client, control::request_line(
                         1, control::Verb::Invoke,
                         {{"address", "chat.channel:c_crit"}, {"action", "post"}, {"text", "not allowed"}}));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], std::string(control::view_only_error));
    EXPECT_EQ(app.document().heads(), heads);
}

// The invite's error is checked three times, changing one condition between asks: first no data
// directory, then a directory with the sync variable off, then a view-only window.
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
    // None of the refused invites started a sync service or wrote an invites file into the data
    // directory.
    EXPECT_FALSE(app.services().sync) << "nothing was started";
    EXPECT_FALSE(fs::exists(runtime / "data" / "sync-invites.json"));
}

TEST_F(WindowSocket, ASecondStartHandsOverAndTheWindowIsRaisedOnce) {
    // Before anything listens, handing over finds no instance.
    EXPECT_EQ(hand_over_to_running(path, 1000), HandOver::NoInstance);
    ASSERT_TRUE(app.start_control_at(path));
    // A second window of the same data directory cannot listen beside it.
    ChatApp second;
    // The path is already taken by the first window, so the second start fails.
    EXPECT_FALSE(second.start_control_at(path));

    // Handing over runs on another thread because its answer needs the window's frames, which this
    // thread keeps running every 10 ms until the future is ready.
    auto handed = std::async(std::launch::async, [this] { return hand_over_to_running(path, 10'000); });
    while (handed.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) tick(app);
    EXPECT_EQ(handed.get(), HandOver::Done);
    kivo_ui::App& toolkit_view = app;
    // The raise request is taken once and then cleared, so the second take is false.
    EXPECT_TRUE(toolkit_view.take_raise_request());
    EXPECT_FALSE(toolkit_view.take_raise_request());
}

// Continuity over the socket: one window exports the call it is in, another
// resumes it on its next frame; what either refuses leaves it unchanged.
TEST_F(WindowSocket, ACallTravelsBetweenWindowsThroughExportAndResume) {
    using control::Verb;
    ASSERT_TRUE(app.start_control_at(path));
    auto client = control::ControlClient::connect(path);
    ASSERT_TRUE(client);
    // Exporting with no running call is refused with an error instead of an empty record.
    Json idle = ask(*client, control::request_line(1, Verb::CallExport));
    EXPECT_EQ(idle["error"], "not in a call") << idle.dump();

    // Opening a voice channel joins its call.
    Json joined = ask(
        *client, control::request_line(
                     2, Verb::Operation,
                     {{"operation", {{"OpenChannel", {{"workspace", "ws_kivo"}, {"channel", "c_warroom"}}}}},
                      {"type", "view"}}));
    ASSERT_EQ(joined["ok"], true) << joined.dump();
    ASSERT_TRUE(app.state().call.in_call);
    // Set directly so that the export can be checked for carrying the microphone state.
    app.state().call.muted = true;
    Json exported = ask(*client, control::request_line(3, Verb::CallExport));
    ASSERT_EQ(exported["ok"], true) << exported.dump();
    Json continuation = exported["result"]["continuation"];
    EXPECT_EQ(exported["result"]["kind"], 1);
    EXPECT_EQ(continuation["workspace_id"], "ws_kivo");
    EXPECT_EQ(continuation["channel_id"], "c_warroom");
    EXPECT_EQ(continuation["controls"]["microphone_muted"], true);

    // Another window of another data directory, and a view-only one.
    auto resume = [](ChatApp& window, control::ControlClient& to, Json params) {
        EXPECT_TRUE(to.send_line(control::request_line(7, Verb::CallResume, std::move(params))));
        for (int i = 0; i < 1000; ++i) {
            tick(window);
            auto got = to.read_line(10);
            if (!got) return Json();
            if (*got) return parse_json(**got).value_or(Json());
        }
        return Json();
    };
    ChatApp other;
    tick(other);
    ASSERT_TRUE(other.start_control_at(control::socket_path(runtime.string(), "/data/other")));
    auto other_client =
        control::ControlClient::connect(control::socket_path(runtime.string(), "/data/other"));
    ASSERT_TRUE(other_client);
    auto ask_other = [&](Json params) { return resume(other, *other_client, std::move(params)); };

    // Three altered copies of the valid record: an added top-level key, shared audio turned on,
    // and a text channel in place of the voice channel.
    Json fifth_key = continuation;
    fifth_key["extra"] = true;
    Json shares_audio = continuation;
    shares_audio["media"]["share_audio"] = true;
    Json text_channel = continuation;
    text_channel["channel_id"] = "c_crit";
    struct Refused {
        const char* name;
        Json params;
        std::string error;
    };
    std::string refused_text =
        "the continuation was refused: it is not a valid call in a voice channel of its workspace";
    std::vector<Refused> refusals{
        {"fifth key", {{"continuation", fifth_key}}, refused_text},
        {"shared audio", {{"continuation", shares_audio}}, refused_text},
        {"a text channel", {{"continuation", text_channel}}, refused_text},
        {"another payload kind", {{"continuation", continuation}, {"kind", 2}}, refused_text},
        {"no record", Json::object(), "missing \"continuation\""},
    };
    // Every refusal must leave the other window out of any call and with no continuation pending.
    for (const Refused& r : refusals) {
        SCOPED_TRACE(r.name);
        Json answer = ask_other(r.params);
        EXPECT_EQ(answer["ok"], false) << answer.dump();
        EXPECT_EQ(answer["error"], r.error);
        EXPECT_FALSE(other.state().call.in_call);
        EXPECT_FALSE(other.state().call.pending_continuation.has_value());
    }

    // The exported text itself, exactly as the first window gave it.
    Json resumed = ask_other({{"continuation", continuation.dump()}});
    ASSERT_EQ(resumed["ok"], true) << resumed.dump();
    // The answer arrives before the call is joined; one more frame passes before in_call is
    // checked.
    tick(other);
    EXPECT_TRUE(other.state().call.in_call);
    EXPECT_EQ(other.state().call.call_channel, "c_warroom");
    // The mute set in the first window arrives with the resumed call.
    EXPECT_TRUE(other.state().call.muted);

    // A view-only window refuses to resume: resuming writes its ticket.
    ChatApp viewer;
    // Made view-only before its first frame and before its socket starts.
    viewer.state().permissions = kivo_ui::PermissionContext::view_only();
    tick(viewer);
    ASSERT_TRUE(viewer.start_control_at(control::socket_path(runtime.string(), "/data/viewer")));
    auto viewer_client =
        control::ControlClient::connect(control::socket_path(runtime.string(), "/data/viewer"));
    ASSERT_TRUE(viewer_client);
    Json view_only = resume(viewer, *viewer_client, {{"continuation", continuation}});
    EXPECT_EQ(view_only["error"], std::string(control::view_only_error));
    // The refused resume leaves nothing pending for a later frame to join.
    EXPECT_FALSE(viewer.state().call.pending_continuation.has_value());
}

}  // namespace
}  // namespace chat::app

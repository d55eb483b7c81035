/*
 * Drives ChatApp through its public surface (ticks that run the update pass, refresh, dispatched
 * actions, activated targets and the navigation calls) and checks the resulting ChatState and
 * document. The helpers read a channel's unread count, post a message, and list the UDP ports this
 * process holds open, which lets the media test see when an endpoint listens. Most tests tick once
 * before checking anything, so the update pass has built the document and the rows first; the
 * tests that set `starter`, `live` or a media factory do so before that first tick.
 */
#include "apps/chat/src/app/chat_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/test_tick.h"
#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/seed.h"
#include "apps/chat/src/media/peer_media_transport.h"
#include "platform/p2p/endpoint_addr.h"

namespace chat::app {
namespace {

using testing::tick;

// Returns 9999 for a channel with no row, so a missing row can never pass an expectation of 0 or
// 1.
std::uint32_t unread_of(const ChatApp& app, std::string_view channel) {
    const ChannelRow* row = app.state().find_channel(channel);
    return row ? row->unread : 9999;
}

// The local UDP ports of the sockets this process holds open: the kernel's
// socket tables, kept to the inodes among this process's descriptors.
std::set<unsigned> udp_ports_of_this_process() {
    // The inode numbers of every socket among this process's open descriptors, read from the
    // "socket:[inode]" link targets.
    std::set<std::string> inodes;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        // Strips the 8-character "socket:[" prefix and the closing bracket: "socket:[12345]" has
        // size 14, so substr(8, 5) gives "12345".
        if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<unsigned> ports;
    // Both tables list every UDP socket of the network namespace, not only this process's, hence
    // the inode filter below; IPv6 sockets appear only in the second.
    for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Only `local` and `inode`, the second and tenth columns, are used; the rest are read
            // just to step past them.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            // A socket whose inode is not among this process's descriptors belongs to another
            // process.
            if (inodes.count(inode) == 0) continue;
            // The local address is "hexaddress:hexport", so the port is parsed in base 16:
            // "0100007F:1F90" gives 0x1F90 = 8080.
            ports.insert(static_cast<unsigned>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

// Dispatches a plain text message with a fixed timestamp; the author defaults to someone other
// than the state's default local user "u_me".
void post(ChatApp& app, std::string channel, std::string id, std::string author = "u_lena") {
    app.dispatch(
        {ChatAction::SendMessage{std::move(channel), std::move(id), std::move(author), 1782476000, "hi"}});
}

// Checks the values a freshly constructed app holds before any tick, which are the initializers of
// ChatState.
TEST(ChatAppState, BuiltStateHasTheDocumentedDefaults) {
    ChatApp app;
    EXPECT_EQ(app.type_name(), "chat::app::ChatApp");
    EXPECT_EQ(app.state().current_workspace, "ws_acme");
    EXPECT_EQ(app.state().current_channel, "c_crit");
    EXPECT_EQ(app.state().context_workspace, "ws_acme");
    EXPECT_EQ(app.state().open_thread, std::optional<std::string>("m_concept"));
    EXPECT_TRUE(app.state().scroll.follow_latest);
    EXPECT_FALSE(app.state().inbox_mode);
    EXPECT_FALSE(app.state().live);
    EXPECT_EQ(app.state().local_user, "u_me");
    EXPECT_EQ(app.operation_kinds(), std::vector<std::string>{"chat.operation"});
}

// After one tick the demo document exists, and the default selection (ws_acme, c_crit, thread
// m_concept) is kept because all of it is present there.
TEST(ChatAppUpdate, SeedsTheDemoAndKeepsAThreadWhoseRootIsShown) {
    ChatApp app;
    tick(app);
    EXPECT_TRUE(is_seeded(app.document()));
    EXPECT_EQ(app.state().workspaces.size(), 3u);
    EXPECT_EQ(app.state().current_channel, "c_crit");
    EXPECT_EQ(app.state().shown_messages().size(), 8u);  // replies are not in the list
    ASSERT_TRUE(app.state().has_replies("m_concept"));
    EXPECT_EQ(app.state().replies_of("m_concept").size(), 3u);
    EXPECT_EQ(app.state().open_thread, std::optional<std::string>("m_concept"));
    // `voice` maps a voice channel id to its participants.
    EXPECT_EQ(app.state().voice.at("c_huddle").size(), 3u);
}

// With `starter` set before the first tick, the default selection names a workspace and channel
// the home seed lacks, so the update moves it to ws_home's #general and closes the thread.
TEST(ChatAppUpdate, StarterSeedsHomeAndRepairsTheMissingWorkspace) {
    ChatApp app;
    app.state().starter = true;
    tick(app);
    ASSERT_EQ(app.state().workspaces.size(), 1u);
    EXPECT_EQ(app.state().current_workspace, "ws_home");
    EXPECT_EQ(app.state().context_workspace, "ws_home");
    EXPECT_EQ(app.state().current_channel, "c_general");
    EXPECT_FALSE(app.state().open_thread) << "the thread root is not in #general";
    EXPECT_FALSE(app.state().thread_focus);
}

// `live` on a document with nothing in it makes the first tick write a workspace and the local
// person from local_user and local_name.
TEST(ChatAppUpdate, LiveStartWritesTheLocalPersonOnAnEmptyDocument) {
    ChatApp app;
    app.state().live = true;
    app.state().open_thread.reset();
    app.state().local_user = "u_0123456789abcdef";
    app.state().local_name = "Ada";
    app.state().local_initials = "AD";
    tick(app);
    ASSERT_EQ(app.state().workspaces.size(), 1u);
    EXPECT_EQ(app.state().workspaces[0].name, "My Workspace");
    ASSERT_NE(app.state().find_person("u_0123456789abcdef"), nullptr);
    EXPECT_EQ(app.state().find_person("u_0123456789abcdef")->name, "Ada");
    EXPECT_TRUE(app.state().local_user_in_workspace());
}

TEST(ChatAppRefresh, RepairsAChannelOfAnotherWorkspaceAndZeroesTheCurrentUnread) {
    ChatApp app;
    tick(app);
    app.state().current_channel = "c_kernel";  // a channel of ws_kivo while ws_acme is current
    app.refresh();
    // refresh() replaces a channel outside the current workspace with one of its own, here
    // c_general.
    EXPECT_EQ(app.state().current_channel, "c_general");
    // The current channel's row always shows 0 unread.
    EXPECT_EQ(unread_of(app, "c_general"), 0u);

    // An id that names no channel at all is repaired in the same way.
    app.state().current_channel = "c_nope";
    app.refresh();
    EXPECT_EQ(app.state().current_channel, "c_general");

    // A workspace without text channels keeps the selection.
    app.state().current_workspace = "ws_none";
    app.state().current_channel = "c_crit";
    app.refresh();
    EXPECT_EQ(app.state().current_channel, "c_crit");
    tick(app);  // the update then moves to the first workspace
    EXPECT_EQ(app.state().current_workspace, "ws_acme");
    EXPECT_EQ(app.state().current_channel, "c_general");
}

// Read marks advance only while the list follows the latest message, and choosing a channel marks
// it read immediately.
TEST(ChatAppReadMarking, MarksAtTheBottomAndCatchesUpAfterReturning) {
    ChatApp app;
    tick(app);
    // Following the latest by default, the first tick marks all 8 shown messages of c_crit read
    // for u_me.
    EXPECT_EQ(read_count(app.document(), "c_crit", "u_me"), 8);
    post(app, "c_random", "m_r1");
    app.refresh();
    // A post to another channel leaves that channel's row 1 unread.
    EXPECT_EQ(unread_of(app, "c_random"), 1u);

    // Scrolled up: a new message leaves the stored count behind.
    app.state().scroll.follow_latest = false;
    post(app, "c_crit", "m_new");
    tick(app);
    EXPECT_EQ(read_count(app.document(), "c_crit", "u_me"), 8);
    // Jumping to the latest resumes following, so the next tick catches up to 9, the 8 earlier
    // messages plus m_new.
    app.activate(target::jump_to_latest);
    tick(app);
    EXPECT_EQ(read_count(app.document(), "c_crit", "u_me"), 9);

    // Choosing a channel row marks it read at once.
    app.activate(target::with(target::channel, "c_random"));
    EXPECT_EQ(read_count(app.document(), "c_random", "u_me"), 1);
    EXPECT_EQ(unread_of(app, "c_random"), 0u);
}

// Opening a workspace resets the mode, thread and scroll; revealing a message sets a jump;
// revealing a reply opens its thread.
TEST(ChatAppNavigation, OperationsResetOrKeepTheListAsDocumented) {
    ChatApp app;
    tick(app);
    app.state().inbox_mode = true;
    app.state().scroll.scroll_offset = 300;
    app.state().scroll.follow_latest = false;
    // Opening a workspace leaves the inbox, closes the thread, selects its channel c_kernel and
    // scrolls back to the bottom.
    app.open_workspace("ws_kivo");
    EXPECT_FALSE(app.state().inbox_mode);
    EXPECT_FALSE(app.state().open_thread);
    EXPECT_EQ(app.state().current_channel, "c_kernel");
    EXPECT_EQ(app.state().scroll.scroll_offset, 0);
    EXPECT_TRUE(app.state().scroll.follow_latest);

    app.open_channel("ws_acme", "c_crit");
    // Without a thread root the reveal closes the thread, sets a pending jump to the message and
    // stops following the latest.
    app.reveal_message("ws_acme", "c_crit", "m_otto", std::nullopt);
    EXPECT_FALSE(app.state().open_thread);
    EXPECT_EQ(app.state().jump_target, std::optional<std::string>("m_otto"));
    EXPECT_TRUE(app.state().scroll.jump_pending);
    EXPECT_FALSE(app.state().scroll.follow_latest);

    app.state().right_slide.user_override = false;
    // With a thread root the reveal opens that thread, focuses its composer and sets the right
    // panel's override to true.
    app.reveal_message("ws_acme", "c_crit", "m_reply", std::string("m_concept"));
    EXPECT_EQ(app.state().open_thread, std::optional<std::string>("m_concept"));
    EXPECT_TRUE(app.state().thread_focus);
    EXPECT_EQ(app.state().right_slide.user_override, std::optional<bool>(true));

    // Showing a person closes the thread and drops the jump target.
    app.show_person("u_lena");
    EXPECT_FALSE(app.state().open_thread);
    EXPECT_FALSE(app.state().jump_target);
    EXPECT_EQ(app.state().shown_person, std::optional<std::string>("u_lena"));

    // Any activation clears the jump target and the shown person.
    app.state().jump_target = "m_otto";
    app.activate(target::inbox);
    EXPECT_FALSE(app.state().jump_target);
    EXPECT_FALSE(app.state().shown_person);
    EXPECT_TRUE(app.state().inbox_mode);
}

// A conversation of another workspace opened from the inbox moves current_workspace but leaves
// context_workspace, the rail tile, on ws_acme.
TEST(ChatAppNavigation, InboxConversationOfAnotherWorkspaceKeepsTheRailTile) {
    ChatApp app;
    tick(app);
    app.activate(target::inbox);
    app.activate(target::with(target::channel, "c_kernel"));
    EXPECT_EQ(app.state().current_workspace, "ws_kivo");
    EXPECT_EQ(app.state().current_channel, "c_kernel");
    EXPECT_EQ(app.state().context_workspace, "ws_acme");
    EXPECT_TRUE(app.state().inbox_mode);

    app.state().scroll.scroll_offset = 50;
    // current_context returns to the context workspace, leaves the inbox, selects c_general and
    // resets the scroll offset.
    app.activate(target::current_context);
    EXPECT_FALSE(app.state().inbox_mode);
    EXPECT_EQ(app.state().current_workspace, "ws_acme");
    EXPECT_EQ(app.state().current_channel, "c_general");
    EXPECT_EQ(app.state().scroll.scroll_offset, 0);
}

// Under view-only permissions none of these writes reaches the document, which the unchanged heads
// prove.
TEST(ChatAppWrites, ForbiddenWritesChangeNothing) {
    ChatApp app;
    tick(app);
    app.state().permissions = kivo_ui::PermissionContext::view_only();
    auto heads = app.document().heads();
    app.activate(target::with(target::reaction, "m_open:🎉"));
    app.activate(target::with(target::add_category, "ws_acme"));
    app.activate(target::with(target::add_channel, "ws_acme:cat_acme_main"));
    app.activate(target::with(target::category_toggle, "cat_acme_main"));
    EXPECT_EQ(app.document().heads(), heads);
    // An allowed add_channel would have opened the rename field, as the next tests show.
    EXPECT_FALSE(app.state().rename_target);
}

TEST(ChatAppWrites, ReactionChipsToggleTheLocalUsersReaction) {
    ChatApp app;
    tick(app);
    // True when u_me is among the users of m_open's 🎉 reaction group as the state's message rows
    // show it.
    auto reacted = [&] {
        for (const MessageInfo& m : app.state().messages)
            if (m.id == "m_open")
                for (const ReactionGroup& g : m.reactions)
                    if (g.emoji == "🎉") return std::count(g.users.begin(), g.users.end(), "u_me") > 0;
        return false;
    };
    // The demo seed already has u_me's 🎉 on m_open, so the first activation removes it and the
    // second adds it back.
    EXPECT_TRUE(reacted());
    app.activate(target::with(target::reaction, "m_open:🎉"));
    EXPECT_FALSE(reacted());
    app.activate(target::with(target::reaction, "m_open:🎉"));
    EXPECT_TRUE(reacted());
}

TEST(ChatAppWrites, AddChannelCreatesAndOpensTheRenameField) {
    ChatApp app;
    tick(app);
    // The add_channel payload is "workspace:category"; the new channel gets the name "new-channel"
    // and becomes the rename target.
    app.activate(target::with(target::add_channel, "ws_acme:cat_acme_main"));
    ASSERT_TRUE(app.state().rename_target);
    EXPECT_EQ(app.state().rename_target->kind, RenameKind::Channel);
    const ChannelRow* row = app.state().find_channel(app.state().rename_target->id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->info.name, "new-channel");
    EXPECT_EQ(row->info.category, "cat_acme_main");
}

// Offsets below 6 activate, 88 and above delete, and everything between does nothing, so the
// boundary cases are 5.99, 6, 87 and 88.
TEST(Swipe, ThresholdsDecideOnRelease) {
    struct Case {
        double offset;
        SwipeOutcome outcome;
    };
    Case cases[] = {{0, SwipeOutcome::Activate}, {5, SwipeOutcome::Activate}, {5.99, SwipeOutcome::Activate},
                    {6, SwipeOutcome::Nothing},  {87, SwipeOutcome::Nothing}, {88, SwipeOutcome::Delete},
                    {400, SwipeOutcome::Delete}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(swipe_outcome(c.offset), c.outcome);
    }
    // offset() is max(press.x - current.x, 0): a press at x 100 dragged to 150 gives max(-50, 0) =
    // 0.
    Swipe right{{100, 10}, {150, 10}, "c", 0, true};
    EXPECT_EQ(right.offset(), 0) << "a drag to the right does not shift the row";
}

// Call controls change only local flags outside a call; joining and leaving also write the local
// user's presence to the document.
TEST(ChatAppCall, CallControlsReachTheCallAndTheDocument) {
    ChatApp app;
    tick(app);
    auto in_roster = [&](std::string_view channel) {
        for (const CallParticipant& p : list_presence(app.document(), channel))
            if (p.user == "u_me") return true;
        return false;
    };
    // Outside a call the toggles only set what the next call starts with.
    app.activate(target::Call{target::CallControl::Deafen});
    EXPECT_TRUE(app.state().call.deafened);
    EXPECT_TRUE(app.state().call.muted);

    // Joining keeps muted, clears deafened and writes u_me into the channel's presence roster.
    app.activate(target::VoiceChannel{"c_huddle"});
    EXPECT_TRUE(app.state().call.in_call);
    EXPECT_EQ(app.state().call.call_channel, "c_huddle");
    EXPECT_TRUE(app.state().call.muted);
    EXPECT_FALSE(app.state().call.deafened) << "joining clears deafened";
    EXPECT_TRUE(in_roster("c_huddle"));

    app.activate(target::StartCall{});
    EXPECT_TRUE(app.state().call.call_expanded);

    // Leaving ends the call and removes u_me from the roster.
    app.activate(target::Call{target::CallControl::Leave});
    EXPECT_FALSE(app.state().call.in_call);
    EXPECT_FALSE(in_roster("c_huddle"));
}

// A media transport exists and holds a UDP socket only between joining and leaving a call.
TEST(ChatAppCall, TheMediaEndpointListensOnlyDuringACall) {
    ChatApp app;
    // Binding to loopback port 0 lets the system pick a free port; a failed create records a test
    // failure and returns no transport.
    app.services().make_media = []() -> std::unique_ptr<MediaTransport> {
        PeerTransportOptions options;
        options.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
        auto made = PeerMediaTransport::create(options);
        if (!made) ADD_FAILURE() << made.error().message;
        return made ? std::move(*made) : nullptr;
    };
    tick(app);
    // Snapshot of the ports held after the first tick, before any call exists.
    const std::set<unsigned> idle = udp_ports_of_this_process();
    EXPECT_EQ(app.services().media, nullptr);

    app.activate(target::VoiceChannel{"c_huddle"});
    ASSERT_NE(app.services().media, nullptr);
    std::optional<std::string> ticket = app.services().media->ticket();
    ASSERT_TRUE(ticket);
    std::optional<std::string> published;
    // The presence entry u_me writes carries the ticket that other members use to reach this
    // endpoint.
    for (const CallParticipant& p : list_presence(app.document(), "c_huddle"))
        if (p.user == "u_me") published = p.ticket;
    EXPECT_EQ(published, ticket) << "the document carries the ticket of the endpoint that listens";
    // The ticket parses into an endpoint address whose first direct address gives the port the
    // transport listens on.
    auto addr = kivo::p2p::parse_endpoint_addr(*ticket);
    ASSERT_TRUE(addr);
    ASSERT_FALSE(addr->direct_addresses.empty());
    tick(app);
    std::set<unsigned> in_call = idle;
    in_call.insert(addr->direct_addresses.front().port());
    // Exactly one port more than when idle: the transport's own.
    EXPECT_EQ(udp_ports_of_this_process(), in_call);

    app.activate(target::Call{target::CallControl::Leave});
    // The tick after leaving drops the transport, and with it its socket.
    tick(app);
    EXPECT_EQ(app.services().media, nullptr);
    EXPECT_EQ(udp_ports_of_this_process(), idle) << "leaving closed the endpoint";
}

}  // namespace
}  // namespace chat::app

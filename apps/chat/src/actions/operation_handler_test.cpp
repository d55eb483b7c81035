/*
 * Tests `handle_operation` against the seeded demo document, loaded through `Fixture`. Each test
 * starts from `browsing()`, which sets most view fields to non-default values so that any reset or
 * change shows up. It encodes an operation with `encode_operation` and compares the answer, the
 * resulting `NavigationState`, and the calls recorded by the import starter and the call joiner.
 * Failure cases also check the exact failure text and that `nav` equals a copy taken beforehand.
 * `loaded()` hands out spans into the fixture's vectors, so the fixture must outlive every call
 * that uses them.
 */
#include "apps/chat/src/actions/operation_handler.h"

#include <gtest/gtest.h>

#include <functional>

#include "apps/chat/src/actions/resource_actions.h"
#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/seed.h"
#include "apps/chat/src/records/action_json.h"

using namespace chat;
using kivo_actions::OperationType;

namespace {

// The demo workspace as the application loads it, with a thread open in
// "c_crit" and u_me and u_lena as the people of the current workspace.
struct Fixture {
    crdt::Document doc;
    std::vector<WorkspaceInfo> workspaces;
    std::vector<ChannelInfo> channels;
    std::vector<CategoryInfo> categories;
    std::vector<PersonInfo> people;
    std::vector<PersonInfo> workspace_people;
    // Records every call the import starter receives as a (channel, path) pair, in call order.
    std::vector<std::pair<std::string, std::string>> imports;
    // The value the starter returns. Setting it to false makes the starter refuse while still
    // recording the call.
    bool accept_imports = true;

    Fixture() {
        seed_demo(doc);
        // A category without channels.
        (void)apply_chat_action(doc, ChatAction{ChatAction::CreateCategory{"ws_acme", "cat_empty", "Empty"}});
        // Builds the lists after `cat_empty` exists, so the empty category is among the loaded
        // categories.
        reload();
    }
    // Must run again after any change to `doc`. Only u_me and u_lena are kept as workspace people,
    // so u_nadia counts as an outsider.
    void reload() {
        workspaces = list_workspaces(doc);
        channels = list_channels(doc);
        categories = list_categories(doc);
        people = list_people(doc);
        workspace_people.clear();
        for (auto const& p : people)
            if (p.id == "u_me" || p.id == "u_lena") workspace_people.push_back(p);
    }
    // The spans point into this fixture's vectors. They stay valid only while the fixture lives
    // and until the next `reload`.
    LoadedState loaded() const {
        return LoadedState{doc, workspaces, channels, categories, people, workspace_people};
    }
    ImportStarter starter() {
        // Captures `this`, so the returned starter must not outlive the fixture.
        return [this](std::string_view channel, std::string_view path) {
            imports.emplace_back(channel, path);
            return accept_imports;
        };
    }
    // Returns the first c_crit message whose parent is m_concept, or an empty string when there is
    // none. The reveal test asserts it is not empty.
    std::string reply_id() const {
        for (auto const& m : list_messages(doc, "c_crit"))
            if (m.parent == "m_concept") return m.id;
        return {};
    }
};

NavigationState browsing() {
    NavigationState nav;  // ws_acme / c_crit with the thread of m_concept open
    // These values differ from the defaults, so each test can see which ones a navigation resets
    // and which it keeps.
    nav.scroll_offset = 120;
    nav.content_height = 900;
    nav.follow_latest = false;
    nav.jump_pending = true;
    nav.jump_target = "m_open";
    nav.shown_person = "u_otto";
    nav.inbox_mode = true;
    return nav;
}

std::string op(const ChatOperation& operation) {
    return encode_operation(operation);
}

}  // namespace

// Each case must fail with its exact text and leave the browsing state exactly equal to its copy.
TEST(OperationHandler, FailuresAnswerTheirTextAndChangeNothing) {
    Fixture f;
    using O = ChatOperation;
    struct Case {
        std::string name;
        std::string payload;
        std::optional<OperationType> type;
        std::string failure;
    };
    std::vector<Case> const cases = {
        {"workspace gone", op({O::OpenWorkspace{"ws_gone"}}), OperationType::View,
         "workspace no longer exists"},
        {"navigation as Effect", op({O::OpenWorkspace{"ws_kivo"}}), OperationType::Effect,
         "Chat navigation requires a View operation"},
        {"channel in another workspace", op({O::OpenChannel{"ws_kivo", "c_general"}}), OperationType::View,
         "conversation no longer exists"},
        {"category in another workspace", op({O::OpenCategory{"ws_kivo", "cat_acme_main"}}),
         OperationType::View, "category no longer exists"},
        {"reveal in a missing channel", op({O::RevealMessage{"ws_acme", "c_gone", "m_open", {}}}),
         OperationType::View, "conversation no longer exists"},
        {"reveal a missing message", op({O::RevealMessage{"ws_acme", "c_crit", "m_gone", {}}}),
         OperationType::View, "message no longer exists"},
        {"reveal from another channel", op({O::RevealMessage{"ws_acme", "c_general", "m_open", {}}}),
         OperationType::View, "message no longer exists"},
        {"unknown person", op({O::OpenPerson{"u_gone"}}), OperationType::View, "person no longer exists"},
        {"import as View", op({O::ImportAttachment{"c_crit", "/tmp/a.png"}}), OperationType::View,
         "attachment import requires an Effect operation"},
        {"import untyped", op({O::ImportAttachment{"c_crit", "/tmp/a.png"}}), std::nullopt,
         "attachment import requires an Effect operation"},
        {"empty path before channel", op({O::ImportAttachment{"c_gone", ""}}), OperationType::Effect,
         "attachment path is empty"},
        {"import into missing channel", op({O::ImportAttachment{"c_gone", "/tmp/a.png"}}),
         OperationType::Effect, "conversation no longer exists"},
        {"malformed payload", R"({"OpenChannel":{"workspace":"ws_acme"}})", OperationType::View,
         "missing field `channel`"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto nav = browsing();
        auto const before = nav;
        auto answer = handle_operation(nav, f.loaded(), "chat.operation", c.payload, c.type, f.starter());
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message, c.failure);
        EXPECT_EQ(nav, before);
    }
    // No failing case may reach the starter, not even the typed imports rejected for their path or
    // channel.
    EXPECT_TRUE(f.imports.empty());

    // A payload that is not JSON at all carries the reader's own text.
    auto nav = browsing();
    auto answer = handle_operation(nav, f.loaded(), "chat.operation", "{", OperationType::View, f.starter());
    ASSERT_FALSE(answer.has_value());
    // The expected text comes from `decode_operation` itself, so the test does not depend on the
    // JSON reader's wording.
    EXPECT_EQ(answer.error().message, decode_operation("{").error().message);
}

// A different kind, a Query type, or no type at all makes a navigation NotHandled. That is not a
// failure, and the state is untouched.
TEST(OperationHandler, OtherKindsAndTypesAreNotHandled) {
    Fixture f;
    auto nav = browsing();
    auto const before = nav;
    auto const open = op({ChatOperation::OpenWorkspace{"ws_kivo"}});
    EXPECT_EQ(*handle_operation(nav, f.loaded(), "chat.action", open, OperationType::View, f.starter()),
              OperationAnswer::NotHandled);
    EXPECT_EQ(*handle_operation(nav, f.loaded(), "chat.operation", open, OperationType::Query, f.starter()),
              OperationAnswer::NotHandled);
    EXPECT_EQ(*handle_operation(nav, f.loaded(), "chat.operation", open, std::nullopt, f.starter()),
              OperationAnswer::NotHandled);
    EXPECT_EQ(nav, before);
}

// The expected state is `browsing()` with the new workspace (current and context) and channel,
// passed through `reset_conversation_view`. So a selection change is exactly that selection plus a
// full reset.
TEST(OperationHandler, SelectionChangesResetTheConversationView) {
    Fixture f;
    using O = ChatOperation;
    struct Case {
        ChatOperation operation;
        std::string workspace;
        std::string channel;
    };
    Case const cases[] = {
        {{O::OpenWorkspace{"ws_kivo"}}, "ws_kivo", ""},
        {{O::OpenChannel{"ws_kivo", "c_kernel"}}, "ws_kivo", "c_kernel"},
        {{O::OpenCategory{"ws_acme", "cat_acme_voice"}},
         "ws_acme",
         "c_standup"},                                               // first channel in channel order
        {{O::OpenCategory{"ws_acme", "cat_empty"}}, "ws_acme", ""},  // no channel to select
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(encode_operation(c.operation));
        auto nav = browsing();
        auto answer = handle_operation(nav, f.loaded(), "chat.operation", encode_operation(c.operation),
                                       OperationType::View, f.starter());
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        EXPECT_EQ(*answer, OperationAnswer::Handled);
        NavigationState expected = browsing();
        expected.current_workspace = c.workspace;
        expected.context_workspace = c.workspace;
        expected.current_channel = c.channel;
        reset_conversation_view(expected);
        EXPECT_EQ(nav, expected);
        // Checks these fields directly, so the test does not rely only on
        // `reset_conversation_view` agreeing with the handler.
        EXPECT_FALSE(nav.open_thread.has_value());
        EXPECT_TRUE(nav.follow_latest);
        EXPECT_EQ(nav.scroll_offset, 0);
    }
}

// A top-level reveal closes the open thread and keeps the scroll offset, because the pending jump
// does the scrolling. A reveal of a reply opens its parent's thread with focus and the right panel
// forced.
TEST(OperationHandler, RevealMessageOpensThreadsOnlyForReplies) {
    Fixture f;
    auto const reply = f.reply_id();
    ASSERT_FALSE(reply.empty());

    auto nav = browsing();
    // Starts from another workspace, to show that the reveal switches the workspace.
    nav.current_workspace = "ws_kivo";
    auto answer =
        handle_operation(nav, f.loaded(), "chat.operation",
                         op({ChatOperation::RevealMessage{"ws_acme", "c_crit", "m_open", std::nullopt}}),
                         OperationType::View, f.starter());
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(nav.current_workspace, "ws_acme");
    EXPECT_EQ(nav.current_channel, "c_crit");
    EXPECT_FALSE(nav.inbox_mode);
    EXPECT_EQ(nav.open_thread, std::nullopt);  // a top-level message closes the thread
    EXPECT_EQ(nav.jump_target, "m_open");
    EXPECT_TRUE(nav.jump_pending);
    EXPECT_EQ(nav.shown_person, std::nullopt);
    EXPECT_EQ(nav.content_height, 0);
    EXPECT_EQ(nav.scroll_offset, 120);  // kept: the jump scrolls
    EXPECT_FALSE(nav.follow_latest);
    EXPECT_FALSE(nav.thread_focus);
    EXPECT_FALSE(nav.right_panel_forced);

    nav = browsing();
    // Closes the thread first, so the later check proves the reveal itself opened m_concept.
    nav.open_thread.reset();
    answer = handle_operation(
        nav, f.loaded(), "chat.operation",
        op({ChatOperation::RevealMessage{"ws_acme", "c_crit", reply, std::string("m_concept")}}),
        OperationType::View, f.starter());
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(nav.open_thread, "m_concept");
    EXPECT_EQ(nav.jump_target, reply);
    EXPECT_TRUE(nav.thread_focus);
    EXPECT_TRUE(nav.right_panel_forced);
}

// For an outsider, the current selection moves to the first loaded channel, in channel order,
// where that person wrote, is mentioned or reacted. For a workspace person it stays, and only
// `shown_person` changes.
TEST(OperationHandler, OpenPersonFindsAConversationOnlyForOutsiders) {
    Fixture f;
    // Nadia is not among the current workspace's people: the first loaded
    // channel (channel order) where she wrote, is mentioned or reacted is chosen.
    auto nav = browsing();
    nav.current_workspace = "ws_kivo";
    nav.current_channel = "c_kernel";
    auto answer =
        handle_operation(nav, f.loaded(), "chat.operation", op({ChatOperation::OpenPerson{"u_nadia"}}),
                         OperationType::View, f.starter());
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(nav.current_workspace, "ws_acme");
    EXPECT_EQ(nav.current_channel, "c_crit");
    EXPECT_EQ(nav.shown_person, "u_nadia");
    EXPECT_TRUE(nav.right_panel_forced);
    EXPECT_FALSE(nav.inbox_mode);
    EXPECT_EQ(nav.open_thread, std::nullopt);
    EXPECT_EQ(nav.jump_target, std::nullopt);
    EXPECT_FALSE(nav.thread_focus);

    // Lena is a person of the current workspace: the selection stays.
    nav = browsing();
    nav.current_workspace = "ws_kivo";
    nav.current_channel = "c_kernel";
    answer = handle_operation(nav, f.loaded(), "chat.operation", op({ChatOperation::OpenPerson{"u_lena"}}),
                              OperationType::View, f.starter());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(nav.current_channel, "c_kernel");
    EXPECT_EQ(nav.shown_person, "u_lena");
}

// A successful import calls the starter once with the decoded channel and path, and never touches
// the navigation state.
TEST(OperationHandler, ImportAttachmentStartsTheImportAfterItsChecks) {
    Fixture f;
    auto nav = browsing();
    auto const before = nav;
    auto const payload = op({ChatOperation::ImportAttachment{"c_crit", "/var/workspace/report.pdf"}});
    auto answer =
        handle_operation(nav, f.loaded(), "chat.operation", payload, OperationType::Effect, f.starter());
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(*answer, OperationAnswer::Handled);
    ASSERT_EQ(f.imports.size(), 1u);
    EXPECT_EQ(f.imports[0], (std::pair<std::string, std::string>{"c_crit", "/var/workspace/report.pdf"}));
    EXPECT_EQ(nav, before);

    // When the starter refuses, the operation fails with its own text rather than passing the
    // refusal on silently.
    f.accept_imports = false;
    answer = handle_operation(nav, f.loaded(), "chat.operation", payload, OperationType::Effect, f.starter());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "attachment import was not accepted");
    // A null starter also makes the import fail rather than succeed.
    EXPECT_FALSE(handle_operation(nav, f.loaded(), "chat.operation", payload, OperationType::Effect, nullptr)
                     .has_value());
}

// Only a successful navigation to a voice channel joins its call. A failed navigation to that same
// channel id under ws_kivo joins nothing.
TEST(OperationHandler, OpeningAVoiceChannelJoinsItsCall) {
    Fixture f;
    using O = ChatOperation;
    struct Case {
        std::string payload;
        std::vector<std::string> joined;
    };
    Case const cases[] = {
        {op({O::OpenChannel{"ws_acme", "c_standup"}}), {"c_standup"}},
        {op({O::OpenChannel{"ws_acme", "c_crit"}}), {}},
        // A failed navigation joins nothing.
        {op({O::OpenChannel{"ws_kivo", "c_standup"}}), {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.payload);
        auto nav = browsing();
        std::vector<std::string> joined;
        (void)handle_operation(nav, f.loaded(), "chat.operation", c.payload, OperationType::View, f.starter(),
                               [&](std::string_view channel) { joined.emplace_back(channel); });
        EXPECT_EQ(joined, c.joined);
    }
}

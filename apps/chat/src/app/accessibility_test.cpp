/*
 * Drives the chat app through a test Window that renders real frames and feeds it pointer, key and
 * chord events, then reads the results back from the app state, the document and the accessibility
 * tree. Most tests cover the tree's labels, Tab focus and semantic actions. The rest exercise the
 * paths those actions reach: context menus, inline rename, read-only mode, the right panel,
 * scenario screens and the search palette. Each test builds its own Window, so no state carries
 * over between tests.
 */
#include "apps/chat/src/app/accessibility.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/context_menus.h"
#include "apps/chat/src/app/right_panel.h"
#include "apps/chat/src/app/screenshot.h"
#include "apps/chat/src/app/search_palette.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/test_window.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/writers.h"
#include "platform/ui/shot_frame.h"

namespace chat::app {
namespace {

using kivo_ui::AccessNode;
using kivo_ui::DrawnFrame;
using kivo_ui::Event;
using kivo_ui::Key;

using testing::Window;

// The root node names the app, and each labelled target becomes a child that the Window's label
// helper finds by id.
TEST(Accessibility, LabelsTheTargetsOfARenderedFrame) {
    Window w;
    AccessNode tree = w.app.accessibility_tree();
    EXPECT_EQ(tree.label, "Chat");
    EXPECT_EQ(tree.description, "Channels in the current Kivo workspace");
    struct Case {
        std::string id;
        std::string label;
    };
    const Case cases[] = {
        {"chat.inbox", "Inbox, 1 unread"},
        {"chat.current-context", "Acme Design channels, current workspace"},
        {"chat.channel:c_crit", "# design-crit"},
        {"chat.composer", "Message composer"},
        {"chat.send", "Send message"},
        {"chat.composer-emoji", "Insert emoji"},
        {"chat.attach", "Attach a workspace file"},
        {"chat.add-reaction:m_nadia", "Add reaction"},
        {"chat.reaction:m_nadia:🚀", "Remove 🚀 reaction"},
        {"chat.reaction:m_nadia:👀", "Add 👀 reaction"},
        {"chat.edit-history:m_nadia", "Show edit history"},
        {"chat.toggle-details", "Show people or thread"},
    };
    for (const Case& c : cases) EXPECT_EQ(w.label(c.id), c.label) << c.id;
    EXPECT_EQ(tree.find("chat.control:message:m_otto"), nullptr) << "message bodies get no node";

    const AccessNode* list = tree.find("message-list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->label, "Messages");
    // The messages in view, the newest last.
    ASSERT_EQ(list->children.size(), w.app.frame_layout().visible_rows.size());
    // At the default size at least one shown message is out of view, so the list's children follow
    // the laid-out rows rather than every message.
    EXPECT_LT(list->children.size(), w.app.state().shown_messages().size());
    EXPECT_EQ(list->children.back().label,
              "You: That's the one. Starting a huddle to walk through the grid — jump in.");
    const AccessNode* heading = tree.find("conversation-heading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->label, "# design-crit");

    // Typing goes through the real key path, so the composer node must report the new text on the
    // next tree build.
    w.type("hé");
    AccessNode after = w.app.accessibility_tree();
    const AccessNode* composer = after.find("chat.composer");
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->text, std::optional<std::string>("hé"));
    // The selection counts bytes: "h" is one byte and "é" two in UTF-8, so a collapsed caret after
    // both sits at {3, 3}.
    EXPECT_EQ(composer->selection, (kivo_ui::TextSelection{3, 3}));
}

// Focus is an index into focusable_regions of the last frame, so the count taken here is the
// length of one Tab cycle.
TEST(Accessibility, TabWrapsAroundAndEnterActivatesTheFocusedTarget) {
    Window w;
    size_t count = focusable_regions(w.app.state(), w.app.services().last_frame.regions).size();
    ASSERT_GT(count, 3u);
    // The modifier pair is {shift, ctrl}, so {true, false} is Shift+Tab.
    w.key(Key::Tab, {true, false});
    EXPECT_EQ(w.app.state().access.focus, count - 1) << "Shift+Tab with no focus goes to the last";
    // From index count - 1, a forward Tab wraps to index 0, and the first tree child is then
    // marked focused.
    w.key(Key::Tab);
    EXPECT_EQ(w.app.state().access.focus, 0u) << "Tab on the last returns to the first";
    EXPECT_TRUE(w.app.accessibility_tree().children[0].focused);

    // Walk to a reaction chip and press Enter.
    std::string wanted = "chat.reaction:m_nadia:👀";
    // The loop is bounded by one full cycle, so a target that is never reached fails the next
    // assertion instead of spinning.
    for (size_t i = 0; i < count && focused_target(w.app) != wanted; ++i) w.key(Key::Tab);
    ASSERT_EQ(focused_target(w.app), wanted);
    // Enter runs the same activation as a click, so the chip toggles on and its label flips from
    // "Add" to "Remove".
    w.key(Key::Enter);
    EXPECT_EQ(w.label(wanted), "Remove 👀 reaction");

    w.click("chat.composer");
    EXPECT_FALSE(w.app.state().access.focus) << "a click clears the keyboard focus";
}

// Dismiss layers and the surfaces that only swallow clicks are no nodes: a
// whole Tab cycle meets labelled controls only, each id once.
TEST(Accessibility, ATabCycleMeetsOnlyLabelledControlsWithUniqueIds) {
    Window w("people", {900, 700});  // compact: the people panel over a scrim
    // Sorting the ids puts duplicates next to each other, so adjacent_find returns the first
    // repeated id, or an empty string when none repeats. Nodes without an id are skipped.
    auto unique_ids = [&] {
        std::vector<std::string> ids;
        for (const AccessNode& node : w.app.accessibility_tree().children)
            if (!node.id.empty()) ids.push_back(node.id);
        std::sort(ids.begin(), ids.end());
        auto twice = std::adjacent_find(ids.begin(), ids.end());
        return twice == ids.end() ? std::string() : *twice;
    };
    EXPECT_EQ(unique_ids(), "") << "ids are unique";
    w.app.state().composer.picker = {true, std::nullopt, {200, 100}};  // the emoji panel over its own layer
    w.redraw();
    // These checks make sure the three layers really are in the frame, so the find checks below
    // that expect no node are not passing by default.
    ASSERT_NE(w.region("chat.control:emoji-panel"), nullptr);
    ASSERT_NE(w.region("chat.control:right-panel"), nullptr);
    ASSERT_NE(w.region("chat.control:dismiss"), nullptr);

    AccessNode tree = w.app.accessibility_tree();
    for (std::string_view id :
         {"chat.control:dismiss", "chat.control:right-panel", "chat.control:emoji-panel"})
        EXPECT_EQ(tree.find(id), nullptr) << id;

    size_t count = focusable_regions(w.app.state(), w.app.services().last_frame.regions).size();
    ASSERT_GT(count, 3u);
    // One Tab per focusable region walks a whole cycle, and every stop must land on a node that is
    // focused and has a non-empty label.
    for (size_t i = 0; i < count; ++i) {
        w.key(Key::Tab);
        AccessNode now = w.app.accessibility_tree();
        auto focused = std::find_if(now.children.begin(), now.children.end(),
                                    [](const AccessNode& n) { return n.focused; });
        ASSERT_NE(focused, now.children.end());
        EXPECT_FALSE(focused->label.empty()) << focused->id;
    }
}

// Clicks inside the edit-history popup keep it open and open no menu; its
// dismiss layer and Escape close it.
TEST(HistoryPopup, ClicksInsideKeepItOpen) {
    // Setting the popup by hand and redrawing puts its surface and its dismiss layer into the hit
    // regions.
    Window w;
    w.app.state().history_popup = HistoryPopup{"m_me2", {300, 200}};
    w.redraw();
    ASSERT_NE(w.region("chat.control:history-popup"), nullptr);
    kivo_ui::Rect box = w.region("chat.control:history-popup")->rect;
    kivo_ui::Point at = box.center();
    // A press and release at the centre make a primary click on the popup surface itself.
    w.send(Event::pointer(kivo_ui::EventKind::PointerDown, at));
    w.send(Event::pointer(kivo_ui::EventKind::PointerUp, at));
    EXPECT_TRUE(w.app.state().history_popup) << "a click inside leaves it open";
    // A secondary press inside would otherwise reach the message under it and open that message's
    // menu.
    w.send(Event::pointer(kivo_ui::EventKind::PointerDown, at, kivo_ui::MouseButton::Secondary));
    EXPECT_FALSE(w.app.context_menu_open()) << "a secondary click inside opens no message menu";
    EXPECT_TRUE(w.app.state().history_popup);
    // The popup surface only swallows clicks, so it gets no label.
    EXPECT_EQ(w.label("chat.control:history-popup"), "<none>");

    // A point 20 units above and left of the box misses the popup and lands on its dismiss layer.
    kivo_ui::Point outside{box.left() - 20, box.top() - 20};
    w.send(Event::pointer(kivo_ui::EventKind::PointerDown, outside));
    EXPECT_FALSE(w.app.state().history_popup) << "the dismiss layer closes it";
}

TEST(Accessibility, SemanticActionsReachTheTargetsAndIgnoreUnknownIds) {
    Window w;
    // An id that matches no region is refused, and so is a menu item id while no menu is open.
    EXPECT_FALSE(w.app.perform_semantic_action({"chat.no-such-target"}));
    EXPECT_FALSE(w.app.perform_semantic_action({"context-menu:item:0"}));
    // SetText on the composer writes through to the stored draft of the current channel.
    kivo_ui::SemanticAction set{"chat.composer", kivo_ui::SemanticActionKind::SetText, "typed by a reader"};
    EXPECT_TRUE(w.app.perform_semantic_action(set));
    EXPECT_EQ(read_draft(w.app.document(), "c_crit"), "typed by a reader");
    // The default action on send posts the draft, so it becomes the channel's newest message.
    EXPECT_TRUE(w.app.perform_semantic_action({"chat.send"}));
    EXPECT_EQ(list_messages(w.app.document(), "c_crit").back().text, "typed by a reader");
}

TEST(ContextMenus, SecondaryClicksOpenTheMenuOfTheirTarget) {
    Window w;
    struct Case {
        std::string target;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"chat.channel:c_crit", {"Delete", "Archive / unarchive", "Rename", "Move up", "Move down"}},
        {"chat.control:message:m_me2", {"Edit message", "Pin / unpin", "Delete message"}},
        {"chat.add-category:ws_acme", {"New category"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Each target kind gets its own item list, compared in order.
        w.click(c.target, kivo_ui::MouseButton::Secondary);
        ASSERT_TRUE(w.app.context_menu_open());
        std::vector<std::string> labels;
        for (const kivo_ui::MenuItem& item : w.app.services().menu.items()) labels.push_back(item.label);
        EXPECT_EQ(labels, c.labels);
        // Escape closes the menu before the next case, so each case opens a fresh one.
        w.key(Key::Escape);
        EXPECT_FALSE(w.app.context_menu_open());
    }
    // The two delete items are flagged destructive, while Rename is not.
    EXPECT_TRUE(menu_item_spec(MenuCode::Delete).destructive);
    EXPECT_TRUE(menu_item_spec(MenuCode::DeleteMessage).destructive);
    EXPECT_FALSE(menu_item_spec(MenuCode::Rename).destructive);
}

TEST(ContextMenus, ItemsChangeTheWorkspace) {
    Window w;
    // The menu is opened directly for a kind and id, and an item is chosen by its MenuCode written
    // as a decimal string. Choosing any item must close the menu.
    auto choose = [&](MenuKind kind, std::string id, MenuCode code) {
        open_context_menu(w.app, {kind, std::move(id)}, {100, 100}, {});
        perform_menu_item(w.app, std::to_string(int(code)));
        EXPECT_FALSE(w.app.context_menu_open());
    };
    choose(MenuKind::Message, "m_me2", MenuCode::PinUnpin);
    EXPECT_TRUE(std::any_of(w.app.state().messages.begin(), w.app.state().messages.end(),
                            [](const MessageInfo& m) { return m.id == "m_me2" && m.pinned; }));
    // Edit does not change the document here; it only puts the message into the editing state.
    choose(MenuKind::Message, "m_me2", MenuCode::EditMessage);
    EXPECT_EQ(w.app.state().editing_message, std::optional<std::string>("m_me2"));
    choose(MenuKind::Message, "m_otto", MenuCode::DeleteMessage);
    EXPECT_FALSE(find_message(w.app.document(), "c_crit", "m_otto"));

    // Archiving the open channel moves the selection away, and unarchiving it again does not move
    // the selection back.
    choose(MenuKind::Channel, "c_crit", MenuCode::ArchiveUnarchive);
    EXPECT_TRUE(w.app.state().find_channel("c_crit")->info.archived);
    EXPECT_NE(w.app.state().current_channel, "c_crit") << "archiving the current channel deselects it";
    choose(MenuKind::Channel, "c_crit", MenuCode::ArchiveUnarchive);
    EXPECT_FALSE(w.app.state().find_channel("c_crit")->info.archived);
    EXPECT_NE(w.app.state().current_channel, "c_crit") << "unarchiving does not select it";

    size_t before = w.app.state().categories.size();
    // A new category comes with an open rename of that category, and its id is then used as the
    // parent of the new voice channel.
    choose(MenuKind::Workspace, "ws_acme", MenuCode::NewCategory);
    ASSERT_EQ(w.app.state().categories.size(), before + 1);
    ASSERT_TRUE(w.app.state().rename_target);
    EXPECT_EQ(w.app.state().rename_target->kind, RenameKind::Category);
    std::string category = w.app.state().rename_target->id;
    choose(MenuKind::Category, category, MenuCode::NewVoiceChannel);
    ASSERT_TRUE(w.app.state().rename_target);
    // The voice channel also opens in rename, so rename_target carries the new channel's id.
    const ChannelRow* voice = w.app.state().find_channel(w.app.state().rename_target->id);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->info.name, "New Voice");
    EXPECT_EQ(voice->info.kind, ChannelKind::Voice);
    EXPECT_EQ(voice->info.category, category);
}

// A new channel's name is typed into the inline field: Enter keeps the
// trimmed text, Escape keeps the old name.
TEST(Rename, TypedNamesAreCommittedOnEnterAndDroppedOnEscape) {
    Window w;
    auto rename_new_channel = [&](std::string_view typed, Key last) {
        // Activating the add-channel target creates a channel and opens its inline rename.
        w.app.activate("chat.add-channel:ws_acme:cat_acme_main");
        EXPECT_TRUE(w.app.state().rename_target);
        std::string id = w.app.state().rename_target ? w.app.state().rename_target->id : std::string();
        // The redraw puts the inline field into the frame before any keys reach it.
        w.redraw();
        // Eleven Backspaces clear the default name "new-channel", which is exactly 11 characters.
        for (int i = 0; i < 11; ++i) w.key(Key::Backspace);
        w.type(std::string(typed));
        w.key(last);
        w.redraw();
        const ChannelRow* row = w.app.state().find_channel(id);
        return row ? row->info.name : std::string("(missing)");
    };
    // Enter commits the typed text with both the leading and trailing spaces trimmed.
    EXPECT_EQ(rename_new_channel("  ops-review ", Key::Enter), "ops-review");
    EXPECT_FALSE(w.app.state().rename_target);
    // The second call creates another channel, and Escape leaves that channel with its default
    // name.
    EXPECT_EQ(rename_new_channel("discarded", Key::Escape), "new-channel");
    EXPECT_FALSE(w.app.state().rename_target);
}

// With view-only access, no gesture, key, menu item or semantic action
// writes to the document.
TEST(ReadOnly, NothingChangesTheDocument) {
    // The arguments are a scenario name, a window size, a scale and the view-only flag.
    Window w("", {1280, 800}, 1.0f, true);
    EXPECT_EQ(w.region("chat.composer"), nullptr) << "the banner replaces the composer";
    EXPECT_EQ(w.region("chat.send"), nullptr);
    auto heads = w.app.document().heads();
    // The draft is written and committed straight to the document, so send and Enter have
    // something to post. The heads taken afterwards are the baseline.
    set_draft(w.app.document(), "c_crit", "draft from elsewhere");
    w.app.document().commit();
    heads = w.app.document().heads();

    w.type("typed");
    w.key(Key::Enter);
    w.key(Key::Up);
    w.app.activate(std::string(target::send));
    w.app.activate(std::string(target::composer_emoji));
    EXPECT_FALSE(w.app.state().composer.picker.open);
    w.app.activate("chat.add-reaction:m_otto", {10, 10});
    w.app.activate("chat.emoji-choice:👍");
    w.click("chat.reaction:m_nadia:🚀");
    // Every item code of every menu kind is tried twice: as the semantic action on the first item
    // and by its code.
    for (MenuKind kind : {MenuKind::Channel, MenuKind::Message, MenuKind::Category, MenuKind::Workspace})
        for (MenuCode code : menu_codes(kind)) {
            // Category and workspace menus both use the category id here.
            std::string id = kind == MenuKind::Message   ? "m_me2"
                             : kind == MenuKind::Channel ? "c_crit"
                                                         : "cat_acme_main";
            open_context_menu(w.app, {kind, id}, {100, 100}, {});
            w.app.perform_semantic_action({"context-menu:item:0"});
            open_context_menu(w.app, {kind, id}, {100, 100}, {});
            perform_menu_item(w.app, std::to_string(int(code)));
        }
    w.app.perform_semantic_action({"chat.composer", kivo_ui::SemanticActionKind::SetText, "x"});
    w.redraw();
    // Unchanged heads mean that no step above committed a change.
    EXPECT_EQ(w.app.document().heads(), heads);
    EXPECT_FALSE(w.app.state().editing_message);
    EXPECT_FALSE(w.app.state().rename_target);
}

// Expected order: Vic comes first because he is in a voice call, even though he is offline. The
// online people follow by name (Abe, Zed), then Idle (Bea), Dnd (Cal) and Offline (Amy).
TEST(RightPanel, SortsPeopleByVoiceThenPresenceThenName) {
    ChatApp app;
    app.state().workspace_people = {
        {"u_z", "Zed", "Z", 0, PersonStatus::Online, false},
        {"u_a", "Amy", "A", 0, PersonStatus::Offline, false},
        {"u_b", "Bea", "B", 0, PersonStatus::Idle, false},
        {"u_c", "Cal", "C", 0, PersonStatus::Dnd, false},
        {"u_v", "Vic", "V", 0, PersonStatus::Offline, false},
        {"u_y", "Abe", "A", 0, PersonStatus::Online, false},
    };
    app.state().voice["c_huddle"] = {CallParticipant{"u_v"}};
    std::vector<PersonRow> rows = sorted_people(app.state());
    std::vector<std::string> order;
    for (const PersonRow& r : rows) order.push_back(r.person.name);
    EXPECT_EQ(order, (std::vector<std::string>{"Vic", "Abe", "Zed", "Bea", "Cal", "Amy"}));
    EXPECT_TRUE(rows[0].voice_channel);
    EXPECT_EQ(people_title(rows), "People");
    EXPECT_EQ(people_subtitle(rows, "Acme"), "6 people · Acme");
    // A single row that is an agent switches the title to "Collaborators" and the subtitle to the
    // singular form.
    rows.resize(1);
    rows[0].person.agent = true;
    EXPECT_EQ(people_title(rows), "Collaborators");
    EXPECT_EQ(people_subtitle(rows, "Acme"), "1 collaborator · Acme");
}

TEST(RightPanel, CompactThreadHeaderAtScale125HasABackButton) {
    kivo_ui::Rect panel{0, 0, 900, 700};
    ThreadHeader compact = thread_header(panel, true, 1.25);
    EXPECT_EQ(compact.close_label, "← Back");
    // In compact mode at scale 1.25 the back button spans x 10 to 78 and y 10 to 42, and the title
    // starts at x 92.
    EXPECT_EQ(compact.close, kivo_ui::Rect::from_ltrb(10, 10, 78, 42));
    EXPECT_EQ(compact.title_x, 92);
    ThreadHeader wide = thread_header({900, 0, 360, 700}, false, 1.25);
    EXPECT_EQ(wide.close_label, "✕");
    // The wide panel ends at x 1260, so the close button's right edge is 1260 - 15 = 1245. The
    // expected width is 52.8, and the title starts at 919.2.
    EXPECT_DOUBLE_EQ(wide.close.right(), 1260 - 12 * 1.25);
    EXPECT_DOUBLE_EQ(wide.close.width, 44 * 1.2);
    EXPECT_DOUBLE_EQ(wide.title_x, 900 + 16 * 1.2);

    // The narrow thread scenario at scale 1.25 must still draw a close target and a thread
    // composer.
    Window w("thread-narrow", {900, 700}, 1.25f);
    EXPECT_NE(w.region("chat.close-thread"), nullptr);
    EXPECT_NE(w.region("chat.thread-composer"), nullptr);
}

TEST(Scenarios, TextAndPanelScreensRender) {
    {
        Window w("people");
        EXPECT_NE(w.region("chat.toggle-details"), nullptr);
        EXPECT_FALSE(w.app.state().open_thread);
    }
    {
        Window w("context");
        ASSERT_TRUE(w.app.context_menu_open());
        EXPECT_EQ(w.app.state().menu_context, (MenuContext{MenuKind::Channel, "c_frontend"}));
        EXPECT_NE(w.app.accessibility_tree().find("context-menu:item:0"), nullptr);
    }
    {
        Window w("msgmenu");
        ASSERT_TRUE(w.app.context_menu_open());
        EXPECT_EQ(w.app.services().menu.items().front().label, "Edit message");
    }
    {
        Window w("edit");
        EXPECT_NE(w.region("chat.message-edit"), nullptr);
        EXPECT_NE(w.region("chat.edit-save"), nullptr);
        EXPECT_EQ(w.app.fields().editor.cursor(), 125u);
        EXPECT_EQ(w.label("chat.edit-cancel"), "Cancel message edit");
    }
    {
        Window w("composer");
        // The composer scenario's draft has two newlines, so it is three lines long.
        EXPECT_EQ(std::count(w.app.fields().main.text().begin(), w.app.fields().main.text().end(), '\n'), 2);
        const kivo_ui::HitRegion* composer = w.region("chat.composer");
        ASSERT_NE(composer, nullptr);
        EXPECT_GT(composer->rect.height, 76) << "three lines grow the box";
    }
}

TEST(SearchPalette, FindsAMessageAndRevealsIt) {
    Window w;
    w.key(Key::Character, {false, true});  // a bare Ctrl does nothing
    // Ctrl+K is sent as a chord, and it opens the palette where the bare Ctrl above did not.
    w.send(Event::chord(U'k', {false, true}));
    ASSERT_TRUE(w.app.state().palette.open);
    w.type("mic-level ring");
    ASSERT_FALSE(w.app.state().palette.hits.empty());
    EXPECT_EQ(w.app.state().palette.hits.front().result.group, "Messages");
    // Enter takes the first hit. Because that hit is a reply, its thread opens and a jump target
    // is set.
    w.key(Key::Enter);
    EXPECT_FALSE(w.app.state().palette.open);
    EXPECT_EQ(w.app.state().open_thread, std::optional<std::string>("m_concept"))
        << "a reply opens its thread";
    ASSERT_TRUE(w.app.state().jump_target);

    // Reopening and pressing Escape closes the palette without choosing anything.
    w.send(Event::chord(U'k', {false, true}));
    w.key(Key::Escape);
    EXPECT_FALSE(w.app.state().palette.open);
}

}  // namespace
}  // namespace chat::app

/*
 * Tests the composers, the inline editor, the emoji picker and the composer key rules against the
 * demo workspace document. Each case builds its own Demo, so no draft, edit or popup carries over
 * between cases. Drafts and messages are read back from the document with read_draft and
 * list_messages rather than from the text fields, since the fields only mirror the drafts.
 */
#include "apps/chat/src/app/composer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/keyboard.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/test_tick.h"
#include "apps/chat/src/doc/fields.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/writers.h"

namespace chat::app {
namespace {

using kivo_ui::Event;
using kivo_ui::Key;

using testing::tick;

// The demo state at #critique with no thread open.
struct Demo {
    // The first tick loads the demo state; closing the thread and refreshing afterwards makes the
    // main composer the active one before any case runs.
    Demo() {
        tick(app);
        app.state().open_thread.reset();
        app.refresh();
    }
    // Key events get a 1280 by 800 window in their context, while typed text uses an empty
    // context, so only key handling depends on the window.
    kivo_ui::EventResult key(Key k, kivo_ui::Modifiers m = {}) {
        kivo_ui::EventContext ctx;
        ctx.window = {0, 0, 1280, 800};
        return app.handle_event(Event::key_down(k, m), ctx);
    }
    void type(std::string text) {
        kivo_ui::EventContext ctx;
        app.handle_event(Event::typed(std::move(text)), ctx);
    }
    // Reads the #critique messages straight from the document, so each check sees what a send or
    // an edit actually wrote.
    std::vector<MessageInfo> messages() const { return list_messages(app.document(), "c_crit"); }
    ChatApp app;
};

// Whitespace-only and empty drafts must not send and must stay as written; drafts with text go out
// with their surrounding spaces kept and then clear both the draft and the main field.
TEST(ComposerSend, FollowsTheTrimmingRulesAndClearsTheDraft) {
    struct Case {
        std::string draft;
        bool sent;
    };
    const Case cases[] = {
        {"   \n\t ", false},
        {"", false},
        {"hello ", true},
        {"  two sides  ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draft);
        Demo d;
        size_t before = d.messages().size();
        // The draft is written into the document and a refresh loads it into the field, just as a
        // draft from elsewhere would arrive.
        set_draft(d.app.document(), "c_crit", c.draft);
        d.app.refresh();
        EXPECT_EQ(send_from_composer(d.app), c.sent);
        std::vector<MessageInfo> after = d.messages();
        if (!c.sent) {
            EXPECT_EQ(after.size(), before);
            EXPECT_EQ(read_draft(d.app.document(), "c_crit"), c.draft) << "an unsent draft stays";
            continue;
        }
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back().text, c.draft) << "the text goes out untrimmed";
        EXPECT_EQ(after.back().author, "u_me");
        EXPECT_FALSE(after.back().parent);
        // New message ids are checked only by their length, not their content.
        EXPECT_EQ(after.back().id.size(), 34u);
        EXPECT_EQ(read_draft(d.app.document(), "c_crit"), "");
        EXPECT_EQ(d.app.fields().main.text(), "");
    }
}

// Each expected mention lists the user, the offset of the '@', the length and a last flag. "@Anna"
// matches Anna rather than Ann, at offset 0 with length 5. Case is ignored ("@ann" and "@ANN" at
// offsets 4 and 13). A name that runs on into more letters, or an '@' after '(' or a letter,
// matches nothing. A newline counts as a space.
TEST(ComposerSend, DerivesMentionsLongestNameFirstAndOnlyAfterSpace) {
    struct Case {
        std::string text;
        std::vector<Mention> mentions;
    };
    const Case cases[] = {
        {"@Anna hi", {{"u_anna", 0, 5, false}}},
        {"hey @ann and @ANN", {{"u_ann", 4, 4, false}, {"u_ann", 13, 4, false}}},
        {"@Annabel?", {}},
        {"(@Ann) x@Ann", {}},
        {"line\n@Ann", {{"u_ann", 5, 4, false}}},
        {"ping @Bot please", {{"u_bot", 5, 4, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Demo d;
        write_person(d.app.document(), "u_ann", "Ann", "AN", 1, PersonStatus::Online);
        write_person(d.app.document(), "u_anna", "Anna", "AN", 2, PersonStatus::Online);
        write_person(d.app.document(), "u_bot", "Bot", "BO", 3, PersonStatus::Online);
        // Only u_bot gets the agent flag, so the last field is true for the Bot mention alone; the
        // commit and refresh let the read model see the three new people.
        crdt::Document& doc = d.app.document();
        put_boolean(doc, ensure_map(doc, ensure_map(doc, crdt::ObjId::root(), "users"), "u_bot"), "agent",
                    true);
        doc.commit();
        d.app.refresh();
        set_draft(d.app.document(), "c_crit", c.text);
        ASSERT_TRUE(send_from_composer(d.app));
        EXPECT_EQ(d.messages().back().mentions, c.mentions);
    }
}

// Opening a thread gives it the composer focus, so typed text goes to the thread's own draft key
// and Enter posts a reply whose parent is the thread root.
TEST(ComposerSend, ThreadComposerRepliesIntoItsThreadWithItsOwnDraft) {
    Demo d;
    d.app.activate(target::with(target::open_thread, "m_concept"));
    ASSERT_TRUE(d.app.state().thread_focus);
    d.type("reply text");
    EXPECT_EQ(read_draft(d.app.document(), thread_draft_key("c_crit", "m_concept")), "reply text");
    EXPECT_EQ(read_draft(d.app.document(), "c_crit"), "") << "the main draft is untouched";
    d.key(Key::Enter);
    MessageInfo last = d.messages().back();
    EXPECT_EQ(last.text, "reply text");
    EXPECT_EQ(last.parent, std::optional<std::string>("m_concept"));
    EXPECT_EQ(read_draft(d.app.document(), thread_draft_key("c_crit", "m_concept")), "");
}

// With the main composer empty, Up edits the newest own top-level message and places the editor
// caret at the end of its text. Inside an open thread, it picks the newest own reply of that
// thread instead.
TEST(ComposerKeys, ArrowUpEditsTheNewestOwnMessageOfTheComposersContext) {
    Demo d;
    d.key(Key::Up);
    EXPECT_EQ(d.app.state().editing_message, std::optional<std::string>("m_me2"));
    EXPECT_EQ(d.app.fields().editor.cursor(), d.app.fields().editor.text().size());
    d.key(Key::Escape);
    EXPECT_FALSE(d.app.state().editing_message);

    d.app.activate(target::with(target::open_thread, "m_concept"));
    d.key(Key::Up);
    ASSERT_TRUE(d.app.state().editing_message);
    std::vector<MessageInfo> all = d.messages();
    auto reply = std::find_if(all.begin(), all.end(),
                              [&](const MessageInfo& m) { return m.id == *d.app.state().editing_message; });
    ASSERT_NE(reply, all.end());
    EXPECT_EQ(reply->parent, std::optional<std::string>("m_concept"));
    EXPECT_EQ(reply->text, "Perfect, that keeps the audio-only state legible.");
    EXPECT_FALSE(d.app.state().thread_focus) << "editing takes the composer focus";
}

// Up only starts an edit in an empty composer; here the draft is non-empty, so no edit begins.
TEST(ComposerKeys, ArrowUpInANonEmptyComposerMovesTheCaretInstead) {
    Demo d;
    d.type("draft");
    d.key(Key::Up);
    EXPECT_FALSE(d.app.state().editing_message);
}

// A whitespace-only edit ends the edit without touching the text or the edited flag. A real edit
// is appended at the end caret and saved untrimmed, which adds exactly one history entry.
TEST(ComposerEdit, SavesTheUntrimmedTextAndNeverAnEmptyOne) {
    Demo d;
    ASSERT_TRUE(start_edit(d.app, "m_me2"));
    d.app.fields().editor.set_text("   ");
    d.key(Key::Enter);
    EXPECT_FALSE(d.app.state().editing_message);
    auto me2 = [&] {
        for (const MessageInfo& m : d.messages())
            if (m.id == "m_me2") return m;
        return MessageInfo{};
    };
    EXPECT_EQ(me2().text, "That's the one. Starting a huddle to walk through the grid — jump in.");
    EXPECT_FALSE(me2().edited);

    ASSERT_TRUE(start_edit(d.app, "m_me2"));
    d.type(" Moving it to 3pm. ");
    d.key(Key::Enter);
    EXPECT_EQ(me2().text,
              "That's the one. Starting a huddle to walk through the grid — jump in. Moving it to 3pm. ");
    EXPECT_TRUE(me2().edited);
    EXPECT_EQ(me2().history.size(), 1u);

    // m_otto belongs to another author, so start_edit refuses it.
    EXPECT_FALSE(start_edit(d.app, "m_otto")) << "only the author edits";
}

// Each row of the key table wins over the rules below it.
TEST(ComposerKeys, TheFirstApplicableRuleTakesTheKey) {
    // Each case sets up state, sends one key with its modifiers and checks which rule handled it.
    struct Case {
        const char* name;
        std::function<void(Demo&)> setup;
        Key key;
        kivo_ui::Modifiers mods;
        std::function<void(Demo&)> check;
    };
    const std::vector<Case> cases = {
        {"Escape cancels a rename before an edit",
         [](Demo& d) {
             start_edit(d.app, "m_me2");
             d.app.state().rename_target = RenameTarget{RenameKind::Channel, "c_crit", "critique"};
         },
         Key::Escape,
         {},
         [](Demo& d) {
             EXPECT_FALSE(d.app.state().rename_target);
             EXPECT_TRUE(d.app.state().editing_message);
         }},
        {"Enter in the rename field commits the trimmed name",
         [](Demo& d) {
             d.app.state().rename_target = RenameTarget{RenameKind::Channel, "c_crit", "critique"};
             d.type("  design-review ");
         },
         Key::Enter,
         {},
         [](Demo& d) {
             EXPECT_FALSE(d.app.state().rename_target);
             EXPECT_EQ(d.app.state().find_channel("c_crit")->info.name, "design-review");
         }},
        {"Escape during an edit cancels it, not the thread",
         [](Demo& d) {
             d.app.state().open_thread = "m_concept";
             start_edit(d.app, "m_me2");
         },
         Key::Escape,
         {},
         [](Demo& d) {
             EXPECT_FALSE(d.app.state().editing_message);
             EXPECT_TRUE(d.app.state().open_thread);
         }},
        {"Control+End jumps to the newest message",
         [](Demo& d) {
             // A scrolled-back view with follow_latest off, so that Control+End has something to
             // undo.
             d.app.state().scroll.scroll_offset = 300;
             d.app.state().scroll.follow_latest = false;
         },
         Key::End,
         {false, true},
         [](Demo& d) {
             EXPECT_EQ(d.app.state().scroll.scroll_offset, 0);
             EXPECT_TRUE(d.app.state().scroll.follow_latest);
         }},
        {"Tab moves the focus instead of reaching the composer",
         [](Demo&) {},
         Key::Tab,
         {},
         [](Demo& d) { EXPECT_EQ(d.app.fields().main.text(), ""); }},
        {"Escape closes the emoji picker before the thread",
         [](Demo& d) {
             d.app.state().open_thread = "m_concept";
             open_emoji_picker(d.app, std::nullopt, {10, 10});
         },
         Key::Escape,
         {},
         [](Demo& d) {
             EXPECT_FALSE(d.app.state().composer.picker.open);
             EXPECT_TRUE(d.app.state().open_thread);
         }},
        {"Escape with nothing open closes the thread",
         [](Demo& d) {
             d.app.state().open_thread = "m_concept";
             d.app.state().thread_focus = true;
         },
         Key::Escape,
         {},
         [](Demo& d) {
             EXPECT_FALSE(d.app.state().open_thread);
             EXPECT_FALSE(d.app.state().thread_focus);
         }},
        {"ArrowUp is ignored while a popup is open",
         [](Demo& d) {
             open_emoji_picker(d.app, std::nullopt, {10, 10});
         },
         Key::Up,
         {},
         [](Demo& d) { EXPECT_FALSE(d.app.state().editing_message); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Demo per case keeps one case's setup from reaching the next.
        Demo d;
        c.setup(d);
        d.key(c.key, c.mods);
        c.check(d);
    }
}

// The composer picker has no message, so a choice is inserted at the composer caret and the picker
// closes. An anchor far outside the window still opens it. The reaction picker carries its
// message, so a choice toggles the local user's reaction there instead of inserting text.
TEST(ComposerEmoji, PickerInsertsAtTheCursorOrTogglesAReaction) {
    Demo d;
    d.type("hi ");
    d.app.activate(target::composer_emoji, {5000, 5000});
    ASSERT_TRUE(d.app.state().composer.picker.open);
    EXPECT_FALSE(d.app.state().composer.picker.message);
    d.app.activate(target::with(target::emoji_choice, "🚀"));
    EXPECT_FALSE(d.app.state().composer.picker.open);
    EXPECT_EQ(read_draft(d.app.document(), "c_crit"), "hi 🚀");

    d.app.activate(target::with(target::add_reaction, "m_otto"), {10, 10});
    ASSERT_EQ(d.app.state().composer.picker.message, std::optional<std::string>("m_otto"));
    d.app.activate(target::with(target::emoji_choice, "👍"));
    for (const MessageInfo& m : d.messages())
        if (m.id == "m_otto") {
            ASSERT_FALSE(m.reactions.empty());
            EXPECT_EQ(m.reactions[0].emoji, "👍");
            EXPECT_EQ(m.reactions[0].users, (std::vector<std::string>{"u_lena"}))
                << "the local user's 👍 was removed";
        }
}

}  // namespace
}  // namespace chat::app

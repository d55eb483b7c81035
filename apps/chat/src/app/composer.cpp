/*
 * Connects the text fields kept in ChatServices to the drafts stored in the document. A draft's
 * key is the current channel id for the main composer, or thread_draft_key of channel and open
 * root for the thread composer. sync_composers loads the fields from their drafts, update_draft
 * writes a field's changed text back, and send_from_composer sends the stored draft and then
 * clears it. Editing and renaming follow a load-then-commit order: start_edit and
 * sync_rename_field fill their field, and save_edit and commit_rename read it, reset the state and
 * dispatch an action.
 */
#include "apps/chat/src/app/composer.h"

#include <fmt/format.h>

#include <algorithm>

#include "apps/chat/src/actions/mentions.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/doc/ids.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/writers.h"
#include "apps/chat/src/records/text.h"

namespace chat::app {

namespace {

// Commits only when writes are pending, so nothing is committed when nothing was written.
void commit_pending(crdt::Document& doc) {
    if (doc.has_pending()) doc.commit();
}

}  // namespace

// The thread composer counts only while it has focus and a thread is open; in every other case the
// main composer is active.
bool thread_composer_active(const ChatState& state) {
    return state.thread_focus && state.open_thread.has_value();
}

ComposerKind active_composer(const ChatState& state) {
    return thread_composer_active(state) ? ComposerKind::Thread : ComposerKind::Main;
}

kivo_ui::TextInput& composer_field(TextFields& fields, ComposerKind kind) {
    return kind == ComposerKind::Thread ? fields.thread : fields.main;
}

const kivo_ui::TextInput& composer_field(const TextFields& fields, ComposerKind kind) {
    return kind == ComposerKind::Thread ? fields.thread : fields.main;
}

// A thread key needs an open thread; a Thread kind without one falls back to the plain channel
// key.
std::string draft_key(const ChatState& state, ComposerKind kind) {
    if (kind == ComposerKind::Thread && state.open_thread)
        return thread_draft_key(state.current_channel, *state.open_thread);
    return state.current_channel;
}

void sync_composers(ChatApp& app) {
    ComposerState& c = app.state().composer;
    TextFields& f = app.fields();
    const ChannelRow* row = app.state().find_channel(app.state().current_channel);
    f.main.set_placeholder(fmt::format("Message #{}", row ? row->info.name : std::string()));
    f.thread.set_placeholder("Reply…");
    f.main.set_local_author(app.state().local_user);
    f.thread.set_local_author(app.state().local_user);
    // Without a current channel the main field is emptied instead of loaded.
    f.main.set_text(app.state().current_channel.empty()
                        ? std::string()
                        : read_draft(app.document(), app.state().current_channel));
    f.thread.set_text(app.state().open_thread
                          ? read_draft(app.document(), draft_key(app.state(), ComposerKind::Thread))
                          : std::string());
    // Applied after the drafts so it replaces the loaded text, then cleared so it takes effect
    // only once.
    if (c.pending_text) {
        f.main.set_text(*c.pending_text);
        f.main.move_cursor_to_end();
        c.pending_text.reset();
    }
}

void update_draft(ChatApp& app, ComposerKind kind) {
    // Only text the field reports as changed is written; nothing is stored without a channel,
    // without write permission, or for the thread field while no thread is open.
    std::optional<std::string> changed = composer_field(app.fields(), kind).take_dirty();
    if (!changed || app.state().current_channel.empty() || !app.state().may_write()) return;
    if (kind == ComposerKind::Thread && !app.state().open_thread) return;
    set_draft(app.document(), draft_key(app.state(), kind), *changed);
    commit_pending(app.document());
    // The refresh brings the stored draft back into the state.
    app.refresh();
}

bool send_from_composer(ChatApp& app) {
    if (!app.state().may_write() || app.state().current_channel.empty()) return false;
    ComposerKind kind = active_composer(app.state());
    std::string key = draft_key(app.state(), kind);
    // The text comes from the stored draft, not from the field, so it is what update_draft last
    // wrote under this key.
    std::string text = read_draft(app.document(), key);
    // Trimming only decides whether there is anything to send; the text goes
    // out exactly as typed.
    if (trim_text(text).empty()) return false;
    ChatAction::SendMessage send;
    send.channel = app.state().current_channel;
    send.id = new_id("m_");
    send.author = app.state().local_user;
    send.ts = now_seconds_or(reference_instant);
    // Mentions are resolved against the people of the current workspace.
    send.mentions = parse_mentions(text, app.state().workspace_people);
    send.text = std::move(text);
    // Only a thread send carries a parent: the open thread root.
    if (kind == ComposerKind::Thread) send.parent = app.state().open_thread;
    app.dispatch({std::move(send)});
    // The draft is cleared and committed after the dispatch, and the field emptied, so a failed
    // trim check above leaves the draft untouched.
    clear_draft(app.document(), key);
    commit_pending(app.document());
    composer_field(app.fields(), kind).set_text("");
    // Only a main-list send scrolls to the bottom; a reply leaves the main list where it is.
    if (kind == ComposerKind::Main) app.scroll_to_latest();
    app.refresh();
    return true;
}

bool start_edit(ChatApp& app, std::string_view message) {
    const MessageInfo* m = app.state().find_message(message);
    // Only the local user's own messages can be edited; for any other message, or an unknown id,
    // this returns false and changes nothing.
    if (!m || m->author != app.state().local_user) return false;
    app.state().editing_message = m->id;
    app.fields().editor.set_text(m->text);
    app.fields().editor.move_cursor_to_end();
    app.fields().editor.set_placeholder("Edit message…");
    // Entering the editor drops thread focus and closes the menu, the emoji picker and the history
    // popup.
    app.state().thread_focus = false;
    app.services().menu.close();
    app.state().composer.picker.open = false;
    app.state().history_popup.reset();
    return true;
}

void save_edit(ChatApp& app) {
    if (!app.state().may_write() || !app.state().editing_message) return;
    std::string id = *app.state().editing_message;
    // Editing ends and the field empties before the blank check, so a blank edit closes the editor
    // without dispatching anything; a non-blank text goes out untrimmed.
    app.state().editing_message.reset();
    std::string text = app.fields().editor.text();
    app.fields().editor.set_text("");
    if (trim_text(text).empty()) return;
    app.dispatch(
        {ChatAction::EditMessage{app.state().current_channel, id, text, now_seconds_or(reference_instant)}});
    app.refresh();
}

void cancel_edit(ChatApp& app) {
    app.state().editing_message.reset();
    app.fields().editor.set_text("");
}

// Keeps the last match in list order, from the open thread's replies or from the shown top-level
// messages.
std::optional<std::string> newest_own_message(const ChatState& state, ComposerKind kind) {
    const MessageInfo* newest = nullptr;
    if (kind == ComposerKind::Thread) {
        if (!state.open_thread) return std::nullopt;
        for (const MessageInfo* m : state.replies_of(*state.open_thread))
            if (m->author == state.local_user) newest = m;
    } else {
        for (const MessageInfo* m : state.shown_messages())
            if (m->author == state.local_user) newest = m;
    }
    if (!newest) return std::nullopt;
    return newest->id;
}

void insert_at_cursor(ChatApp& app, std::string_view text) {
    // While a message is being edited the text always goes into the editor, whatever the
    // permissions.
    if (app.state().editing_message) {
        app.fields().editor.insert_at_cursor(text);
        return;
    }
    if (!app.state().may_write()) return;
    ComposerKind kind = active_composer(app.state());
    composer_field(app.fields(), kind).insert_at_cursor(text);
    // Saves the changed field into its draft right away.
    update_draft(app, kind);
}

void open_emoji_picker(ChatApp& app, std::optional<std::string> message, kivo_ui::Point at) {
    // A composer picker needs write permission; a picker for a message opens regardless, and the
    // reaction activation decides what happens.
    if (!message && !app.state().may_write()) return;
    app.state().composer.picker = EmojiPicker{true, std::move(message), at};
}

void pick_emoji(ChatApp& app, std::string_view emoji) {
    EmojiPicker picker = app.state().composer.picker;
    // The picker is closed before acting, so it closes even when it was not open or the pick does
    // nothing.
    app.state().composer.picker = EmojiPicker{};
    if (!picker.open) return;
    if (picker.message) {
        // The reaction chip's own toggle decides between adding and removing.
        app.activate(target::with(target::reaction, *picker.message + ":" + std::string(emoji)));
        return;
    }
    insert_at_cursor(app, emoji);
}

void sync_rename_field(ChatApp& app) {
    ComposerState& c = app.state().composer;
    if (!app.state().rename_target) {
        c.rename_loaded.reset();
        return;
    }
    // Reloads only when the target changes, so later syncs do not overwrite the text being typed.
    if (c.rename_loaded == app.state().rename_target->id) return;
    c.rename_loaded = app.state().rename_target->id;
    app.fields().rename.set_text(app.state().rename_target->text);
    app.fields().rename.select_all();
    app.fields().rename.set_submit_on_enter(true);
    app.fields().rename.set_multiline(false);
}

void commit_rename(ChatApp& app) {
    if (!app.state().rename_target) return;
    RenameTarget target = *app.state().rename_target;
    // The name is trimmed before use, and cancel_rename runs before the checks so the field closes
    // even when nothing is dispatched.
    std::string name = trim_text(app.fields().rename.text());
    cancel_rename(app);
    if (name.empty() || !app.state().may_write()) return;
    if (target.kind == RenameKind::Channel)
        app.dispatch({ChatAction::RenameChannel{target.id, name}});
    else
        app.dispatch({ChatAction::RenameCategory{target.id, name}});
    app.refresh();
}

void cancel_rename(ChatApp& app) {
    app.state().rename_target.reset();
    app.fields().rename.set_text("");
    app.state().composer.rename_loaded.reset();
}

}  // namespace chat::app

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

void commit_pending(crdt::Document& doc) {
    if (doc.has_pending()) doc.commit();
}

const MessageInfo* find_message(const ChatApp& app, std::string_view id) {
    auto it = std::find_if(app.messages.begin(), app.messages.end(),
                           [&](const MessageInfo& m) { return m.id == id; });
    return it == app.messages.end() ? nullptr : &*it;
}

}  // namespace

bool thread_composer_active(const ChatApp& app) {
    return app.thread_focus && app.open_thread.has_value();
}

ComposerKind active_composer(const ChatApp& app) {
    return thread_composer_active(app) ? ComposerKind::Thread : ComposerKind::Main;
}

kivo_ui::TextInput& composer_field(const ChatApp& app, ComposerKind kind) {
    return kind == ComposerKind::Thread ? app.composer.thread : app.composer.main;
}

std::string draft_key(const ChatApp& app, ComposerKind kind) {
    if (kind == ComposerKind::Thread && app.open_thread)
        return thread_draft_key(app.current_channel, *app.open_thread);
    return app.current_channel;
}

void sync_composers(ChatApp& app) {
    ComposerState& c = app.composer;
    const ChannelRow* row = app.find_channel(app.current_channel);
    c.main.set_placeholder(fmt::format("Message #{}", row ? row->info.name : std::string()));
    c.thread.set_placeholder("Reply…");
    c.main.set_local_author(app.local_user);
    c.thread.set_local_author(app.local_user);
    c.main.set_text(app.current_channel.empty() ? std::string()
                                                : read_draft(app.document(), app.current_channel));
    c.thread.set_text(app.open_thread ? read_draft(app.document(), draft_key(app, ComposerKind::Thread))
                                      : std::string());
    if (c.pending_text) {
        c.main.set_text(*c.pending_text);
        c.main.move_cursor_to_end();
        c.pending_text.reset();
    }
}

void update_draft(ChatApp& app, ComposerKind kind) {
    std::optional<std::string> changed = composer_field(app, kind).take_dirty();
    if (!changed || app.current_channel.empty() || !app.may_write()) return;
    if (kind == ComposerKind::Thread && !app.open_thread) return;
    set_draft(app.document(), draft_key(app, kind), *changed);
    commit_pending(app.document());
    app.refresh();
}

bool send_from_composer(ChatApp& app) {
    if (!app.may_write() || app.current_channel.empty()) return false;
    ComposerKind kind = active_composer(app);
    std::string key = draft_key(app, kind);
    std::string text = read_draft(app.document(), key);
    // Trimming only decides whether there is anything to send; the text goes
    // out exactly as typed.
    if (trim_text(text).empty()) return false;
    ChatAction::SendMessage send;
    send.channel = app.current_channel;
    send.id = new_id("m_");
    send.author = app.local_user;
    send.ts = now_seconds_or(reference_instant);
    send.mentions = parse_mentions(text, app.workspace_people);
    send.text = std::move(text);
    if (kind == ComposerKind::Thread) send.parent = app.open_thread;
    app.dispatch({std::move(send)});
    clear_draft(app.document(), key);
    commit_pending(app.document());
    composer_field(app, kind).set_text("");
    if (kind == ComposerKind::Main) app.scroll_to_latest();
    app.refresh();
    return true;
}

bool start_edit(ChatApp& app, std::string_view message) {
    const MessageInfo* m = find_message(app, message);
    if (!m || m->author != app.local_user) return false;
    app.editing_message = m->id;
    app.composer.editor.set_text(m->text);
    app.composer.editor.move_cursor_to_end();
    app.composer.editor.set_placeholder("Edit message…");
    app.thread_focus = false;
    app.menu.menu.close();
    app.composer.picker.open = false;
    app.history_popup.reset();
    return true;
}

void save_edit(ChatApp& app) {
    if (!app.may_write() || !app.editing_message) return;
    std::string id = *app.editing_message;
    app.editing_message.reset();
    std::string text = app.composer.editor.text();
    app.composer.editor.set_text("");
    if (trim_text(text).empty()) return;
    app.dispatch({ChatAction::EditMessage{app.current_channel, id, text, now_seconds_or(reference_instant)}});
    app.refresh();
}

void cancel_edit(ChatApp& app) {
    app.editing_message.reset();
    app.composer.editor.set_text("");
}

std::optional<std::string> newest_own_message(const ChatApp& app, ComposerKind kind) {
    const MessageInfo* newest = nullptr;
    if (kind == ComposerKind::Thread) {
        if (!app.open_thread) return std::nullopt;
        if (const auto* replies = app.replies_of(*app.open_thread))
            for (const MessageInfo* m : *replies)
                if (m->author == app.local_user) newest = m;
    } else {
        for (const MessageInfo* m : app.shown_messages())
            if (m->author == app.local_user) newest = m;
    }
    if (!newest) return std::nullopt;
    return newest->id;
}

void insert_at_cursor(ChatApp& app, std::string_view text) {
    if (app.editing_message) {
        app.composer.editor.insert_at_cursor(text);
        return;
    }
    if (!app.may_write()) return;
    ComposerKind kind = active_composer(app);
    composer_field(app, kind).insert_at_cursor(text);
    update_draft(app, kind);
}

void open_emoji_picker(ChatApp& app, std::optional<std::string> message, kivo_ui::Point at) {
    if (!message && !app.may_write()) return;
    app.composer.picker = EmojiPicker{true, std::move(message), at};
}

void pick_emoji(ChatApp& app, std::string_view emoji) {
    EmojiPicker picker = app.composer.picker;
    app.composer.picker = EmojiPicker{};
    if (!picker.open) return;
    if (picker.message) {
        // The reaction chip's own toggle decides between adding and removing.
        app.activate(target::with(target::reaction, *picker.message + ":" + std::string(emoji)));
        return;
    }
    insert_at_cursor(app, emoji);
}

void sync_rename_field(ChatApp& app) {
    ComposerState& c = app.composer;
    if (!app.rename_target) {
        c.rename_loaded.reset();
        return;
    }
    if (c.rename_loaded == app.rename_target->id) return;
    c.rename_loaded = app.rename_target->id;
    c.rename.set_text(app.rename_target->text);
    c.rename.select_all();
    c.rename.set_submit_on_enter(true);
    c.rename.set_multiline(false);
}

void commit_rename(ChatApp& app) {
    if (!app.rename_target) return;
    RenameTarget target = *app.rename_target;
    std::string name = trim_text(app.composer.rename.text());
    cancel_rename(app);
    if (name.empty() || !app.may_write()) return;
    if (target.kind == RenameKind::Channel)
        app.dispatch({ChatAction::RenameChannel{target.id, name}});
    else
        app.dispatch({ChatAction::RenameCategory{target.id, name}});
    app.refresh();
}

void cancel_rename(ChatApp& app) {
    app.rename_target.reset();
    app.composer.rename.set_text("");
    app.composer.rename_loaded.reset();
}

}  // namespace chat::app

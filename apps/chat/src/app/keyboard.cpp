#include "apps/chat/src/app/keyboard.h"

#include <algorithm>

#include "apps/chat/src/app/accessibility.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/composer.h"
#include "apps/chat/src/app/context_menus.h"
#include "apps/chat/src/app/search_palette.h"
#include "apps/chat/src/app/targets.h"

namespace chat::app {

namespace {

using kivo_ui::Event;
using kivo_ui::EventKind;
using kivo_ui::EventResult;
using kivo_ui::Key;

bool is_key(const Event& e, Key k) {
    return e.kind == EventKind::KeyDown && e.key == k;
}

bool is_space(const Event& e) {
    return e.kind == EventKind::KeyDown &&
           (e.key == Key::Space || (e.key == Key::Character && e.character == U' '));
}

bool popup_open(const ChatApp& app) {
    return app.sharing.popup_open || app.composer.picker.open || app.history_popup.has_value() ||
           app.menu.menu.is_open();
}

kivo_ui::TextInput* field_for(ChatApp& app, FieldKind kind) {
    switch (kind) {
        case FieldKind::Main:
            return &app.composer.main;
        case FieldKind::Thread:
            return &app.composer.thread;
        case FieldKind::Editor:
            return &app.composer.editor;
        case FieldKind::Rename:
            return &app.composer.rename;
        case FieldKind::None:
            break;
    }
    return nullptr;
}

FieldKind field_kind_of(const ChatApp& app, std::string_view id) {
    if (id == target::composer && app.may_write()) return FieldKind::Main;
    if (id == target::thread_composer && app.may_write()) return FieldKind::Thread;
    if (id == target::message_edit) return FieldKind::Editor;
    if (id == target::rename) return FieldKind::Rename;
    return FieldKind::None;
}

// Rule 11: Escape closes the topmost layer, one per press.
void escape(ChatApp& app) {
    if (app.sharing.popup_open)
        chat::attachments::close_picker(app.sharing);
    else if (app.menu.menu.is_open())
        app.menu.menu.close();
    else if (app.composer.picker.open)
        app.composer.picker = EmojiPicker{};
    else if (app.history_popup)
        app.history_popup.reset();
    else if (app.call.in_call && app.call.call_expanded)
        app.call.call_expanded = false;
    else if (app.open_thread) {
        app.open_thread.reset();
        app.thread_focus = false;
    }
}

}  // namespace

EventResult handle_key(ChatApp& app, const Event& event, kivo_ui::Clipboard& clipboard) {
    if (event.kind == EventKind::KeyUp) return EventResult::Ignored;
    bool key = event.kind == EventKind::KeyDown;

    // 1, 2: a rename in progress takes every key.
    if (app.rename_target) {
        sync_rename_field(app);
        if (is_key(event, Key::Escape)) {
            cancel_rename(app);
            return EventResult::Handled;
        }
        app.composer.rename.set_focused(true);
        kivo_ui::TextInputResult r = app.composer.rename.handle_event(event, clipboard);
        if (r == kivo_ui::TextInputResult::Submitted)
            commit_rename(app);
        else if (app.rename_target)
            app.rename_target->text = app.composer.rename.text();
        return EventResult::Handled;
    }
    // 3, 4: so does an edit in progress.
    if (app.editing_message) {
        if (is_key(event, Key::Escape)) {
            cancel_edit(app);
            return EventResult::Handled;
        }
        app.composer.editor.set_focused(true);
        if (app.composer.editor.handle_event(event, clipboard) == kivo_ui::TextInputResult::Submitted)
            save_edit(app);
        return EventResult::Handled;
    }
    if (key) {
        // 5
        if (event.key == Key::End && event.modifiers.ctrl) {
            app.scroll_to_latest();
            return EventResult::Handled;
        }
        if (event.key == Key::Character && event.modifiers.ctrl && event.character == U'k') {
            open_palette(app);
            return EventResult::Handled;
        }
        // 6
        if (app.access.focus && (event.key == Key::Enter || is_space(event))) {
            if (std::optional<std::string> focused = focused_target(app)) {
                auto regions = focusable_regions(app);
                app.activate(*focused, regions[*app.access.focus]->rect.center());
                return EventResult::Handled;
            }
            app.access.focus.reset();
        }
        // 7
        if (event.key == Key::Tab) {
            move_focus(app, event.modifiers.shift);
            return EventResult::Handled;
        }
    }
    // 8 to 10: the active composer.
    if (app.may_write() && !popup_open(app) && !is_key(event, Key::Escape)) {
        ComposerKind kind = active_composer(app);
        kivo_ui::TextInput& field = composer_field(app, kind);
        if (is_key(event, Key::Up) && !event.modifiers.shift && field.text().empty()) {
            if (std::optional<std::string> own = newest_own_message(app, kind)) start_edit(app, *own);
            return EventResult::Handled;
        }
        // Keys reach the active composer whether or not it was clicked.
        composer_field(app, kind == ComposerKind::Main ? ComposerKind::Thread : ComposerKind::Main)
            .set_focused(false);
        field.set_focused(true);
        kivo_ui::TextInputResult r = field.handle_event(event, clipboard);
        if (r == kivo_ui::TextInputResult::Submitted)
            send_from_composer(app);
        else
            update_draft(app, kind);
        return r == kivo_ui::TextInputResult::Ignored ? EventResult::Ignored : EventResult::Handled;
    }
    // 11
    if (is_key(event, Key::Escape)) {
        escape(app);
        return EventResult::Handled;
    }
    // 12: with a popup open other keys do nothing.
    return EventResult::Ignored;
}

std::optional<EventResult> route_input(ChatApp& app, const Event& event, kivo_ui::EventContext& ctx) {
    kivo_ui::Clipboard& clipboard = ctx.clipboard ? *ctx.clipboard : app.composer.own_clipboard;
    if (app.palette.open) return palette_event(app, event, ctx);

    bool pointer = event.kind == EventKind::PointerDown || event.kind == EventKind::PointerUp ||
                   event.kind == EventKind::PointerMove;
    if (app.menu.menu.is_open() && (pointer || event.kind == EventKind::KeyDown)) {
        if (ctx.text && ctx.theme) app.menu.menu.layout(*ctx.text, *ctx.theme);
        kivo_ui::MenuResponse response = app.menu.menu.handle_event(event);
        if (response.kind == kivo_ui::MenuResponse::Kind::Chosen) perform_menu_item(app, response.item_id);
        if (response.kind != kivo_ui::MenuResponse::Kind::Ignored) return EventResult::Handled;
        if (event.kind == EventKind::KeyDown) return EventResult::Handled;
    }

    switch (event.kind) {
        case EventKind::PointerDown: {
            const kivo_ui::HitRegion* hit =
                ctx.regions ? kivo_ui::hit_test(*ctx.regions, event.position) : nullptr;
            if (event.button == kivo_ui::MouseButton::Secondary) {
                if (!hit) return std::nullopt;
                open_context_menu(app, menu_context_for(app, hit->target), event.position, ctx.window);
                return EventResult::Handled;
            }
            if (event.button != kivo_ui::MouseButton::Primary) return std::nullopt;
            app.access.focus.reset();
            if (!hit) return std::nullopt;
            // A double click on a top-level message opens its thread, so that a
            // thread can be started on a message that has no replies yet.
            if (auto message = target::after(hit->target, target::message); message && event.clicks == 2) {
                std::string id(*message);
                bool top_level = std::any_of(app.shown_messages().begin(), app.shown_messages().end(),
                                             [&](const MessageInfo* m) { return m->id == id; });
                if (top_level && app.open_thread != id) app.activate(target::with(target::open_thread, id));
                return EventResult::Handled;
            }
            FieldKind kind = field_kind_of(app, hit->target);
            if (kind == FieldKind::None) return std::nullopt;
            // A press in a text field places the caret there and makes it the
            // active field.
            app.activate(hit->target, event.position);
            if (kind == FieldKind::Rename) sync_rename_field(app);
            app.composer.pressed = kind;
            field_for(app, kind)->handle_event(event, clipboard);
            return EventResult::Handled;
        }
        case EventKind::PointerMove:
        case EventKind::PointerUp: {
            kivo_ui::TextInput* field = field_for(app, app.composer.pressed);
            if (!field) return std::nullopt;
            field->handle_event(event, clipboard);
            if (event.kind == EventKind::PointerUp) app.composer.pressed = FieldKind::None;
            return EventResult::Handled;
        }
        case EventKind::KeyDown:
        case EventKind::KeyUp:
        case EventKind::TextInput:
        case EventKind::TextEditing:
            return handle_key(app, event, clipboard);
        default:
            return std::nullopt;
    }
}

bool activate_composer_target(ChatApp& app, std::string_view id, kivo_ui::Point at) {
    // Activating anything takes an open menu down.
    app.menu.menu.close();
    if (id == target::dismiss && app.composer.picker.open) {
        app.composer.picker = EmojiPicker{};
        return true;
    }
    if (id == target::send) {
        send_from_composer(app);
        return true;
    }
    if (id == target::composer) {
        app.thread_focus = false;
        return true;
    }
    if (id == target::thread_composer) {
        app.thread_focus = app.open_thread.has_value();
        return true;
    }
    if (id == target::message_edit) return true;
    if (id == target::composer_emoji) {
        open_emoji_picker(app, std::nullopt, at);
        return true;
    }
    if (auto message = target::after(id, target::add_reaction)) {
        open_emoji_picker(app, std::string(*message), at);
        return true;
    }
    if (auto emoji = target::after(id, target::emoji_choice)) {
        pick_emoji(app, *emoji);
        return true;
    }
    if (id == target::edit_save) {
        save_edit(app);
        return true;
    }
    if (id == target::edit_cancel) {
        cancel_edit(app);
        return true;
    }
    if (id == target::close_thread) {
        app.open_thread.reset();
        app.thread_focus = false;
        return true;
    }
    return activate_palette_target(app, id);
}

}  // namespace chat::app

/*
 * Routes input before the window's own hit regions. An open search palette takes every event, then
 * an open context menu, then pointer presses that place a caret or open menus, and then keys,
 * which go through the ordered rule table in handle_key. The shared state lives in ChatApp.
 * rename_target and editing_message capture every key, composer.pressed remembers which text field
 * took a press so that later moves and the release reach it, and access.focus holds the index of
 * the keyboard-focused region. Earlier rules shadow later ones, so a rename or edit in progress
 * sees Escape before the escape ladder does.
 */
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

// True only for a press of `k`; releases and typed-text events never match.
bool is_key(const Event& e, Key k) {
    return e.kind == EventKind::KeyDown && e.key == k;
}

// Space can arrive as its own key code or as a character event carrying U' '; both count.
bool is_space(const Event& e) {
    return e.kind == EventKind::KeyDown &&
           (e.key == Key::Space || (e.key == Key::Character && e.character == U' '));
}

// Any of these popups keeps keys away from the composer, so they fall through to the Escape rule
// or are ignored.
bool popup_open(const ChatApp& app) {
    return app.state().sharing.popup_open || app.state().composer.picker.open ||
           app.state().history_popup.has_value() || app.services().menu.is_open();
}

// FieldKind::None yields nullptr, which route_input uses to pass on pointer moves and releases
// when no field was pressed.
kivo_ui::TextInput* field_for(ChatApp& app, FieldKind kind) {
    switch (kind) {
        case FieldKind::Main:
            return &app.fields().main;
        case FieldKind::Thread:
            return &app.fields().thread;
        case FieldKind::Editor:
            return &app.fields().editor;
        case FieldKind::Rename:
            return &app.fields().rename;
        case FieldKind::None:
            break;
    }
    return nullptr;
}

// Composer targets count as fields only while the state allows writing, so in a read-only window a
// press there is left to the hit regions; edit and rename targets have no such check here.
FieldKind field_kind_of(const ChatApp& app, const Target& t) {
    if (std::holds_alternative<target::Composer>(t) && app.state().may_write()) return FieldKind::Main;
    if (std::holds_alternative<target::ThreadComposer>(t) && app.state().may_write())
        return FieldKind::Thread;
    if (std::holds_alternative<target::MessageEdit>(t)) return FieldKind::Editor;
    if (std::holds_alternative<target::Rename>(t)) return FieldKind::Rename;
    return FieldKind::None;
}

// Rule 11: Escape closes the topmost layer, one per press.
void escape(ChatApp& app) {
    // The chain follows the stacking order, one layer per press: with both the sharing picker and
    // a menu open, the first Escape closes only the picker.
    if (app.state().sharing.popup_open)
        chat::attachments::close_picker(app.state().sharing);
    else if (app.services().menu.is_open())
        app.services().menu.close();
    else if (app.state().composer.picker.open)
        app.state().composer.picker = EmojiPicker{};
    else if (app.state().history_popup)
        app.state().history_popup.reset();
    else if (app.state().call.in_call && app.state().call.call_expanded)
        app.state().call.call_expanded = false;
    else if (app.state().open_thread) {
        // Thread focus is cleared along with the thread so that it does not outlive it.
        app.state().open_thread.reset();
        app.state().thread_focus = false;
    }
}

}  // namespace

// Releases are dropped here; text-input and text-editing events still pass through, but only key
// presses (`key`) reach the shortcut rules.
EventResult handle_key(ChatApp& app, const Event& event, kivo_ui::Clipboard& clipboard) {
    if (event.kind == EventKind::KeyUp) return EventResult::Ignored;
    bool key = event.kind == EventKind::KeyDown;

    // 1, 2: a rename in progress takes every key.
    if (app.state().rename_target) {
        // The field is synced with the rename target before it sees the event, so it edits the
        // current rename text.
        sync_rename_field(app);
        if (is_key(event, Key::Escape)) {
            cancel_rename(app);
            return EventResult::Handled;
        }
        app.fields().rename.set_focused(true);
        kivo_ui::TextInputResult r = app.fields().rename.handle_event(event, clipboard);
        // Without a submit, the target's text is copied from the field after each event, so the
        // state holds what was typed; rename_target is checked again before that write.
        if (r == kivo_ui::TextInputResult::Submitted)
            commit_rename(app);
        else if (app.state().rename_target)
            app.state().rename_target->text = app.fields().rename.text();
        return EventResult::Handled;
    }
    // 3, 4: so does an edit in progress.
    if (app.state().editing_message) {
        // Escape cancels the edit before the field sees it, so the editor field never handles
        // Escape itself.
        if (is_key(event, Key::Escape)) {
            cancel_edit(app);
            return EventResult::Handled;
        }
        app.fields().editor.set_focused(true);
        if (app.fields().editor.handle_event(event, clipboard) == kivo_ui::TextInputResult::Submitted)
            save_edit(app);
        return EventResult::Handled;
    }
    if (key) {
        // 5
        if (event.key == Key::End && event.modifiers.ctrl) {
            app.scroll_to_latest();
            return EventResult::Handled;
        }
        // Ctrl+K opens the palette; while it is open, route_input sends every later event to
        // palette_event.
        if (event.key == Key::Character && event.modifiers.ctrl && event.character == U'k') {
            open_palette(app);
            return EventResult::Handled;
        }
        // 6
        if (app.state().access.focus && (event.key == Key::Enter || is_space(event))) {
            // Enter or Space activates the focused region at its centre, as a click there would.
            // If focus no longer names a target, focus is cleared and the key goes on to the later
            // rules.
            if (std::optional<std::string> focused = focused_target(app)) {
                auto regions = focusable_regions(app.state(), app.services().last_frame.regions);
                app.activate(*focused, regions[*app.state().access.focus]->rect.center());
                return EventResult::Handled;
            }
            app.state().access.focus.reset();
        }
        // 7
        if (event.key == Key::Tab) {
            // Shift reverses the direction; Tab is consumed here whatever move_focus finds.
            move_focus(app, event.modifiers.shift);
            return EventResult::Handled;
        }
    }
    // 8 to 10: the active composer.
    if (app.state().may_write() && !popup_open(app) && !is_key(event, Key::Escape)) {
        // These rules need write access, no open popup and a key other than Escape, so Escape
        // always reaches the escape ladder below.
        ComposerKind kind = active_composer(app.state());
        kivo_ui::TextInput& field = composer_field(app.fields(), kind);
        // Up in an empty composer starts editing the newest own message; the key is consumed even
        // when there is none.
        if (is_key(event, Key::Up) && !event.modifiers.shift && field.text().empty()) {
            if (std::optional<std::string> own = newest_own_message(app.state(), kind)) start_edit(app, *own);
            return EventResult::Handled;
        }
        // Keys reach the active composer whether or not it was clicked.
        composer_field(app.fields(), kind == ComposerKind::Main ? ComposerKind::Thread : ComposerKind::Main)
            .set_focused(false);
        // Only one of the main and thread composers holds focus: the other one was unfocused just
        // above.
        field.set_focused(true);
        kivo_ui::TextInputResult r = field.handle_event(event, clipboard);
        // Every event that does not submit updates the draft, including events the field ignored.
        if (r == kivo_ui::TextInputResult::Submitted)
            send_from_composer(app);
        else
            update_draft(app, kind);
        // The field's Ignored is handed back rather than being claimed as Handled.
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

// The context's clipboard is used when it has one; otherwise the app's own clipboard stands in.
std::optional<EventResult> route_input(ChatApp& app, const Event& event, kivo_ui::EventContext& ctx) {
    kivo_ui::Clipboard& clipboard = ctx.clipboard ? *ctx.clipboard : app.services().own_clipboard;
    if (app.state().palette.open) return palette_event(app, event, ctx);

    bool pointer = event.kind == EventKind::PointerDown || event.kind == EventKind::PointerUp ||
                   event.kind == EventKind::PointerMove;
    // The menu is laid out first when text and theme are given, so its hit tests use current
    // geometry. A key press is always consumed while it is open, but a pointer event the menu
    // ignores falls through to the switch.
    if (app.services().menu.is_open() && (pointer || event.kind == EventKind::KeyDown)) {
        if (ctx.text && ctx.theme) app.services().menu.layout(*ctx.text, *ctx.theme);
        kivo_ui::MenuResponse response = app.services().menu.handle_event(event);
        if (response.kind == kivo_ui::MenuResponse::Kind::Chosen) perform_menu_item(app, response.item_id);
        if (response.kind != kivo_ui::MenuResponse::Kind::Ignored) return EventResult::Handled;
        if (event.kind == EventKind::KeyDown) return EventResult::Handled;
    }

    switch (event.kind) {
        case EventKind::PointerDown: {
            // Without hit regions in the context, nothing can be hit.
            const kivo_ui::HitRegion* hit =
                ctx.regions ? kivo_ui::hit_test(*ctx.regions, event.position) : nullptr;
            std::optional<Target> target = hit ? parse_target(hit->target) : std::nullopt;
            // A secondary click on empty space is left to the window; on a region it is consumed
            // whether or not a menu applies.
            if (event.button == kivo_ui::MouseButton::Secondary) {
                if (!hit) return std::nullopt;
                if (std::optional<MenuContext> context = menu_context_for(app, target))
                    open_context_menu(app, *context, event.position, ctx.window);
                return EventResult::Handled;
            }
            if (event.button != kivo_ui::MouseButton::Primary) return std::nullopt;
            // A primary press clears keyboard focus, so Enter and Space stop activating the old
            // focused region.
            app.state().access.focus.reset();
            if (!target) return std::nullopt;
            // A double click on a top-level message opens its thread, so that a
            // thread can be started on a message that has no replies yet.
            if (const auto* body = std::get_if<target::MessageBody>(&*target); body && event.clicks == 2) {
                bool top_level = app.state().is_shown(body->message);
                if (top_level && app.state().open_thread != body->message)
                    app.activate(Target{target::OpenThread{body->message}});
                return EventResult::Handled;
            }
            FieldKind kind = field_kind_of(app, *target);
            if (kind == FieldKind::None) return std::nullopt;
            // A press in a text field places the caret there and makes it the
            // active field.
            app.activate(*target, event.position);
            if (kind == FieldKind::Rename) sync_rename_field(app);
            // The pressed field is remembered so that following moves and the release go to it
            // whatever the pointer's position, letting a selection be dragged.
            app.state().composer.pressed = kind;
            field_for(app, kind)->handle_event(event, clipboard);
            return EventResult::Handled;
        }
        case EventKind::PointerMove:
        case EventKind::PointerUp: {
            kivo_ui::TextInput* field = field_for(app, app.state().composer.pressed);
            if (!field) return std::nullopt;
            field->handle_event(event, clipboard);
            // The release ends the drag; later moves reach no field.
            if (event.kind == EventKind::PointerUp) app.state().composer.pressed = FieldKind::None;
            return EventResult::Handled;
        }
        case EventKind::KeyDown:
        case EventKind::KeyUp:
        case EventKind::TextInput:
        case EventKind::TextEditing:
            // KeyUp is sent here too and handle_key returns Ignored for it at once.
            return handle_key(app, event, clipboard);
        default:
            return std::nullopt;
    }
}

}  // namespace chat::app

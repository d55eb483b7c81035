#pragma once

// The text fields the user writes with: the main composer, the thread
// composer, the inline message editor and the rename field, over the drafts
// kept in the workspace document. The fields only mirror the drafts; every
// change typed into a composer is written back to its draft at once, so a
// draft survives restarts and merges like any other document data.

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/clipboard.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_input.h"

namespace chat::app {

class ChatApp;

enum class ComposerKind { Main, Thread };

// The emoji picker: open for a message (toggles a reaction) or, without one,
// for the active composer (inserts at the cursor).
struct EmojiPicker {
    bool open = false;
    std::optional<std::string> message;
    kivo_ui::Point anchor;
};

// Which text field a pointer press started in, so that drags and the
// release reach the same field.
enum class FieldKind { None, Main, Thread, Editor, Rename };

struct ComposerState {
    // The fields are mutable because laying one out (shaping its text for
    // the frame's width) is a cache the const draw pass refreshes.
    mutable kivo_ui::TextInput main = kivo_ui::TextInput::local(15);
    mutable kivo_ui::TextInput thread = kivo_ui::TextInput::local(15);
    mutable kivo_ui::TextInput editor = kivo_ui::TextInput::local(15);
    mutable kivo_ui::TextInput rename = kivo_ui::TextInput::local(13);
    // The rename target the rename field was last loaded for.
    std::optional<std::string> rename_loaded;
    // Set by screenshot scenarios: replaces the main composer's text once.
    std::optional<std::string> pending_text;
    EmojiPicker picker;
    FieldKind pressed = FieldKind::None;
    // Used when the toolkit hands no clipboard (screenshots, tests).
    kivo_ui::MemoryClipboard own_clipboard;
};

// The thread composer is the active one while a thread is open and has the
// composer focus.
bool thread_composer_active(const ChatApp& app);
ComposerKind active_composer(const ChatApp& app);
kivo_ui::TextInput& composer_field(const ChatApp& app, ComposerKind kind);
// The draft key of a composer: the channel id, or the thread's key.
std::string draft_key(const ChatApp& app, ComposerKind kind);

// Loads both composers from their drafts and sets their placeholders and
// author; applies a pending scenario text. Runs at every refresh.
void sync_composers(ChatApp& app);
// Writes a composer's changed text (if any) into its draft.
void update_draft(ChatApp& app, ComposerKind kind);

// Sends the active composer's draft. Returns whether a message went out.
bool send_from_composer(ChatApp& app);

// Inline editing of the local user's own messages.
bool start_edit(ChatApp& app, std::string_view message);
void save_edit(ChatApp& app);
void cancel_edit(ChatApp& app);
// The local user's newest message in the composer's context: the newest own
// reply of the open thread, or the newest own top-level message.
std::optional<std::string> newest_own_message(const ChatApp& app, ComposerKind kind);

// Inserts at the cursor of the editor while editing, else of the active
// composer (which then updates its draft).
void insert_at_cursor(ChatApp& app, std::string_view text);

// The emoji picker.
void open_emoji_picker(ChatApp& app, std::optional<std::string> message, kivo_ui::Point at);
void pick_emoji(ChatApp& app, std::string_view emoji);

// Rename field: loads it for a new rename target, commits or cancels.
void sync_rename_field(ChatApp& app);
void commit_rename(ChatApp& app);
void cancel_rename(ChatApp& app);

}  // namespace chat::app

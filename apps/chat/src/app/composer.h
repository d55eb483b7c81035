#pragma once

// The text fields the user writes with: the main composer, the thread
// composer, the inline message editor and the rename field, over the drafts
// kept in the workspace document. The fields only mirror the drafts; every
// change typed into a composer is written back to its draft at once, so a
// draft survives restarts and merges like any other document data.

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/geometry.h"
#include "platform/ui/text_input.h"

namespace chat::app {

class ChatApp;
struct ChatState;
struct TextFields;

enum class ComposerKind { Main, Thread };

// The thread composer is the active one while a thread is open and has the
// composer focus.
bool thread_composer_active(const ChatState& state);
ComposerKind active_composer(const ChatState& state);
kivo_ui::TextInput& composer_field(TextFields& fields, ComposerKind kind);
const kivo_ui::TextInput& composer_field(const TextFields& fields, ComposerKind kind);
// The draft key of a composer: the channel id, or the thread's key.
std::string draft_key(const ChatState& state, ComposerKind kind);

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
std::optional<std::string> newest_own_message(const ChatState& state, ComposerKind kind);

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

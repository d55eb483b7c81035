#pragma once

// ChatState: everything the shell shows that is not in the document, as
// plain values. The update pass and the event handlers write it; the views
// only read it. Equal states draw equal frames (given equal layouts).

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/app/context_menus.h"
#include "apps/chat/src/app/list_clock.h"
#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/app/save_banner.h"
#include "apps/chat/src/app/window_layout.h"
#include "apps/chat/src/attachments/sharing_state.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/media/call_state.h"
#include "platform/search/search_catalog.h"
#include "platform/ui/frame.h"
#include "platform/ui/permission_context.h"

namespace chat::app {

// A channel row of the sidebar: the channel and its unread count for the
// local user (0 for the current channel).
struct ChannelRow {
    ChannelInfo info;
    std::uint32_t unread = 0;
    bool operator==(const ChannelRow&) const = default;
};

// A press on a swipeable channel row, followed until release.
struct Swipe {
    kivo_ui::Point press;
    kivo_ui::Point current;
    std::string channel;
    std::size_t index = 0;  // among the current workspace's non-archived channels
    bool in_sidebar = true;
    double offset() const { return std::max(press.x - current.x, 0.0); }
    bool operator==(const Swipe&) const = default;
};

enum class RenameKind { Channel, Category };
struct RenameTarget {
    RenameKind kind = RenameKind::Channel;
    std::string id;
    std::string text;  // the name as it is being typed
    bool operator==(const RenameTarget&) const = default;
};

struct HistoryPopup {
    std::string message;
    kivo_ui::Point anchor;
    bool operator==(const HistoryPopup&) const = default;
};

// What a swipe of this length does on release.
enum class SwipeOutcome { Activate, Nothing, Delete };
SwipeOutcome swipe_outcome(double offset);

// The emoji picker: open for a message (toggles a reaction) or, without one,
// for the active composer (inserts at the cursor).
struct EmojiPicker {
    bool open = false;
    std::optional<std::string> message;
    kivo_ui::Point anchor;
    bool operator==(const EmojiPicker&) const = default;
};

// Which text field a pointer press started in, so that drags and the
// release reach the same field.
enum class FieldKind { None, Main, Thread, Editor, Rename };

// The text-entry state beside the fields themselves (which the services
// keep, text, caret and shaping together).
struct ComposerState {
    // The rename target the rename field was last loaded for.
    std::optional<std::string> rename_loaded;
    // Set by screenshot scenarios: replaces the main composer's text once.
    std::optional<std::string> pending_text;
    EmojiPicker picker;
    FieldKind pressed = FieldKind::None;
    bool operator==(const ComposerState&) const = default;
};

struct AccessState {
    // Index into the focusable regions of the last frame; dropped when it
    // no longer exists.
    std::optional<size_t> focus;
    bool operator==(const AccessState&) const = default;
};

// The search palette's list: the hits loaded so far and where it stands.
// The catalog it queries is a service of the application.
struct PaletteState {
    bool open = false;
    std::vector<kivo_search::SearchHit> hits;  // every page loaded so far
    std::optional<kivo_search::SearchCursor> next;
    std::size_t total = 0;
    std::size_t selected = 0;
    double scroll = 0;  // pixels scrolled down the result list
    bool operator==(const PaletteState&) const = default;
};

struct ChatState {
    // --- Mode
    bool live = false;
    bool starter = false;
    bool repair_done = false;
    bool animating = false;
    bool layout_dirty = false;
    double now = 0;
    // What times of day and day labels are read in: fixed UTC, or the
    // person's own zone in the interactive window.
    ListClock clock;
    // The breakpoints of the window the last update saw.
    bool narrow = false;
    bool compact = false;

    // --- Selection
    std::string current_workspace = "ws_acme";
    std::string current_channel = "c_crit";
    std::string context_workspace = "ws_acme";
    bool inbox_mode = false;
    std::optional<std::string> open_thread = std::string("m_concept");
    std::optional<std::string> jump_target;
    std::optional<std::string> shown_person;
    bool thread_focus = false;

    // --- Scrolling (scroll_offset, content_height, follow_latest, jump_pending)
    ScrollState scroll;

    // --- Panels
    PanelSlide sidebar_slide;
    PanelSlide right_slide;

    // --- What the document holds for the selection, rebuilt by refresh()
    std::vector<WorkspaceInfo> workspaces;
    std::vector<ChannelRow> channels;
    std::vector<CategoryInfo> categories;
    std::vector<PersonInfo> people;
    std::vector<PersonInfo> workspace_people;
    std::vector<MessageInfo> messages;
    std::map<std::string, std::vector<CallParticipant>> voice;  // voice channel id → participants
    // Indices into `messages`: the top-level ones in list order, and the
    // replies per thread root id.
    std::vector<std::size_t> shown;
    std::map<std::string, std::vector<std::size_t>, std::less<>> replies;
    // Counts the refreshes that rebuilt the caches.
    std::uint64_t generation = 0;

    // --- Editing
    std::optional<std::string> editing_message;
    std::optional<RenameTarget> rename_target;
    std::optional<Swipe> swipe;
    std::optional<HistoryPopup> history_popup;
    // Messages whose agent work record is shown open.
    std::set<std::string, std::less<>> expanded_work;

    // Another start of the program asked for this window to come to the
    // front; the toolkit takes the request after the update.
    bool raise_requested = false;

    // --- Permissions and status
    kivo_ui::PermissionContext permissions = kivo_ui::PermissionContext::permissive();
    std::optional<std::string> status_line;
    // What the persistence store last reported about saving.
    SaveStatus save;
    std::optional<Toast> toast;
    // The sync indicator beside the workspace name ("offline", "2 peers");
    // nothing when this window does not sync.
    std::optional<std::string> sync_status;

    // --- Text entry, menus, accessibility and search
    ComposerState composer;
    MenuContext menu_context;
    AccessState access;
    PaletteState palette;
    // The target under the pointer in the last frame (what was drawn on top
    // there), which alone shows hover.
    std::optional<std::string> hovered;

    // --- Sharing files (the popup, the pending listing and import)
    attachments::SharingState sharing;

    // --- Identity
    std::string local_user = "u_me";
    std::string local_name = "You";
    std::string local_initials = "ME";

    // --- Calls
    LocalCall call;

    bool operator==(const ChatState&) const = default;

    // --- Queries
    bool may_write() const { return permissions.can_write(); }
    const WorkspaceInfo* find_workspace(std::string_view id) const;
    const ChannelRow* find_channel(std::string_view id) const;
    const PersonInfo* find_person(std::string_view id) const;
    const MessageInfo* find_message(std::string_view id) const;
    bool local_user_in_workspace() const;
    // Top-level messages of the current channel in list order.
    std::vector<const MessageInfo*> shown_messages() const;
    bool is_shown(std::string_view message) const;
    // Replies of a thread root, in list order; empty when it has none.
    std::vector<const MessageInfo*> replies_of(std::string_view root) const;
    bool has_replies(std::string_view root) const { return replies.find(root) != replies.end(); }
    bool is_hovered(std::string_view target) const { return hovered && *hovered == target; }
};

}  // namespace chat::app

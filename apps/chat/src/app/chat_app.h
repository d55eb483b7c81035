#pragma once

// ChatApp: the one application object the toolkit drives. It owns every
// piece of interactive state (selection, panels, scrolling, the cached rows
// the views draw, permissions, the local identity and the call flags), and
// reads and writes the workspace document it is given. All of it lives on
// the UI thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "apps/chat/src/actions/navigation_state.h"
#include "apps/chat/src/app/accessibility.h"
#include "apps/chat/src/app/composer.h"
#include "apps/chat/src/app/context_menus.h"
#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/app/search_palette.h"
#include "apps/chat/src/app/window_layout.h"
#include "apps/chat/src/attachments/sharing_jobs.h"
#include "apps/chat/src/attachments/sharing_state.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/media/media_transport.h"
#include "apps/chat/src/records/chat_action.h"
#include "platform/actions/action_host.h"
#include "platform/actions/encoded_action.h"
#include "platform/actions/registry.h"
#include "platform/crdt/document.h"
#include "platform/ui/app.h"
#include "platform/ui/executor.h"
#include "platform/ui/image_store.h"
#include "platform/ui/permission_context.h"
#include "platform/ui/tooltip.h"

namespace chat::app {

// A channel row of the sidebar: the channel and its unread count for the
// local user (0 for the current channel).
struct ChannelRow {
    ChannelInfo info;
    std::uint32_t unread = 0;
    bool operator==(const ChannelRow&) const = default;
};

// The local call flags. Calls themselves are driven elsewhere; the shell
// only shows them.
struct LocalCall {
    bool in_call = false;
    std::string call_channel;
    bool call_expanded = false;
    bool muted = false;
    bool deafened = false;
    bool audio_only = false;
    bool sharing_screen = false;
    bool pending_leave = false;
    std::uint64_t media_sequence = 0;
    bool operator==(const LocalCall&) const = default;
};

// A press on a swipeable channel row, followed until release.
struct Swipe {
    kivo_ui::Point press;
    kivo_ui::Point current;
    std::string channel;
    std::size_t index = 0;  // among the current workspace's non-archived channels
    bool in_sidebar = true;
    double offset() const { return std::max(press.x - current.x, 0.0); }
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
};

// What a swipe of this length does on release.
enum class SwipeOutcome { Activate, Nothing, Delete };
SwipeOutcome swipe_outcome(double offset);

class ChatApp final : public kivo_ui::App {
public:
    // Borrows a document that outlives the application (the persistence
    // store's).
    explicit ChatApp(crdt::Document& document);
    // Owns a fresh in-memory document (screenshots, tests, benchmarks).
    ChatApp();
    ~ChatApp() override;

    crdt::Document& document() { return *m_doc; }
    const crdt::Document& document() const { return *m_doc; }

    // --- Mode
    bool live = false;
    bool starter = false;
    bool repair_done = false;
    float interface_scale = 1.0f;
    bool narrow = false;
    bool compact = false;
    bool animating = false;
    bool layout_dirty = false;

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

    // --- Caches, rebuilt by refresh()
    std::vector<WorkspaceInfo> workspaces;
    std::vector<ChannelRow> channels;
    std::vector<CategoryInfo> categories;
    std::vector<PersonInfo> people;
    std::vector<PersonInfo> workspace_people;
    std::vector<MessageInfo> messages;
    std::map<std::string, std::vector<CallParticipant>> voice;  // voice channel id → participants

    // --- Editing
    std::optional<std::string> editing_message;
    std::optional<RenameTarget> rename_target;
    std::optional<Swipe> swipe;
    std::optional<HistoryPopup> history_popup;

    // --- Services
    kivo_ui::PermissionContext permissions = kivo_ui::PermissionContext::permissive();
    std::optional<std::string> status_line;
    kivo_ui::TooltipHost tooltips;
    kivo_actions::ActionHost action_host;
    kivo_actions::ActionRegistry registry;

    // --- Text entry, menus, accessibility and search (composer.h,
    // context_menus.h, accessibility.h, search_palette.h)
    ComposerState composer;
    MenuState menu;
    AccessState access;
    SearchPalette palette;

    // --- Sharing files (the popup, the pending listing and import)
    attachments::SharingState sharing;

    // --- Identity
    std::string local_user = "u_me";
    std::string local_name = "You";
    std::string local_initials = "ME";

    // --- Calls
    LocalCall call;
    // How call media leaves and enters this instance; only the interactive
    // application has one.
    std::unique_ptr<MediaTransport> media;

    // --- The toolkit's interface
    std::string_view type_name() const override { return "chat::app::ChatApp"; }
    std::string_view name() const override { return "ChatApp"; }
    void update(kivo_ui::UpdateContext& ctx) override;
    void draw(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame) override;
    kivo_ui::EventResult handle_event(const kivo_ui::Event& event, kivo_ui::EventContext& ctx) override;
    std::vector<std::string> operation_kinds() const override { return {"chat.operation"}; }
    bool call_active() const override { return call.in_call; }
    bool wants_frame() const override;
    bool take_layout_dirty() override;
    kivo_actions::ActionRegistry* action_registry_mut() override { return &registry; }
    std::optional<std::vector<std::string>> take_initial_heads() override;
    kivo::Status handle_operation(std::string_view kind, std::string_view payload) override;
    bool context_menu_open() const override;
    std::optional<kivo_ui::Rect> context_menu_anchor() const override;
    kivo_ui::AccessNode accessibility_tree() const override;
    bool perform_context_menu_item(std::string_view item_id) override;
    std::vector<std::string> semantic_action_targets() const override;
    bool perform_semantic_action(const kivo_ui::SemanticAction& action) override;

    // --- Document
    // Reloads the caches from the document and repairs the channel selection.
    void refresh();
    // Applies a change to the document; failures are logged and dropped.
    void dispatch(const ChatAction& action);
    bool may_write() const { return permissions.can_write(); }
    // Marks the current channel read when the list shows its newest message.
    void mark_read();

    // --- Attachments
    // Decoded pictures of attachments and of the popup's thumbnails. The
    // store belongs to the application; drawing only asks it.
    kivo_ui::ImageStore& images() const { return *m_images; }
    attachments::SharingJobs& sharing_jobs() { return *m_sharing_jobs; }
    // The composer's "+": opens the popup and lists the attachment folder.
    void open_share_popup();
    // Imports a file into `channel`; false when the import is refused.
    bool start_import(std::string_view channel, std::string_view path);
    // Asks the image store for every picture the current channel and the
    // popup show, then waits until it is idle, at most `seconds`.
    void preload_images(double seconds);
    // An operation from another program or the search palette, with the
    // type it was tagged with.
    kivo::Status perform_operation(const kivo_actions::EncodedAction& operation);

    // --- Navigation
    // The navigation fields as the operation handler sees them, and back.
    NavigationState navigation() const;
    void set_navigation(const NavigationState& nav);
    void open_workspace(std::string_view workspace);
    void open_channel(std::string_view workspace, std::string_view channel);
    void reveal_message(std::string_view workspace, std::string_view channel, std::string_view message,
                        std::optional<std::string> parent);
    void show_person(std::string_view person);
    // Activates a UI target id as a click would.
    void activate(std::string_view target, kivo_ui::Point at = {});

    // --- Queries the views share
    const WorkspaceInfo* find_workspace(std::string_view id) const;
    const ChannelRow* find_channel(std::string_view id) const;
    const PersonInfo* find_person(std::string_view id) const;
    bool local_user_in_workspace() const;
    // Top-level messages of the current channel in list order.
    const std::vector<const MessageInfo*>& shown_messages() const { return m_shown; }
    // Replies per thread root id, in list order.
    const std::vector<const MessageInfo*>* replies_of(std::string_view root) const;
    // Rows of the message list as last laid out.
    const std::vector<RowLayout>& rows() const { return m_rows; }
    std::vector<RowLayout>& rows_mut() { return m_rows; }
    // A cache of body heights by message, valid while text and width match.
    struct BodyHeight {
        std::string text;
        double width = 0;
        float scale = 1;
        bool rich = false;
        double height = 0;
    };
    std::unordered_map<std::string, BodyHeight>& body_heights() { return m_body_heights; }
    // What the rows were last built for; equal inputs give equal rows.
    struct RowsInputs {
        std::uint64_t generation = 0;
        double width = 0;
        float scale = 0;
        std::optional<std::string> editing;
        bool operator==(const RowsInputs&) const = default;
    };
    std::optional<RowsInputs>& rows_built_for() { return m_rows_built_for; }
    // Counts the refreshes that rebuilt the caches.
    std::uint64_t generation() const { return m_generation; }

    // Resets the list to the newest message.
    void scroll_to_latest();
    double now() const { return m_now; }

private:
    void seed();
    void select_channel_row(std::string_view channel);
    void enter_inbox();
    void leave_inbox_to_context();
    void clear_transient();
    void finish_swipe();

    void start_services();
    void take_attachment_results();
    // What a refresh read: the document's version and the selection it
    // started from. A refresh with the same inputs would rebuild the same
    // caches, so it is skipped.
    struct RefreshInputs {
        std::vector<crdt::Hash> heads;
        std::string workspace;
        std::string channel;
        std::string context;
        std::string user;
        std::optional<std::string> thread;
        bool operator==(const RefreshInputs&) const = default;
    };
    std::optional<RefreshInputs> refresh_inputs();
    std::optional<RefreshInputs> m_refreshed;

    std::unique_ptr<crdt::Document> m_owned;
    crdt::Document* m_doc = nullptr;
    // The jobs report into channels they share; the executor, declared
    // before them, outlives them and waits for running jobs.
    std::unique_ptr<kivo_ui::BackgroundExecutor> m_executor;
    std::unique_ptr<attachments::SharingJobs> m_sharing_jobs;
    std::unique_ptr<kivo_ui::ImageStore> m_images;
    std::vector<const MessageInfo*> m_shown;
    std::unordered_map<std::string, std::vector<const MessageInfo*>> m_replies;
    std::vector<RowLayout> m_rows;
    std::unordered_map<std::string, BodyHeight> m_body_heights;
    std::optional<RowsInputs> m_rows_built_for;
    std::uint64_t m_generation = 0;
    double m_now = 0;
};

}  // namespace chat::app

#pragma once

// ChatApp: the one application object the toolkit drives. It owns three
// things: the state (chat_state.h, plain values the update pass and the
// event handlers write), the services (chat_services.h: background jobs,
// images, actions, media and the widgets) and the frame's layout
// (frame_layout.h, computed by layout() before every draw). It reads and
// writes the workspace document it is given. All of it lives on the UI
// thread: the thread that builds it, which debug builds check at every
// entry point the toolkit, the control socket or a test calls.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/chat/src/actions/navigation_state.h"
#include "apps/chat/src/app/chat_services.h"
#include "apps/chat/src/app/chat_state.h"
#include "apps/chat/src/app/frame_layout.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/records/chat_action.h"
#include "apps/chat/src/render_call/call_scene.h"
#include "platform/actions/encoded_action.h"
#include "platform/base/owning_thread.h"
#include "platform/crdt/document.h"
#include "platform/ui/app.h"

namespace chat::app {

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

    // The state. Only the update pass and the event handlers (and the set-up
    // of screenshots and tests) take it writable.
    const ChatState& state() const { return m_state; }
    ChatState& state() { return m_state; }
    ChatServices& services() { return m_services; }
    const ChatServices& services() const { return m_services; }
    TextFields& fields() { return m_services.fields; }
    const TextFields& fields() const { return m_services.fields; }
    // The layout of the frame last laid out.
    const FrameLayout& frame_layout() const { return m_layout; }

    // --- The toolkit's interface
    std::string_view type_name() const override { return "chat::app::ChatApp"; }
    std::string_view name() const override { return "ChatApp"; }
    void update(kivo_ui::UpdateContext& ctx) override;
    kivo::Status layout(kivo_ui::LayoutContext& ctx) override;
    void draw(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame) override;
    kivo_ui::EventResult handle_event(const kivo_ui::Event& event, kivo_ui::EventContext& ctx) override;
    std::vector<std::string> operation_kinds() const override { return {"chat.operation"}; }
    bool call_active() const override { return m_state.call.in_call; }
    // The floating call card (call_link.cpp).
    void draw_floating_surfaces(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame) override;
    std::optional<kivo_ui::Rect> floating_rect() const override;
    std::vector<kivo_ui::FloatingSurface> floating_surfaces() const override;
    std::optional<kivo_ui::DetachRequest> take_detach_request() override;
    void handle_surface_event(const kivo_ui::SurfaceEvent& event) override;
    bool wants_frame() const override;
    // Answers the control socket between frames (control_link.cpp).
    bool serve() override;
    bool take_layout_dirty() override;
    bool take_raise_request() override { return std::exchange(m_state.raise_requested, false); }
    std::string window_title() const override;
    kivo_actions::ActionRegistry* action_registry_mut() override { return &m_services.registry; }
    std::optional<std::vector<std::string>> take_initial_heads() override;
    kivo::Status handle_operation(std::string_view kind, std::string_view payload,
                                  std::optional<kivo_actions::OperationType> type) override;
    void visit_resources(const ResourceVisitor& visit) const override;
    bool visit_resource_at(std::string_view address, const ResourceVisitor& visit) const override;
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
    // Marks the current channel read when the list shows its newest message.
    void mark_read();

    // --- Attachments
    // Decoded pictures of attachments and of the popup's thumbnails. The
    // store belongs to the application; drawing only asks it.
    kivo_ui::ImageStore& images() const { return *m_services.images; }
    attachments::SharingJobs& sharing_jobs() { return *m_services.sharing_jobs; }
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
    // Activates a target as a click at `at` would.
    void activate(const Target& target, kivo_ui::Point at = {});
    // The same by the target's id; ids that name no target do nothing.
    void activate(std::string_view target_id, kivo_ui::Point at = {});

    // --- Other programs
    // The "Chat" search provider over the workspace's index brought up to
    // date (before its first build arrives: over the state's lists), listing
    // this document's resources; the palette and the control socket search it.
    std::unique_ptr<ChatSearchProvider> search_provider();
    // Builds the workspace's search index at start and follows the
    // document's changes into it; once per frame, after the refresh.
    void follow_search();
    // Opens the control socket of this data directory for other programs,
    // answered at the top of every update. Call once the identity and the
    // permissions are set; false (with the reason logged) when no socket
    // could be opened, which leaves the window working without one.
    bool start_control();
    // The same at a given path (tests).
    bool start_control_at(std::string path);
    // Starts exchanging the document with the other members when
    // `data_dir` belongs to a shared workspace (it lists members); false
    // when it does not, when sync is off or cannot start (logged).
    bool start_sync(const std::filesystem::path& data_dir);
    // A join code for another machine (the control socket's "invite"):
    // starts sync first when this window did not sync yet, so that the
    // joiner finds it listening. An error when the window is view-only,
    // keeps no data directory, or sync is off or cannot start.
    kivo::Result<std::string> invite();

    // What the call view draws this frame, from the state.
    render_call::CallScene call_scene(double interface_scale) const;
    // --- The desktop around the window (chat_app_desktop.cpp)
    // Opens link `index` of a message with the desktop's handler.
    void open_link(const std::string& message, std::size_t index);
    // Copies a message's attachment out of the blob store, to open it with
    // the desktop's handler or to keep it in the downloads folder.
    void export_attachment(const std::string& message, ExportPurpose purpose);
    // Shares a file dropped on the window into the current channel; false
    // when refused (view-only, no channel, an import pending).
    bool share_dropped_file(const std::string& path);
    // Shares the clipboard's picture into the current channel.
    bool paste_picture();
    // Opens the channel a clicked notification was about.
    void open_notified_channel(const std::string& channel);

    // Resets the list to the newest message.
    void scroll_to_latest();
    double now() const { return m_state.now; }

private:
    void seed();
    void select_channel_row(std::string_view channel);
    void enter_inbox();
    void leave_inbox_to_context();
    void clear_transient();
    void finish_swipe();
    void take_last_frame();

    void start_services();
    // The call's part of the layout pass and of the draw pass, and a drag
    // of the floating card (which takes the pointer until released).
    void lay_out_call(const kivo_ui::LayoutContext& ctx);
    void draw_call(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame) const;
    std::optional<kivo_ui::EventResult> handle_call_drag(const kivo_ui::Event& event,
                                                         const kivo_ui::EventContext& ctx);
    void take_attachment_results();
    void take_save_status();
    void take_desktop_results();
    void notify_arrivals(kivo_ui::Desktop& desktop);
    void show_toast(std::string text, bool problem);
    // Dropped files, clicked notifications and a pasted picture; nothing
    // for other events.
    std::optional<kivo_ui::EventResult> take_desktop_input(const kivo_ui::Event& event,
                                                           kivo_ui::EventContext& ctx);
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

    kivo::OwningThread m_thread;
    std::unique_ptr<crdt::Document> m_owned;
    crdt::Document* m_doc = nullptr;
    ChatState m_state;
    ChatServices m_services;
    FrameLayout m_layout;
    LayoutCache m_cache;
};

}  // namespace chat::app

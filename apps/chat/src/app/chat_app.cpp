/*
 * ChatApp joins one crdt document to a window's view state. Each frame, update drains outside
 * requests and sync, steps the call, seeds, runs a one-time repair, collects background results,
 * then refresh rebuilds the state's lists from the document and marks the current channel read.
 * Refresh is skipped while the document heads and the navigation fields it reads are unchanged.
 * Writes go through dispatch, which refuses them in a view-only window. The navigation methods set
 * workspace, channel, thread and scroll fields and then refresh.
 */
#include "apps/chat/src/app/chat_app.h"

#include <algorithm>
#include <cstdio>

#include "apps/chat/src/actions/dispatch.h"
#include "apps/chat/src/actions/operation_handler.h"
#include "apps/chat/src/actions/resource_tree.h"
#include "apps/chat/src/app/accessibility.h"
#include "apps/chat/src/app/call_host.h"
#include "apps/chat/src/app/composer.h"
#include "apps/chat/src/app/message_mirror.h"
#include "apps/chat/src/app/row_layout.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/window_title.h"
#include "apps/chat/src/attachments/attachment_folder.h"
#include "apps/chat/src/attachments/image_loader.h"
#include "apps/chat/src/attachments/share_scenarios.h"
#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/ids.h"
#include "apps/chat/src/doc/repair_demo_attachments.h"
#include "apps/chat/src/doc/seed.h"
#include "apps/chat/src/doc/writers.h"
#include "apps/chat/src/media/call_control.h"
#include "apps/chat/src/records/text.h"
#include "apps/chat/src/render_call/call_window.h"

namespace chat::app {

// Borrows the document by pointer, so it must outlive the app.
ChatApp::ChatApp(crdt::Document& document) : m_doc(&document) {
    start_services();
}

// Owns a fresh document that m_doc then points at.
ChatApp::ChatApp() : m_owned(std::make_unique<crdt::Document>()), m_doc(m_owned.get()) {
    start_services();
}

ChatApp::~ChatApp() = default;

// One background executor with a single thread is made first because both job queues are built on
// a reference to it.
void ChatApp::start_services() {
    std::filesystem::path folder = attachments::attachment_folder();
    m_services.executor = std::make_unique<kivo_ui::BackgroundExecutor>(1);
    m_services.sharing_jobs = std::make_unique<attachments::SharingJobs>(*m_services.executor, folder);
    m_services.desktop_jobs = std::make_unique<DesktopJobs>(*m_services.executor, ExportFolders::of_user());
    // Decoded at the size shown, within the store's budget for decodes in
    // flight: a few bytes of a crafted picture must not claim gigabytes.
    kivo_ui::ImageDecodeLoader loader = [folder](const std::string& reference,
                                                 const kivo_ui::DecodeLimits& limits) {
        // The loader captures the folder by value, so it keeps working after this function
        // returns.
        return attachments::load_attachment_image(reference, folder, limits);
    };
    m_services.images = std::make_unique<kivo_ui::ImageStore>(std::move(loader));
}

// --- Per-frame update ------------------------------------------------------

void ChatApp::update(kivo_ui::UpdateContext& ctx) {
    // Checks the calling thread; update, refresh, dispatch and perform_operation all begin this
    // way.
    m_thread.check();
    m_state.now = ctx.now;
    m_state.clock.advance(now_seconds_or(reference_instant));
    take_save_status();
    // Requests from other programs first, so that what they change is
    // refreshed and drawn in this same frame.
    if (m_services.control) m_services.control->drain();
    // Changes the other members sent, applied before the refresh reads the
    // document; local changes leave from the same hook.
    if (m_services.sync) {
        (void)m_services.sync->on_frame(*m_doc);
        m_state.sync_status = m_services.sync->status_text();
    }
    // 0. What the last frame showed: hover, tooltip, keyboard focus.
    take_last_frame();
    // 1. The call: a pending leave or resume, the share, the media pumps.
    ChatCallHost call_host(*this);
    // The call host is a temporary wrapper around this app, built fresh each time a call function
    // needs it.
    update_call(m_state.call, call_host);
    // 2. Seeding.
    seed();
    // 3. The one-time repair pass.
    if (!m_state.repair_done && (!m_state.live || m_state.may_write())) {
        repair_demo_attachments(*m_doc);
        if (m_doc->has_pending()) m_doc->commit();
        m_state.repair_done = true;
    }
    // 5. Attachment results.
    take_attachment_results();
    take_desktop_results();
    // 6. Refresh and selection repair, then read marking.
    refresh();
    // The current workspace vanished, for example after a merge: fall back to the first one and
    // clear the channel so the second refresh picks that workspace's first text channel.
    if (!m_state.find_workspace(m_state.current_workspace) && !m_state.workspaces.empty()) {
        m_state.current_workspace = m_state.workspaces.front().id;
        m_state.context_workspace = m_state.current_workspace;
        m_state.current_channel.clear();
        refresh();
    }
    // A thread whose parent message is no longer shown is closed along with its focus.
    if (m_state.open_thread && !m_state.is_shown(*m_state.open_thread)) {
        m_state.open_thread.reset();
        m_state.thread_focus = false;
    }
    mark_read();
    // A rename started since the last frame loads its field, so that the
    // frame shows the name selected.
    sync_rename_field(*this);
    if (m_state.live && ctx.desktop) notify_arrivals(*ctx.desktop);
    follow_search();
    // 7. The window's breakpoints, then the panel transitions.
    if (ctx.window.width > 0) {
        Breakpoints bp = breakpoints_for(ctx.window.width, ctx.theme ? ctx.theme->interface_scale : 1.0);
        m_state.narrow = bp.narrow;
        m_state.compact = bp.compact;
        m_state.sidebar_slide.observe_breakpoint(m_state.narrow);
        m_state.right_slide.observe_breakpoint(m_state.compact);
    }
    bool sidebar_moving = m_state.sidebar_slide.step(ctx.now, m_state.narrow);
    bool right_moving = m_state.right_slide.step(ctx.now, m_state.compact);
    bool card_moving = render_call::step_call_window(m_state.call, ctx.now, ctx.dt);
    // Any panel or call card still moving keeps wants_frame true.
    m_state.animating = sidebar_moving || right_moving || card_moving;
}

// Three cases. A live view-only window writes nothing. A non-live window seeds once, a starter
// home or the demo workspace. A live writable window seeds a home if the document is empty, then
// writes the local person as online on every call, committing only if something is pending.
void ChatApp::seed() {
    crdt::Document& doc = *m_doc;
    // A view-only window shows the workspace as it is and never writes it;
    // screenshots and tests seed their own in-memory document regardless.
    if (m_state.live && !m_state.may_write()) return;
    if (!m_state.live) {
        if (is_seeded(doc)) return;
        if (m_state.starter)
            seed_home(doc, m_state.local_user, m_state.local_name, m_state.local_initials);
        else
            seed_demo(doc);
        return;
    }
    if (!is_seeded(doc)) seed_home(doc, m_state.local_user, m_state.local_name, m_state.local_initials);
    upsert_person(doc, m_state.local_user, m_state.local_name, m_state.local_initials, 0,
                  PersonStatus::Online);
    if (doc.has_pending()) doc.commit();
}

// The document heads plus the navigation fields refresh reads; equal inputs mean the lists built
// last time still hold.
std::optional<ChatApp::RefreshInputs> ChatApp::refresh_inputs() {
    // Uncommitted writes have no version yet: always read them afresh.
    if (m_doc->has_pending() || m_state.composer.pending_text) return std::nullopt;
    return RefreshInputs{m_doc->heads(),          m_state.current_workspace,
                         m_state.current_channel, m_state.context_workspace,
                         m_state.local_user,      m_state.open_thread};
}

void ChatApp::refresh() {
    m_thread.check();
    // A nullopt from refresh_inputs never equals the stored value, so pending writes always force
    // a full refresh.
    if (m_refreshed && m_refreshed == refresh_inputs()) return;
    crdt::Document& doc = *m_doc;
    // The read cache finds changes by the document's change count, which
    // commits the open transaction: a frame's unfinished writes are read
    // afresh instead, and left for their writer to commit.
    bool const follow = !doc.has_pending();
    ReadCache& reads = m_services.reads;
    m_state.workspaces = follow ? reads.workspaces(doc) : list_workspaces(doc);
    m_state.categories = follow ? reads.categories(doc) : list_categories(doc);
    std::vector<ChannelInfo> all = follow ? reads.channels(doc) : list_channels(doc);
    // The context workspace follows the current one when it names no known workspace.
    if (!m_state.find_workspace(m_state.context_workspace))
        m_state.context_workspace = m_state.current_workspace;

    auto names_current = [&](const ChannelInfo& c) { return c.id == m_state.current_channel; };
    auto it = std::find_if(all.begin(), all.end(), names_current);
    // If the current channel is gone or belongs to another workspace, the first non-archived text
    // channel of the current workspace is chosen; with none, the old value stays. After
    // open_workspace the channel is empty, so this picks that first channel.
    if (it == all.end() || it->workspace != m_state.current_workspace) {
        auto first = std::find_if(all.begin(), all.end(), [&](const ChannelInfo& c) {
            return c.workspace == m_state.current_workspace && c.kind == ChannelKind::Text && !c.archived;
        });
        if (first != all.end()) m_state.current_channel = first->id;
    }

    m_state.channels.clear();
    m_state.channels.reserve(all.size());
    for (ChannelInfo& c : all) {
        std::uint32_t unread = 0;
        // The channel being viewed always reports zero unread.
        if (c.id != m_state.current_channel)
            unread = follow ? reads.unread(doc, c.id, m_state.local_user)
                            : unread_count(doc, c.id, m_state.local_user);
        m_state.channels.push_back({std::move(c), unread});
    }

    ShownChange change;
    const std::string& channel = m_state.current_channel;
    if (channel.empty()) {
        change = take_messages(m_state, {}, nullptr);
        m_services.reads_channel.reset();
    } else if (follow) {
        const std::vector<MessageInfo>& fresh = reads.messages(doc, channel);
        ReadCache::MessagesDelta delta = reads.messages_delta(channel);
        // The cache's delta only describes changes to the channel it read last time; after a
        // channel switch the messages are taken whole.
        bool const held = m_services.reads_channel == channel;
        change = take_messages(m_state, fresh, held ? &delta : nullptr);
        m_services.reads_channel = channel;
    } else {
        // Pending writes: read directly and forget which channel the cache was following.
        change = take_messages(m_state, list_messages(doc, channel), nullptr);
        m_services.reads_channel.reset();
    }

    m_state.voice.clear();
    // Presence is gathered only for voice channels, keyed by channel id.
    for (const ChannelRow& row : m_state.channels)
        if (row.info.kind == ChannelKind::Voice)
            m_state.voice[row.info.id] =
                follow ? reads.presence(doc, row.info.id) : list_presence(doc, row.info.id);

    m_state.people = follow ? reads.people(doc) : list_people(doc);
    // Persons are not scoped to a workspace in the document, so every known
    // person belongs to every workspace.
    m_state.workspace_people = m_state.people;
    sync_composers(*this);
    // Recorded after the lists are rebuilt; the rows-changed note gets the generation before it is
    // incremented.
    m_refreshed = refresh_inputs();
    note_rows_changed(m_cache.rows_changed, m_state.generation, std::move(change));
    ++m_state.generation;
}

void ChatApp::dispatch(const ChatAction& action) {
    m_thread.check();
    // Every write of the window passes here, the control socket's too, so a
    // view-only window refuses them here whatever asked.
    if (!m_state.may_write()) return;
    // New message ids come from the shared id source held in the services.
    dispatch_chat_action(m_services.action_host, *m_doc, action, m_services.message_ids);
}

// The action host's initial heads as hex strings, or nullopt when it has none.
std::optional<std::vector<std::string>> ChatApp::take_initial_heads() {
    std::optional<kivo_actions::Heads> heads = m_services.action_host.take_initial_heads();
    if (!heads) return std::nullopt;
    std::vector<std::string> out;
    for (const crdt::Hash& h : *heads) out.push_back(crdt::to_hex(h));
    return out;
}

NavigationState ChatApp::navigation() const {
    NavigationState nav;
    nav.current_workspace = m_state.current_workspace;
    nav.current_channel = m_state.current_channel;
    nav.context_workspace = m_state.context_workspace;
    nav.inbox_mode = m_state.inbox_mode;
    nav.open_thread = m_state.open_thread;
    nav.jump_target = m_state.jump_target;
    nav.jump_pending = m_state.scroll.jump_pending;
    nav.shown_person = m_state.shown_person;
    nav.thread_focus = m_state.thread_focus;
    nav.scroll_offset = m_state.scroll.scroll_offset;
    nav.content_height = m_state.scroll.content_height;
    nav.follow_latest = m_state.scroll.follow_latest;
    return nav;
}

void ChatApp::set_navigation(const NavigationState& nav) {
    m_state.current_workspace = nav.current_workspace;
    m_state.current_channel = nav.current_channel;
    m_state.context_workspace = nav.context_workspace;
    m_state.inbox_mode = nav.inbox_mode;
    m_state.open_thread = nav.open_thread;
    m_state.jump_target = nav.jump_target;
    m_state.scroll.jump_pending = nav.jump_pending;
    m_state.shown_person = nav.shown_person;
    m_state.thread_focus = nav.thread_focus;
    m_state.scroll.scroll_offset = nav.scroll_offset;
    m_state.scroll.content_height = nav.content_height;
    m_state.scroll.follow_latest = nav.follow_latest;
    // A forced right panel only sets the user override; it never clears one.
    if (nav.right_panel_forced) m_state.right_slide.user_override = true;
}

kivo::Status ChatApp::handle_operation(std::string_view kind, std::string_view payload,
                                       std::optional<kivo_actions::OperationType> type) {
    return perform_operation({std::string(kind), std::string(payload), type});
}

void ChatApp::visit_resources(const ResourceVisitor& visit) const {
    for (const kivo_actions::Resource& resource : all_resources(*m_doc, m_state.local_user)) visit(resource);
}

bool ChatApp::visit_resource_at(std::string_view address, const ResourceVisitor& visit) const {
    std::optional<kivo_actions::Resource> resource = resource_at(*m_doc, m_state.local_user, address);
    if (!resource) return false;
    visit(*resource);
    return true;
}

// The handler works on a copy of the navigation and a snapshot of the loaded lists. The navigation
// is written back and the view refreshed only on success; an operation kind the handler does not
// know is reported as a failure.
kivo::Status ChatApp::perform_operation(const kivo_actions::EncodedAction& operation) {
    m_thread.check();
    std::vector<ChannelInfo> channel_infos;
    channel_infos.reserve(m_state.channels.size());
    for (const ChannelRow& row : m_state.channels) channel_infos.push_back(row.info);
    LoadedState loaded{*m_doc,         m_state.workspaces,      channel_infos, m_state.categories,
                       m_state.people, m_state.workspace_people};
    NavigationState nav = navigation();
    auto import = [this](std::string_view channel, std::string_view path) {
        return start_import(channel, path);
    };
    ChatCallHost call_host(*this);
    auto join = [&](std::string_view channel) { join_call(m_state.call, call_host, channel); };
    auto answer = chat::handle_operation(nav, loaded, operation.kind, operation.payload,
                                         operation.operation_type, import, join);
    if (!answer) return kivo::fail(answer.error().message);
    if (answer.value() == OperationAnswer::NotHandled)
        return kivo::fail("operation kind " + operation.kind + " is not handled");
    set_navigation(nav);
    refresh();
    return {};
}

void ChatApp::take_last_frame() {
    const LastFrame& last = m_services.last_frame;
    // The hover target comes from hit-testing last frame's regions at the last pointer position;
    // without a pointer nothing is hovered.
    const kivo_ui::HitRegion* hit = last.pointer ? kivo_ui::hit_test(last.regions, *last.pointer) : nullptr;
    m_state.hovered = hit ? std::optional<std::string>(hit->target) : std::nullopt;
    std::string text = hit ? tooltip_text(m_state, hit->target) : std::string();
    if (text.empty())
        m_services.tooltips.clear();
    else
        m_services.tooltips.hover(hit->target, hit->rect, text, m_state.now);
    std::optional<size_t>& focus = m_state.access.focus;
    // A focus index past the current number of focusable regions is dropped rather than left
    // pointing nowhere.
    if (focus && *focus >= focusable_regions(m_state, last.regions).size()) focus.reset();
}

// --- Attachments -----------------------------------------------------------

void ChatApp::open_share_popup() {
    // Closes the menu, emoji picker and history popup before the share picker opens, and does
    // nothing in a view-only window.
    if (!m_state.may_write()) return;
    m_services.menu.close();
    m_state.composer.picker = EmojiPicker{};
    m_state.history_popup.reset();
    if (auto job = attachments::open_picker(m_state.sharing)) m_services.sharing_jobs->start(*job);
}

bool ChatApp::start_import(std::string_view channel, std::string_view path) {
    // Returns false when begin_import declines, for example when writing is not allowed.
    auto job = attachments::begin_import(m_state.sharing, m_state.may_write(), std::string(path),
                                         std::string(channel), m_state.local_user);
    if (!job) return false;
    m_services.sharing_jobs->start(std::move(*job));
    return true;
}

void ChatApp::take_attachment_results() {
    // Each finished share becomes a new message with a fresh id, and the view returns to the
    // newest messages at offset 0.
    for (const attachments::ShareMessage& share :
         m_services.sharing_jobs->apply_results(m_state.sharing, m_state.may_write())) {
        dispatch({attachments::share_action(share, new_id("m_"), now_seconds_or(reference_instant))});
        m_state.scroll.scroll_offset = 0;
    }
}

void ChatApp::preload_images(double seconds) {
    std::vector<Attachment> shown;
    for (const MessageInfo& m : m_state.messages)
        if (m.attachment) shown.push_back(*m.attachment);
    bool read_allowed = m_state.permissions.check({kivo_ui::Permission::Read, {}});
    for (const std::string& reference : attachments::preload_references(shown, read_allowed, m_state.sharing))
        m_services.images->get(reference);
    // Blocks up to `seconds` for the requested decodes to finish.
    m_services.images->block_until_idle(seconds);
}

void ChatApp::mark_read() {
    if (!m_state.may_write()) return;
    // Reading is marked only while the view follows the latest messages, so a jump into history
    // marks nothing.
    if (m_state.current_channel.empty() || !m_state.scroll.follow_latest) return;
    auto top = static_cast<std::int64_t>(m_state.shown.size());
    // Marks only forward: with 12 messages shown and 10 already read, MarkRead sets 12; with 12 or
    // more read, nothing is written.
    if (read_count(*m_doc, m_state.current_channel, m_state.local_user) >= top) return;
    dispatch({ChatAction::MarkRead{m_state.current_channel, m_state.local_user, top}});
    // The row's badge is cleared at once instead of waiting for the next refresh.
    for (ChannelRow& row : m_state.channels)
        if (row.info.id == m_state.current_channel) row.unread = 0;
}

bool ChatApp::wants_frame() const {
    // A call in progress, pending imports, decodes in flight, busy desktop jobs or an unexpired
    // toast each keep frames coming.
    return m_state.animating || m_state.call.in_call || m_services.tooltips.wants_frame(m_state.now) ||
           m_state.sharing.listing_pending || m_state.sharing.pending_import.has_value() ||
           !m_services.images->is_idle() || m_services.desktop_jobs->busy() ||
           (m_state.toast && m_state.now < m_state.toast->until);
}

std::string ChatApp::window_title() const {
    return chat::app::window_title(m_state);
}

void ChatApp::take_save_status() {
    const kivo_persist::Store* store = m_services.store;
    if (!store) return;
    SaveStatus& status = m_state.save;
    status.problem = store->save_problem();
    // A dismissed notice shows again only when the store's notice text changes.
    if (status.notice != store->notice()) {
        status.notice = store->notice();
        status.notice_dismissed = false;
    }
    status.saving_slowly = store->saving_slowly(std::chrono::steady_clock::now());
}

bool ChatApp::take_layout_dirty() {
    // Reports the flag once and clears it, so each layout request is taken by a single caller.
    bool was = m_state.layout_dirty;
    m_state.layout_dirty = false;
    return was;
}

// --- Navigation ----------------------------------------------------------

void ChatApp::scroll_to_latest() {
    // Offset 0 with follow_latest is the position used for the newest messages;
    // take_attachment_results returns there too.
    m_state.scroll.scroll_offset = 0;
    m_state.scroll.content_height = 0;
    m_state.scroll.follow_latest = true;
}

void ChatApp::open_workspace(std::string_view workspace) {
    // No channel named: the refresh picks the workspace's first one.
    open_channel(workspace, {});
}

// Clears the inbox, thread, jump and shown person before refreshing; an empty channel lets the
// refresh choose one.
void ChatApp::open_channel(std::string_view workspace, std::string_view channel) {
    m_state.current_workspace = std::string(workspace);
    m_state.current_channel = std::string(channel);
    m_state.inbox_mode = false;
    m_state.open_thread.reset();
    m_state.thread_focus = false;
    m_state.jump_target.reset();
    m_state.scroll.jump_pending = false;
    m_state.shown_person.reset();
    scroll_to_latest();
    refresh();
}

// Sets a pending jump to the message and stops following the latest, so mark_read leaves it alone.
// With a parent, that thread opens, takes focus and forces the right panel open.
void ChatApp::reveal_message(std::string_view workspace, std::string_view channel, std::string_view message,
                             std::optional<std::string> parent) {
    m_state.current_workspace = std::string(workspace);
    m_state.current_channel = std::string(channel);
    m_state.inbox_mode = false;
    m_state.open_thread = parent;
    m_state.jump_target = std::string(message);
    m_state.scroll.jump_pending = true;
    m_state.shown_person.reset();
    m_state.scroll.follow_latest = false;
    m_state.scroll.content_height = 0;
    if (parent) {
        m_state.thread_focus = true;
        m_state.right_slide.user_override = true;
    }
    refresh();
}

// Opens the person's panel in place of a thread or jump, without changing the channel or
// refreshing.
void ChatApp::show_person(std::string_view person) {
    m_state.inbox_mode = false;
    m_state.open_thread.reset();
    m_state.jump_target.reset();
    m_state.thread_focus = false;
    m_state.shown_person = std::string(person);
    m_state.right_slide.user_override = true;
}

// Unknown channels are ignored. In the narrow layout the sidebar's user override is dropped, and
// the channel is marked read right after the refresh.
void ChatApp::select_channel_row(std::string_view channel) {
    const ChannelRow* row = m_state.find_channel(channel);
    if (!row) return;
    m_state.current_workspace = row->info.workspace;
    m_state.current_channel = row->info.id;
    m_state.open_thread.reset();
    m_state.thread_focus = false;
    scroll_to_latest();
    if (m_state.narrow) m_state.sidebar_slide.user_override = false;
    refresh();
    mark_read();
}

void ChatApp::enter_inbox() {
    m_state.inbox_mode = true;
    m_state.open_thread.reset();
    m_state.thread_focus = false;
}

void ChatApp::leave_inbox_to_context() {
    m_state.inbox_mode = false;
    // When the context is already current, the channel and thread are left as they were.
    if (m_state.current_workspace == m_state.context_workspace) return;
    m_state.current_workspace = m_state.context_workspace;
    m_state.current_channel.clear();
    m_state.open_thread.reset();
    scroll_to_latest();
    m_state.thread_focus = false;
    refresh();
}

// Clears the jump and the shown person, one-shot view state.
void ChatApp::clear_transient() {
    m_state.jump_target.reset();
    m_state.scroll.jump_pending = false;
    m_state.shown_person.reset();
}

}  // namespace chat::app

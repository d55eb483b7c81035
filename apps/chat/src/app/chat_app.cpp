#include "apps/chat/src/app/chat_app.h"

#include <algorithm>
#include <cstdio>

#include "apps/chat/src/actions/dispatch.h"
#include "apps/chat/src/actions/operation_handler.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/attachments/attachment_folder.h"
#include "apps/chat/src/attachments/image_loader.h"
#include "apps/chat/src/attachments/share_scenarios.h"
#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/ids.h"
#include "apps/chat/src/doc/repair_demo_attachments.h"
#include "apps/chat/src/doc/seed.h"
#include "apps/chat/src/doc/writers.h"
#include "apps/chat/src/records/text.h"

namespace chat::app {

SwipeOutcome swipe_outcome(double offset) {
    if (offset < 6) return SwipeOutcome::Activate;
    if (offset >= 88) return SwipeOutcome::Delete;
    return SwipeOutcome::Nothing;
}

ChatApp::ChatApp(crdt::Document& document) : m_doc(&document) {
    start_services();
}

ChatApp::ChatApp() : m_owned(std::make_unique<crdt::Document>()), m_doc(m_owned.get()) {
    start_services();
}

ChatApp::~ChatApp() = default;

void ChatApp::start_services() {
    std::filesystem::path folder = attachments::attachment_folder();
    m_executor = std::make_unique<kivo_ui::BackgroundExecutor>(1);
    m_sharing_jobs = std::make_unique<attachments::SharingJobs>(*m_executor, folder);
    m_images = std::make_unique<kivo_ui::ImageStore>([folder](const std::string& reference) {
        return attachments::load_attachment_image(reference, folder);
    });
}

// --- Per-frame update ------------------------------------------------------

void ChatApp::update(kivo_ui::UpdateContext& ctx) {
    m_now = ctx.now;
    // 1. Call housekeeping: a leave asked for by the call view goes out now.
    if (call.pending_leave) {
        call.pending_leave = false;
        if (!call.call_channel.empty()) dispatch({ChatAction::LeaveCall{call.call_channel, local_user}});
        call.in_call = false;
        call.call_channel.clear();
    }
    // 2. Seeding.
    seed();
    // 3. The one-time repair pass.
    if (!repair_done) {
        repair_demo_attachments(*m_doc);
        if (m_doc->has_pending()) m_doc->commit();
        repair_done = true;
    }
    // 5. Attachment results.
    take_attachment_results();
    // 6. Refresh and selection repair, then read marking.
    refresh();
    if (!find_workspace(current_workspace) && !workspaces.empty()) {
        current_workspace = workspaces.front().id;
        context_workspace = current_workspace;
        current_channel.clear();
        refresh();
    }
    if (open_thread && std::none_of(m_shown.begin(), m_shown.end(),
                                    [&](const MessageInfo* m) { return m->id == *open_thread; })) {
        open_thread.reset();
        thread_focus = false;
    }
    mark_read();
    // 7. Panel transitions.
    bool sidebar_moving = sidebar_slide.step(ctx.now, narrow);
    bool right_moving = right_slide.step(ctx.now, compact);
    animating = sidebar_moving || right_moving;
}

void ChatApp::seed() {
    crdt::Document& doc = *m_doc;
    if (!live) {
        if (is_seeded(doc)) return;
        if (starter)
            seed_home(doc, local_user, local_name, local_initials);
        else
            seed_demo(doc);
        return;
    }
    if (!is_seeded(doc)) seed_home(doc, local_user, local_name, local_initials);
    upsert_person(doc, local_user, local_name, local_initials, 0, PersonStatus::Online);
    if (doc.has_pending()) doc.commit();
}

std::optional<ChatApp::RefreshInputs> ChatApp::refresh_inputs() {
    // Uncommitted writes have no version yet: always read them afresh.
    if (m_doc->has_pending() || composer.pending_text) return std::nullopt;
    return RefreshInputs{m_doc->heads(),    current_workspace, current_channel,
                         context_workspace, local_user,        open_thread};
}

void ChatApp::refresh() {
    if (m_refreshed && m_refreshed == refresh_inputs()) return;
    const crdt::Document& doc = *m_doc;
    workspaces = list_workspaces(doc);
    categories = list_categories(doc);
    std::vector<ChannelInfo> all = list_channels(doc);
    if (!find_workspace(context_workspace)) context_workspace = current_workspace;

    auto names_current = [&](const ChannelInfo& c) { return c.id == current_channel; };
    auto it = std::find_if(all.begin(), all.end(), names_current);
    if (it == all.end() || it->workspace != current_workspace) {
        auto first = std::find_if(all.begin(), all.end(), [&](const ChannelInfo& c) {
            return c.workspace == current_workspace && c.kind == ChannelKind::Text && !c.archived;
        });
        if (first != all.end()) current_channel = first->id;
    }

    channels.clear();
    channels.reserve(all.size());
    for (ChannelInfo& c : all) {
        std::uint32_t unread = c.id == current_channel ? 0 : unread_count(doc, c.id, local_user);
        channels.push_back({std::move(c), unread});
    }

    messages = current_channel.empty() ? std::vector<MessageInfo>{} : list_messages(doc, current_channel);
    m_shown.clear();
    m_replies.clear();
    for (const MessageInfo& m : messages) {
        if (m.parent)
            m_replies[*m.parent].push_back(&m);
        else
            m_shown.push_back(&m);
    }

    voice.clear();
    for (const ChannelRow& row : channels)
        if (row.info.kind == ChannelKind::Voice) voice[row.info.id] = list_presence(doc, row.info.id);

    people = list_people(doc);
    // Persons are not scoped to a workspace in the document, so every known
    // person belongs to every workspace.
    workspace_people = people;
    sync_composers(*this);
    m_refreshed = refresh_inputs();
    ++m_generation;
}

void ChatApp::dispatch(const ChatAction& action) {
    dispatch_chat_action(action_host, *m_doc, action);
}

std::optional<std::vector<std::string>> ChatApp::take_initial_heads() {
    std::optional<kivo_actions::Heads> heads = action_host.take_initial_heads();
    if (!heads) return std::nullopt;
    std::vector<std::string> out;
    for (const crdt::Hash& h : *heads) out.push_back(crdt::to_hex(h));
    return out;
}

NavigationState ChatApp::navigation() const {
    NavigationState nav;
    nav.current_workspace = current_workspace;
    nav.current_channel = current_channel;
    nav.context_workspace = context_workspace;
    nav.inbox_mode = inbox_mode;
    nav.open_thread = open_thread;
    nav.jump_target = jump_target;
    nav.jump_pending = scroll.jump_pending;
    nav.shown_person = shown_person;
    nav.thread_focus = thread_focus;
    nav.scroll_offset = scroll.scroll_offset;
    nav.content_height = scroll.content_height;
    nav.follow_latest = scroll.follow_latest;
    return nav;
}

void ChatApp::set_navigation(const NavigationState& nav) {
    current_workspace = nav.current_workspace;
    current_channel = nav.current_channel;
    context_workspace = nav.context_workspace;
    inbox_mode = nav.inbox_mode;
    open_thread = nav.open_thread;
    jump_target = nav.jump_target;
    scroll.jump_pending = nav.jump_pending;
    shown_person = nav.shown_person;
    thread_focus = nav.thread_focus;
    scroll.scroll_offset = nav.scroll_offset;
    scroll.content_height = nav.content_height;
    scroll.follow_latest = nav.follow_latest;
    if (nav.right_panel_forced) right_slide.user_override = true;
}

kivo::Status ChatApp::handle_operation(std::string_view kind, std::string_view payload) {
    return perform_operation({std::string(kind), std::string(payload), std::nullopt});
}

kivo::Status ChatApp::perform_operation(const kivo_actions::EncodedAction& operation) {
    std::vector<ChannelInfo> channel_infos;
    channel_infos.reserve(channels.size());
    for (const ChannelRow& row : channels) channel_infos.push_back(row.info);
    LoadedState loaded{*m_doc, workspaces, channel_infos, categories, people, workspace_people};
    NavigationState nav = navigation();
    auto import = [this](std::string_view channel, std::string_view path) {
        return start_import(channel, path);
    };
    auto answer = chat::handle_operation(nav, loaded, operation.kind, operation.payload,
                                         operation.operation_type, import);
    if (!answer) return kivo::fail(answer.error().message);
    if (answer.value() == OperationAnswer::NotHandled)
        return kivo::fail("operation kind " + operation.kind + " is not handled");
    set_navigation(nav);
    refresh();
    return {};
}

// --- Attachments -----------------------------------------------------------

void ChatApp::open_share_popup() {
    if (!may_write()) return;
    menu.menu.close();
    composer.picker = EmojiPicker{};
    history_popup.reset();
    if (auto job = attachments::open_picker(sharing)) m_sharing_jobs->start(*job);
}

bool ChatApp::start_import(std::string_view channel, std::string_view path) {
    auto job =
        attachments::begin_import(sharing, may_write(), std::string(path), std::string(channel), local_user);
    if (!job) return false;
    m_sharing_jobs->start(std::move(*job));
    return true;
}

void ChatApp::take_attachment_results() {
    for (const attachments::ShareMessage& share : m_sharing_jobs->apply_results(sharing, may_write())) {
        dispatch({attachments::share_action(share, new_id("m_"), now_seconds_or(reference_instant))});
        scroll.scroll_offset = 0;
    }
}

void ChatApp::preload_images(double seconds) {
    std::vector<Attachment> shown;
    for (const MessageInfo& m : messages)
        if (m.attachment) shown.push_back(*m.attachment);
    bool read_allowed = permissions.check({kivo_ui::Permission::Read, {}});
    for (const std::string& reference : attachments::preload_references(shown, read_allowed, sharing))
        m_images->get(reference);
    m_images->block_until_idle(seconds);
}

void ChatApp::mark_read() {
    if (current_channel.empty() || !scroll.follow_latest) return;
    auto top = static_cast<std::int64_t>(m_shown.size());
    if (read_count(*m_doc, current_channel, local_user) >= top) return;
    dispatch({ChatAction::MarkRead{current_channel, local_user, top}});
    for (ChannelRow& row : channels)
        if (row.info.id == current_channel) row.unread = 0;
}

bool ChatApp::wants_frame() const {
    return animating || call.in_call || tooltips.wants_frame(m_now) || sharing.listing_pending ||
           sharing.pending_import.has_value() || !m_images->is_idle();
}

bool ChatApp::take_layout_dirty() {
    bool was = layout_dirty;
    layout_dirty = false;
    return was;
}

// --- Queries -------------------------------------------------------------

const WorkspaceInfo* ChatApp::find_workspace(std::string_view id) const {
    for (const WorkspaceInfo& w : workspaces)
        if (w.id == id) return &w;
    return nullptr;
}

const ChannelRow* ChatApp::find_channel(std::string_view id) const {
    for (const ChannelRow& c : channels)
        if (c.info.id == id) return &c;
    return nullptr;
}

const PersonInfo* ChatApp::find_person(std::string_view id) const {
    for (const PersonInfo& p : people)
        if (p.id == id) return &p;
    return nullptr;
}

bool ChatApp::local_user_in_workspace() const {
    return std::any_of(workspace_people.begin(), workspace_people.end(),
                       [&](const PersonInfo& p) { return p.id == local_user; });
}

const std::vector<const MessageInfo*>* ChatApp::replies_of(std::string_view root) const {
    auto it = m_replies.find(std::string(root));
    return it == m_replies.end() ? nullptr : &it->second;
}

// --- Navigation ----------------------------------------------------------

void ChatApp::scroll_to_latest() {
    scroll.scroll_offset = 0;
    scroll.content_height = 0;
    scroll.follow_latest = true;
}

void ChatApp::open_workspace(std::string_view workspace) {
    // No channel named: the refresh picks the workspace's first one.
    open_channel(workspace, {});
}

void ChatApp::open_channel(std::string_view workspace, std::string_view channel) {
    current_workspace = std::string(workspace);
    current_channel = std::string(channel);
    inbox_mode = false;
    open_thread.reset();
    thread_focus = false;
    jump_target.reset();
    scroll.jump_pending = false;
    shown_person.reset();
    scroll_to_latest();
    refresh();
}

void ChatApp::reveal_message(std::string_view workspace, std::string_view channel, std::string_view message,
                             std::optional<std::string> parent) {
    current_workspace = std::string(workspace);
    current_channel = std::string(channel);
    inbox_mode = false;
    open_thread = parent;
    jump_target = std::string(message);
    scroll.jump_pending = true;
    shown_person.reset();
    scroll.follow_latest = false;
    scroll.content_height = 0;
    if (parent) {
        thread_focus = true;
        right_slide.user_override = true;
    }
    refresh();
}

void ChatApp::show_person(std::string_view person) {
    inbox_mode = false;
    open_thread.reset();
    jump_target.reset();
    thread_focus = false;
    shown_person = std::string(person);
    right_slide.user_override = true;
}

void ChatApp::select_channel_row(std::string_view channel) {
    const ChannelRow* row = find_channel(channel);
    if (!row) return;
    current_workspace = row->info.workspace;
    current_channel = row->info.id;
    open_thread.reset();
    thread_focus = false;
    scroll_to_latest();
    if (narrow) sidebar_slide.user_override = false;
    refresh();
    mark_read();
}

void ChatApp::enter_inbox() {
    inbox_mode = true;
    open_thread.reset();
    thread_focus = false;
}

void ChatApp::leave_inbox_to_context() {
    inbox_mode = false;
    if (current_workspace == context_workspace) return;
    current_workspace = context_workspace;
    current_channel.clear();
    open_thread.reset();
    scroll_to_latest();
    thread_focus = false;
    refresh();
}

void ChatApp::clear_transient() {
    jump_target.reset();
    scroll.jump_pending = false;
    shown_person.reset();
}

}  // namespace chat::app

// The window among the desktop's other programs: links and attachments
// handed to their handlers, files dropped on the window and pictures pasted
// into it, and notifications of what arrives while the user looks elsewhere.
#include <fmt/format.h>

#include <algorithm>

#include "apps/chat/src/app/attachment_actions.h"
#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/message_links.h"
#include "apps/chat/src/app/notification_rules.h"
#include "apps/chat/src/doc/ids.h"
#include "apps/chat/src/records/text.h"

namespace chat::app {

// The toast replaces any toast already showing and expires toast_seconds after the current frame
// time; for example, at now 10.0 it lasts until 10.0 plus toast_seconds.
void ChatApp::show_toast(std::string text, bool problem) {
    m_state.toast = Toast{std::move(text), problem, m_state.now + toast_seconds};
}

void ChatApp::open_link(const std::string& message, std::size_t index) {
    const MessageInfo* m = m_state.find_message(message);
    // An unknown message, or an index the message has no link for, gives no URI, and the click
    // then does nothing; only a failure of the desktop's opener shows a toast.
    std::optional<std::string> uri = m ? link_uri(*m, index) : std::nullopt;
    if (!uri) return;
    if (kivo::Status opened = m_services.openers.open_uri(*uri); !opened)
        show_toast(fmt::format("Could not open the link: {}", opened.error().message), true);
}

void ChatApp::export_attachment(const std::string& message, ExportPurpose purpose) {
    const MessageInfo* m = m_state.find_message(message);
    // A missing message, a message without an attachment, or an attachment that
    // attachment_exportable rejects ends here without a toast.
    if (!m || !m->attachment || !attachment_exportable(m_state, *m->attachment)) return;
    // Only opening is gated by the file's kind; a Save goes ahead for any name, which is the way
    // out the toast points to.
    if (purpose == ExportPurpose::Open && !may_open_received(m->attachment->name())) {
        show_toast(fmt::format("{} was not opened: a file of this kind could run programs; use Save as…",
                               m->attachment->name()),
                   true);
        return;
    }
    // The copy runs as a desktop job, and its outcome comes back later through
    // take_desktop_results.
    m_services.desktop_jobs->export_attachment(*m->attachment, purpose);
}

bool ChatApp::share_dropped_file(const std::string& path) {
    // Without a current channel nothing is imported; after that, begin_import applies its own
    // refusals from the sharing state and the write permission and gives no job when it refuses.
    if (m_state.current_channel.empty()) return false;
    auto job = attachments::begin_import(m_state.sharing, m_state.may_write(), path, m_state.current_channel,
                                         m_state.local_user);
    if (!job) return false;
    m_services.desktop_jobs->import_dropped(std::move(*job));
    return true;
}

bool ChatApp::paste_picture() {
    if (m_state.current_channel.empty()) return false;
    // "clipboard" takes the place that a dropped file's path holds in share_dropped_file.
    auto job = attachments::begin_import(m_state.sharing, m_state.may_write(), "clipboard",
                                         m_state.current_channel, m_state.local_user);
    if (!job) return false;
    m_services.desktop_jobs->import_clipboard_picture(std::move(*job));
    return true;
}

void ChatApp::open_notified_channel(const std::string& channel) {
    const ChannelRow* row = m_state.find_channel(channel);
    // A channel id with no row in the state does nothing, and the window is not raised.
    if (!row) return;
    std::string workspace = row->info.workspace;
    // The channel's own workspace becomes the context before the channel opens; raise_requested is
    // collected once by take_raise_request.
    m_state.context_workspace = workspace;
    open_channel(workspace, channel);
    m_state.raise_requested = true;
}

void ChatApp::take_desktop_results() {
    DesktopJobs& jobs = *m_services.desktop_jobs;
    // Each import that yields a share message is dispatched as a new message with a fresh "m_" id,
    // and the list jumps to the newest message.
    for (attachments::ImportResult& result : jobs.take_imports()) {
        std::optional<attachments::ShareMessage> share =
            attachments::apply_import_result(m_state.sharing, std::move(result), m_state.may_write());
        if (share) {
            dispatch({attachments::share_action(*share, new_id("m_"), now_seconds_or(reference_instant))});
            scroll_to_latest();
        }
        // The sharing status, when set, is toasted as a problem exactly when the result produced
        // no share.
        if (m_state.sharing.status) show_toast(*m_state.sharing.status, !share);
    }
    for (ExportResult& done : jobs.take_exports()) {
        // Cancelled exports are silent, while a failed copy toasts its error and goes on to the
        // next result.
        if (done.cancelled) continue;
        if (!done.path) {
            show_toast(fmt::format("Could not copy {}: {}", done.name, done.path.error().message), true);
            continue;
        }
        // A saved copy only reports the folder it landed in; an Open copy is handed to the
        // desktop's file opener.
        if (done.purpose == ExportPurpose::Save) {
            show_toast(fmt::format("Saved {} to {}", done.name, done.path->parent_path().string()), false);
            continue;
        }
        if (kivo::Status opened = m_services.openers.open_file(done.path->string()); !opened)
            show_toast(fmt::format("Could not open {}: {}", done.name, opened.error().message), true);
    }
}

void ChatApp::notify_arrivals(kivo_ui::Desktop& desktop) {
    // Arrivals are collected at most once per state generation, so updates in the same generation
    // do not scan the document again.
    if (m_services.arrivals_generation == m_state.generation) return;
    m_services.arrivals_generation = m_state.generation;
    std::vector<MessageInfo> arrived = m_services.arrivals.take_arrivals(*m_doc, m_state.channels);
    // The sort is stable, so messages with equal times keep the order take_arrivals returned them
    // in.
    std::stable_sort(arrived.begin(), arrived.end(),
                     [](const MessageInfo& a, const MessageInfo& b) { return a.time < b.time; });
    std::vector<kivo_ui::Notification> due;
    for (const MessageInfo& m : arrived) {
        ArrivalFacts facts;
        facts.from_reader = m.author == m_state.local_user;
        facts.mentions_reader = mentions(m, m_state.local_user);
        facts.channel_on_screen = m.channel == m_state.current_channel;
        facts.window_focused = desktop.focused();
        facts.view_only = !m_state.may_write();
        // should_notify weighs the facts gathered above for this one message; the messages it
        // declines are skipped.
        if (!should_notify(facts)) continue;
        const ChannelRow* row = m_state.find_channel(m.channel);
        // When the channel has no row, its raw id stands in for the name.
        due.push_back(notification_for(m, author_display_name(m.author, m_state.local_user, m_state.people),
                                       row ? row->info.name : m.channel, facts.mentions_reader));
    }
    if (due.empty()) return;
    // The newest of a burst; the unread counts tell about the rest.
    std::size_t first = due.size() > notifications_per_update ? due.size() - notifications_per_update : 0;
    // Only the last notifications_per_update entries are sent; for example, with 7 due and a limit
    // of 3, first is 4 and entries 4 to 6 go out, while notify's result is ignored.
    for (std::size_t i = first; i < due.size(); ++i) (void)desktop.notify(std::move(due[i]));
    // Attention is requested once per batch, and only when at least one notification was due.
    desktop.request_attention();
}

}  // namespace chat::app

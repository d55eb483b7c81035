/*
 * Builds accessibility labels for the link, open-attachment, save-attachment and dismiss-notice
 * targets. It looks the message up in ChatState to show the link's URI or name the attachment.
 */
#include "apps/chat/src/app/desktop_labels.h"

#include <fmt/format.h>

#include "apps/chat/src/app/message_links.h"
#include "apps/chat/src/app/targets.h"

namespace chat::app {

// A fixed id needs no lookup, and cheap prefix checks reject unrelated ids before parsing.
std::optional<std::string> desktop_label(const ChatState& state, std::string_view id) {
    if (id == target::dismiss_notice) return std::string("Dismiss notice");
    if (!target::after(id, target::link) && !target::after(id, target::open_attachment) &&
        !target::after(id, target::save_attachment))
        return std::nullopt;
    std::optional<Target> parsed = parse_target(id);
    if (!parsed) return std::nullopt;
    if (const auto* link = std::get_if<target::Link>(&*parsed)) {
        const MessageInfo* m = state.find_message(link->message);
        // A missing message or link index falls back to the bare "Open link".
        std::optional<std::string> uri = m ? link_uri(*m, link->index) : std::nullopt;
        return uri ? fmt::format("Open link {}", *uri) : std::string("Open link");
    }
    const std::string& message = std::holds_alternative<target::OpenAttachment>(*parsed)
                                     ? std::get<target::OpenAttachment>(*parsed).message
                                     : std::get<target::SaveAttachment>(*parsed).message;
    const MessageInfo* m = state.find_message(message);
    // A missing message, or one without an attachment, is labelled with "attachment".
    std::string name = m && m->attachment ? m->attachment->name() : std::string("attachment");
    if (std::holds_alternative<target::OpenAttachment>(*parsed)) return fmt::format("Open {}", name);
    return fmt::format("Save {} as…", name);
}

}  // namespace chat::app

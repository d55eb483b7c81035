/*
 * Decides whether an arriving message notifies, and builds the notification. should_notify applies
 * the rules to ArrivalFacts in a fixed order, and mentions looks for the reader among a message's
 * mentions. notification_for writes the title, a body cut on a UTF-8 character boundary, and the
 * message's channel as the token.
 */
#include "apps/chat/src/app/notification_rules.h"

#include <fmt/format.h>

#include <algorithm>

namespace chat::app {

bool should_notify(const ArrivalFacts& facts) {
    if (facts.from_reader) return false;
    // The mention check comes before view_only, so a mention of the reader still notifies in a
    // view-only window.
    if (facts.mentions_reader) return !(facts.window_focused && facts.channel_on_screen);
    if (facts.view_only) return false;
    return !facts.window_focused && !facts.channel_on_screen;
}

bool mentions(const MessageInfo& message, std::string_view reader) {
    return std::any_of(message.mentions.begin(), message.mentions.end(),
                       [&](const Mention& m) { return m.user == reader; });
}

kivo_ui::Notification notification_for(const MessageInfo& message, std::string_view author_name,
                                       std::string_view channel_name, bool mention) {
    std::string title = mention ? fmt::format("{} mentioned you in #{}", author_name, channel_name)
                                : fmt::format("{} in #{}", author_name, channel_name);
    std::string body = message.text;
    constexpr std::size_t limit = 200;
    if (body.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
        body = body.substr(0, cut) + "…";
    }
    // Only an empty text falls back to the attachment's name; a cut text keeps its ellipsis.
    if (body.empty() && message.attachment) body = fmt::format("Shared {}", message.attachment->name());
    return {std::move(title), std::move(body), message.channel};
}

}  // namespace chat::app

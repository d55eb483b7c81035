/*
 * Keeps the program's user-facing strings as one text compiled into the binary and parses it, on
 * first use, into a single shared catalog for "en-US". catalog_source hands out the raw text,
 * catalog the parsed form, and t looks a key up through it. If the text fails to parse, the reason
 * goes to stderr and the program aborts.
 */
#include "apps/chat/src/app/catalog.h"

#include <cstdio>
#include <cstdlib>

namespace chat::app {

namespace {

constexpr std::string_view source = R"(# Chat — user-facing strings.

# Marker beside a participant in the `@` picker that is an agent rather than a
# person, so somebody can tell at a glance that they are addressing software.
chat-mention-agent-tag = agent

# Status line under the user's own name in the sidebar's identity bar.
chat-identity-available = Available
chat-identity-in-voice = In voice

# Chip under the workspace title that adds a channel category.
chat-sidebar-add-category = ＋ Category

# Control buttons along the bottom of the expanded call overlay.
chat-call-mute = Mute
chat-call-unmute = Unmute
chat-call-deafen = Deafen
chat-call-undeafen = Undeafen
chat-call-audio-only = Audio only
chat-call-collapse = Collapse
chat-call-leave = Leave
)";

}  // namespace

std::string_view catalog_source() {
    return source;
}

const kivo_ui::EmbeddedCatalog& catalog() {
    // A function-local static: the lambda runs once, on the first call, and every later call
    // returns the same parsed object.
    static const kivo_ui::EmbeddedCatalog parsed = [] {
        auto result = kivo_ui::EmbeddedCatalog::parse("en-US", source);
        // The text is part of the program; a parse failure is a build mistake.
        if (!result) {
            std::fprintf(stderr, "kivo-chat: catalog: %s\n", result.error().message.c_str());
            std::abort();
        }
        // Moves the parsed catalog out of the result so the static holds it by value.
        return std::move(result.value());
    }();
    return parsed;
}

std::string t(std::string_view key) {
    return catalog().t(key);
}

}  // namespace chat::app

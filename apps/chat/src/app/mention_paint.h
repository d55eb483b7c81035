#pragma once

// How mentions in a message body are painted: each in the mentioned
// person's colour, readable on the window, and a chip behind the mentions
// of the reader only.

#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/doc/read_model.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/theme.h"

namespace chat::app {

struct MentionPaint {
    kivo_ui::Color text;
    kivo_ui::Color fill;  // transparent without a chip
};

// The colours of a mention of `user_id`; `reader` when it names the local user.
MentionPaint mention_paint(const kivo_ui::Theme& theme, std::string_view user_id, bool reader);

// The colours of the rich body other than the mentions'.
kivo_ui::RichColors body_colors(const kivo_ui::Theme& theme);

// A mention span of the body and whom it names.
struct MentionSpan {
    kivo_ui::RichSpan span;
    std::string user;
};

// The mentions in order of their start; one that overlaps the previous one,
// runs past the text or does not start and end on character boundaries
// stays plain text.
std::vector<MentionSpan> mention_spans(const MessageInfo& m);

// Gives each mention of a shaped body its own colours (the toolkit's rich
// text colours every mention alike). Colours only: the metrics stay.
void colour_mentions(const kivo_ui::RichTextLayout& rich, const std::vector<MentionSpan>& spans,
                     const kivo_ui::Theme& theme, std::string_view reader);

}  // namespace chat::app

#pragma once

// Links in a message's text: drawn as links over the unchanged text, each
// with a hit region of its own that opens it with the desktop's handler.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/records/links.h"
#include "platform/ui/geometry.h"
#include "platform/ui/rich_text.h"

namespace chat::app {

// The links of `text` that a click may open (web and mail links), in order;
// a link's index in this list names it in its target.
std::vector<LinkSpan> message_links(std::string_view text);

// The link `index` of a message, when it has one.
std::optional<std::string> link_uri(const MessageInfo& message, std::size_t index);

// The rich-text spans that style `links`, leaving out any that overlaps one
// of `taken` (a mention keeps its own style).
std::vector<kivo_ui::RichSpan> link_rich_spans(const std::vector<LinkSpan>& links,
                                               const std::vector<kivo_ui::RichSpan>& taken);

// Where the bytes [begin, end) of a shaped text lie when it is drawn at
// `origin`: one rectangle per line the range covers.
std::vector<kivo_ui::Rect> text_range_rects(const kivo_ui::RichTextLayout& rich, std::size_t begin,
                                            std::size_t end, kivo_ui::Point origin);

}  // namespace chat::app

/*
 * Turns the links found in a message's text into what the list draws and opens. message_links
 * keeps the found links that kivo_ui::is_web_link accepts, and link_uri looks them up again to map
 * an index back to its text, so an index names the same link only while the text is unchanged.
 * link_rich_spans styles the links that no taken span covers. text_range_rects maps a byte range
 * onto the lines of the shaped layout, giving rectangles for hit regions.
 */
#include "apps/chat/src/app/message_links.h"

#include <pango/pango.h>

#include <algorithm>

#include "platform/ui/open_uri.h"

namespace chat::app {

std::vector<LinkSpan> message_links(std::string_view text) {
    std::vector<LinkSpan> links = find_links(text);
    // Erasing the rejected links keeps the indices dense, so index k here is the same k that
    // link_uri resolves.
    std::erase_if(links, [&](const LinkSpan& link) {
        return !kivo_ui::is_web_link(text.substr(link.begin, link.end - link.begin));
    });
    return links;
}

std::optional<std::string> link_uri(const MessageInfo& message, std::size_t index) {
    std::vector<LinkSpan> links = message_links(message.text);
    // An index past the current list yields nothing instead of reading out of range.
    if (index >= links.size()) return std::nullopt;
    return message.text.substr(links[index].begin, links[index].end - links[index].begin);
}

std::vector<kivo_ui::RichSpan> link_rich_spans(const std::vector<LinkSpan>& links,
                                               const std::vector<kivo_ui::RichSpan>& taken) {
    std::vector<kivo_ui::RichSpan> out;
    for (const LinkSpan& link : links) {
        bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const kivo_ui::RichSpan& s) {
            // This is a half-open overlap test: [s.start, s.start+s.length) and [begin, end)
            // intersect when each starts before the other ends. A mention at 0..4 and a link at
            // 4..10 do not overlap, so that link is kept.
            return s.start < link.end && link.begin < s.start + s.length;
        });
        if (!overlaps) out.push_back({link.begin, link.end - link.begin, kivo_ui::RichStyle::Link});
    }
    return out;
}

std::vector<kivo_ui::Rect> text_range_rects(const kivo_ui::RichTextLayout& rich, std::size_t begin,
                                            std::size_t end, kivo_ui::Point origin) {
    std::vector<kivo_ui::Rect> rects;
    PangoLayout* layout = rich.pango();
    // A missing layout or an empty or reversed range gives no rectangles.
    if (!layout || begin >= end) return rects;
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        // Pango's line start and length are byte offsets into the text, the same units as begin
        // and end.
        auto line_begin = static_cast<std::size_t>(line->start_index);
        std::size_t line_end = line_begin + static_cast<std::size_t>(line->length);
        std::size_t from = std::max(begin, line_begin);
        std::size_t to = std::min(end, line_end);
        // Lines the range does not reach are skipped. In a do-while, continue still runs the loop
        // condition, so the iterator still advances to the next line.
        if (from >= to) continue;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        int* ranges = nullptr;
        int count = 0;
        // The x ranges come as left/right pairs in Pango units; one range may give several pairs.
        // Dividing by PANGO_SCALE converts each value to pixels.
        pango_layout_line_get_x_ranges(line, int(from), int(to), &ranges, &count);
        for (int k = 0; k < count; ++k) {
            double left = double(ranges[2 * k]) / PANGO_SCALE;
            double right = double(ranges[2 * k + 1]) / PANGO_SCALE;
            // Pieces with no width add no rectangle.
            if (right > left)
                rects.push_back({origin.x + left, origin.y + double(logical.y) / PANGO_SCALE, right - left,
                                 double(logical.height) / PANGO_SCALE});
        }
        // Frees the array Pango allocated for this line's ranges; this runs on every line that
        // reached the query.
        g_free(ranges);
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return rects;
}

}  // namespace chat::app

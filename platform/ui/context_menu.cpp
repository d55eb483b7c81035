/*
 * Holds a list of menu items and runs one open menu. open_at or open_at_clamped records the anchor
 * and resets the highlight and press state. layout then measures the labels and fixes the menu
 * rectangle, item height and padding, which handle_event, access_nodes and draw all read. open_at
 * shrinks the rectangle to the anchor point, so layout must run after opening and before pointer
 * events, or hit tests use a rectangle of no size; draw runs layout itself. Choosing an item by
 * pointer, key or semantic action goes through choose, which closes the menu and returns the
 * item's id.
 */
#include "platform/ui/context_menu.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/ui/surface.h"

namespace kivo_ui {

namespace {

// Used both for measuring in layout and for painting in draw, so measured widths match the drawn
// labels.
constexpr double menu_text_size = 13.5;

}  // namespace

void ContextMenu::push(std::string label, std::string id) {
    m_items.push_back({std::move(label), std::move(id), false});
}

void ContextMenu::push_destructive(std::string label, std::string id) {
    m_items.push_back({std::move(label), std::move(id), true});
}

// Closing as well keeps an open menu from holding a highlight index past the emptied list.
void ContextMenu::clear() {
    m_items.clear();
    close();
}

// m_clamp is dropped so a later unclamped open is not kept inside old bounds, and m_rect has no
// size until the next layout.
void ContextMenu::open_at(Point at) {
    m_open = true;
    m_anchor = at;
    m_clamp.reset();
    m_highlight.reset();
    m_pressed_inside = false;
    m_rect = {at.x, at.y, 0, 0};
}

void ContextMenu::open_at_clamped(Point at, Rect bounds) {
    open_at(at);
    // Empty bounds leave the menu unclamped, as plain open_at would.
    if (!bounds.empty()) m_clamp = bounds;
}

// Items and anchor stay, so the same menu can be reopened without pushing again.
void ContextMenu::close() {
    m_open = false;
    m_highlight.reset();
    m_pressed_inside = false;
}

// Width is the widest label plus horizontal pad and menu padding on both sides plus 16, all
// scaled, but never under 180 * s; each item is at least 30 * s tall.
void ContextMenu::layout(TextRenderer& text, const Theme& theme) {
    double s = theme.interface_scale;
    m_padding = 6 * s;
    m_item_height = std::max(text.line_height(menu_text_size) + 2 * theme.metrics.pad_v, 30 * s);
    double width = 180 * s;
    for (const MenuItem& item : m_items)
        width = std::max(width, text.measure(item.label, menu_text_size).width + 2 * theme.metrics.pad_h +
                                    2 * m_padding + 16 * s);
    // Four items 30 tall with padding 6 give 4 * 30 + 12 = 132.
    double height = m_item_height * double(m_items.size()) + 2 * m_padding;
    Rect r{m_anchor.x, m_anchor.y, width, height};
    if (m_clamp) {
        const Rect& b = *m_clamp;
        // With bounds 800 wide, an anchor at x 790 and a width of 200, the right edge would be
        // 990, so x becomes 590 and the right edge sits at the pointer.
        if (r.right() > b.right()) r.x = m_anchor.x - width;     // flip left of the pointer
        if (r.bottom() > b.bottom()) r.y = m_anchor.y - height;  // flip above it
        // Still outside (a pointer near the left or top edge): push inside,
        // keeping the top-left corner visible when the menu is larger.
        r.x = std::max(b.left(), std::min(r.x, b.right() - width));
        // The outer max runs last, so the top-left wins when the menu is larger than the bounds:
        // anchor 50 in a window 60 wide with a menu 180 wide flips to -130, min(-130, -120) keeps
        // -130, and max(0, -130) gives 0.
        r.y = std::max(b.top(), std::min(r.y, b.bottom() - height));
    }
    m_rect = r;
}

// Items stack below the top padding, each m_item_height tall; with padding 6 and height 30, index
// 2 starts 6 + 60 = 66 below the menu top. Values come from the last layout.
Rect ContextMenu::item_rect(size_t index) const {
    return {m_rect.x + m_padding, m_rect.y + m_padding + m_item_height * double(index),
            m_rect.width - 2 * m_padding, m_item_height};
}

// Points in the padding around the items give no item.
std::optional<size_t> ContextMenu::item_at(Point p) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (item_rect(i).contains(p)) return i;
    return std::nullopt;
}

// The index must be below m_items.size(); item_at, perform_semantic_action and the highlight
// handling all keep it there.
MenuResponse ContextMenu::choose(size_t index) {
    std::string id = m_items[index].id;
    close();
    return {MenuResponse::Kind::Chosen, std::move(id)};
}

MenuResponse ContextMenu::handle_event(const Event& event) {
    using Kind = MenuResponse::Kind;
    // A closed menu returns Ignored so events reach whatever lies beneath.
    if (!m_open) return {};
    switch (event.kind) {
        case EventKind::PointerMove:
            m_highlight = item_at(event.position);
            return {Kind::Handled, {}};
        case EventKind::PointerLeave:
            m_highlight.reset();
            return {Kind::Handled, {}};
        case EventKind::PointerDown:
            // Only a press off the whole rectangle closes; a press on the padding counts as
            // inside.
            if (!m_rect.contains(event.position)) {
                close();
                return {Kind::Closed, {}};
            }
            m_pressed_inside = true;
            return {Kind::Handled, {}};
        case EventKind::PointerUp: {
            // A release over an item chooses it, also after press-drag-release
            // from the click that opened the menu.
            std::optional<size_t> at = item_at(event.position);
            bool was_pressed = m_pressed_inside;
            m_pressed_inside = false;
            // After a press inside, a release with any button chooses; without one, only a primary
            // release does, so releasing another button that was not pressed on the menu chooses
            // nothing.
            if (at && (was_pressed || event.button == MouseButton::Primary)) return choose(*at);
            return {Kind::Handled, {}};
        }
        // Wheel, text and key-up events are swallowed as Handled so nothing under an open menu
        // gets them; kinds not listed return Ignored.
        case EventKind::Wheel:
            return {Kind::Handled, {}};
        case EventKind::KeyDown: {
            // This branch keeps the n - 1 and % n below from running on zero items, where n - 1
            // would wrap and % n would divide by zero.
            if (m_items.empty()) {
                if (event.key == Key::Escape) {
                    close();
                    return {Kind::Closed, {}};
                }
                return {Kind::Handled, {}};
            }
            size_t n = m_items.size();
            switch (event.key) {
                case Key::Escape:
                    close();
                    return {Kind::Closed, {}};
                case Key::Down:
                    // Down with no highlight starts at the first item; with four items, 3 wraps to
                    // (3 + 1) % 4 = 0.
                    m_highlight = m_highlight ? (*m_highlight + 1) % n : 0;
                    return {Kind::Handled, {}};
                case Key::Up:
                    // Adding n before subtracting keeps the unsigned value from wrapping: from 0
                    // with four items, (0 + 4 - 1) % 4 = 3.
                    m_highlight = m_highlight ? (*m_highlight + n - 1) % n : n - 1;
                    return {Kind::Handled, {}};
                case Key::Home:
                    m_highlight = 0;
                    return {Kind::Handled, {}};
                case Key::End:
                    m_highlight = n - 1;
                    return {Kind::Handled, {}};
                case Key::Enter:
                case Key::Space:
                    // Without a highlight nothing is chosen and the menu stays open.
                    if (m_highlight) return choose(*m_highlight);
                    return {Kind::Handled, {}};
                default:
                    return {Kind::Handled, {}};
            }
        }
        case EventKind::TextInput:
        case EventKind::TextEditing:
        case EventKind::KeyUp:
            return {Kind::Handled, {}};
        default:
            return {};
    }
}

std::optional<std::string> ContextMenu::perform_semantic_action(std::string_view node_id) {
    // Ids are item_prefix followed by a decimal index, and only an open menu takes actions.
    if (!m_open || node_id.substr(0, item_prefix.size()) != item_prefix) return std::nullopt;
    std::string_view digits = node_id.substr(item_prefix.size());
    size_t index = 0;
    // from_chars into an unsigned value accepts digits only, so "-1" fails and "1x" stops before
    // the end; an empty tail and an index past the items, such as 4 of four, are refused too.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        index >= m_items.size())
        return std::nullopt;
    return choose(index).item_id;
}

// Node ids use the same prefix and index that perform_semantic_action parses; bounds come from the
// last layout.
std::vector<AccessNode> ContextMenu::access_nodes() const {
    std::vector<AccessNode> nodes;
    if (!m_open) return nodes;
    for (size_t i = 0; i < m_items.size(); ++i) {
        AccessNode node;
        node.id = std::string(item_prefix) + std::to_string(i);
        node.role = AccessRole::MenuItem;
        node.label = m_items[i].label;
        if (m_items[i].destructive) node.description = "Destructive";
        node.bounds = item_rect(i);
        // Comparing the optional with i is false when nothing is highlighted.
        node.focused = m_highlight == i;
        nodes.push_back(std::move(node));
    }
    return nodes;
}

void ContextMenu::draw(Canvas& canvas, TextRenderer& text, const Theme& theme) {
    if (!m_open) return;
    // Layout runs on every draw, so the size follows the current text measures and theme scale.
    layout(text, theme);
    double s = theme.interface_scale;
    double radius = 10 * s;
    surface::shadow(canvas, theme, m_rect, radius, 14 * s);
    canvas.fill_rounded(m_rect, radius, theme.colors.lift(0.55));
    surface::edge_on(canvas, theme, m_rect, radius, theme.colors.lift(0.55));
    bool separated = false;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const MenuItem& item = m_items[i];
        Rect r = item_rect(i);
        // Destructive items close the menu after a hairline.
        if (item.destructive && !separated && i > 0) {
            // Drawn only before the first destructive item that is not the first item; separated
            // stops later destructive items from adding more. The line starts on a whole pixel at
            // or above the item top, is round(s) but at least one pixel thick, and is inset 6 * s
            // at each end.
            canvas.fill_rect({r.x + 6 * s, std::floor(r.y), r.width - 12 * s, std::max(1.0, std::round(s))},
                             theme.colors.hairline_on(theme.colors.lift(0.55)));
            separated = true;
        }
        Color fg = item.destructive ? theme.colors.danger : theme.colors.text;
        // The highlight fill is inset 1 * s at top and bottom, in the danger colour for
        // destructive items and the accent otherwise, with the matching on-colour for the label.
        if (m_highlight == i) {
            Color fill = item.destructive ? theme.colors.danger : theme.colors.accent;
            canvas.fill_rounded(r.inset(0, 1 * s), 6 * s, fill);
            fg = item.destructive ? theme.colors.on_danger : theme.colors.on_accent;
        }
        // The label starts pad_h in from the item's left edge and is centred on the item
        // vertically.
        text.draw_text_centered_v(canvas, item.label, r.x + theme.metrics.pad_h, r.center().y, menu_text_size,
                                  0, fg);
    }
}

}  // namespace kivo_ui

#pragma once

// A pop-up menu of labelled items. The application pushes items, opens it at
// the pointer, draws it after everything else and gives it every event first
// while it is open. Keyboard: Up/Down (wrapping), Home/End, Enter or Space to
// choose, Escape to close. Its accessibility nodes have the ids
// "context-menu:item:" followed by the item's index.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/accessibility.h"
#include "platform/ui/canvas.h"
#include "platform/ui/event.h"
#include "platform/ui/text_renderer.h"
#include "platform/ui/theme.h"

namespace kivo_ui {

struct MenuItem {
    std::string label;
    std::string id;
    bool destructive = false;
    bool operator==(const MenuItem&) const = default;
};

struct MenuResponse {
    enum class Kind { Ignored, Handled, Closed, Chosen };
    Kind kind = Kind::Ignored;
    std::string item_id;  // the chosen item's id
    bool operator==(const MenuResponse&) const = default;
};

class ContextMenu {
public:
    static constexpr std::string_view item_prefix = "context-menu:item:";

    void push(std::string label, std::string id);
    void push_destructive(std::string label, std::string id);
    void clear();
    const std::vector<MenuItem>& items() const { return m_items; }

    // Opens with its top-left corner at `at`.
    void open_at(Point at);
    // Opens at `at` but kept inside `bounds`: it flips to the left of or
    // above the point when it would cross the right or bottom edge, and is
    // pushed inside when it is larger than the room on both sides.
    void open_at_clamped(Point at, Rect bounds);
    void close();
    bool is_open() const { return m_open; }

    // Measures the items and places the menu; call before draw and before
    // events (draw calls it too).
    void layout(TextRenderer& text, const Theme& theme);
    Rect rect() const { return m_rect; }
    Point anchor() const { return m_anchor; }
    std::optional<size_t> highlighted() const { return m_highlight; }

    MenuResponse handle_event(const Event& event);
    // A semantic action on one of the menu's accessibility nodes: chooses the
    // item and closes the menu; nothing for an unknown id.
    std::optional<std::string> perform_semantic_action(std::string_view node_id);
    std::vector<AccessNode> access_nodes() const;

    void draw(Canvas& canvas, TextRenderer& text, const Theme& theme);

private:
    std::optional<size_t> item_at(Point p) const;
    Rect item_rect(size_t index) const;
    MenuResponse choose(size_t index);

    std::vector<MenuItem> m_items;
    bool m_open = false;
    Point m_anchor;
    std::optional<Rect> m_clamp;
    Rect m_rect;
    double m_item_height = 0;
    double m_padding = 0;
    std::optional<size_t> m_highlight;
    bool m_pressed_inside = false;
};

}  // namespace kivo_ui

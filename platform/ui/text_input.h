#pragma once

// A text field: multi-line wrapping editor with caret and selection by mouse
// and keyboard, word and line moves, grapheme-correct steps (an emoji with
// joiners is one step), clipboard, undo and redo, inline IME composition,
// a placeholder, and submit on Enter (Shift+Enter breaks the line).
//
// Offsets are bytes of the UTF-8 text and always lie on grapheme boundaries.
// Call layout() each frame before draw() and before handing it pointer or
// vertical-move events, which need the shaped lines. Belongs to the UI thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/accessibility.h"
#include "platform/ui/canvas.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/event.h"
#include "platform/ui/text_renderer.h"
#include "platform/ui/theme.h"

namespace kivo_ui {

enum class TextInputResult {
    Ignored,    // not for this field
    Handled,    // consumed; the text did not change
    Changed,    // the text changed (take_dirty has it)
    Submitted,  // Enter without Shift in a submitting field
};

class TextInput {
public:
    explicit TextInput(double text_size = 15);
    // A field edited by the local user only, at this text size.
    static TextInput local(double text_size) { return TextInput(text_size); }

    // The author edits are attributed to (an id of the local identity).
    void set_local_author(std::string author_id) { m_author = std::move(author_id); }
    const std::string& local_author() const { return m_author; }

    void set_placeholder(std::string text) { m_placeholder = std::move(text); }
    const std::string& placeholder() const { return m_placeholder; }
    void set_multiline(bool on) { m_multiline = on; }
    void set_submit_on_enter(bool on) { m_submit_on_enter = on; }
    void set_focused(bool on) { m_focused = on; }
    bool focused() const { return m_focused; }
    double text_size() const { return m_text_size; }

    const std::string& text() const { return m_text; }
    // Replaces the text from outside (a stored draft): not an edit, so it
    // neither marks the field dirty nor enters the undo history. Keeps the
    // caret where it was when that is still inside the text.
    void set_text(std::string_view text);
    // Inserts over the selection, as if typed (dirty, undoable).
    void insert_at_cursor(std::string_view text);
    // The text once after each user change, else nothing.
    std::optional<std::string> take_dirty();

    size_t cursor() const { return m_cursor; }
    size_t anchor() const { return m_anchor; }
    TextSelection selection() const;  // ordered; start == end is the caret
    bool has_selection() const { return m_cursor != m_anchor; }
    void set_cursor(size_t offset);
    void select(size_t start, size_t end);
    void select_all() { select(0, m_text.size()); }
    void move_cursor_to_end() { set_cursor(m_text.size()); }
    const std::string& composition() const { return m_composition; }

    bool can_undo() const { return !m_undo.empty(); }
    bool can_redo() const { return !m_redo.empty(); }
    void undo();
    void redo();

    TextInputResult handle_event(const Event& event, Clipboard& clipboard);
    // Semantic actions from assistive technology; false when not applicable.
    bool perform_action(const SemanticAction& action);

    // Shapes the text for `bounds` (wrapping at its width) and keeps the caret
    // in view when the text is taller than the field.
    void layout(TextRenderer& renderer, const Rect& bounds);
    // Height of the text wrapped at `width` (at least one line).
    double content_height(TextRenderer& renderer, double width) const;
    void draw(Canvas& canvas, const Theme& theme) const;
    const Rect& bounds() const { return m_bounds; }
    std::optional<Rect> caret_rect() const;

    AccessNode access_node(std::string id, std::string label) const;

private:
    struct Snapshot {
        std::string text;
        size_t cursor;
        size_t anchor;
    };
    enum class EditKind { Typing, Other };

    void replace_selection(std::string_view insert, EditKind kind);
    void delete_range(size_t start, size_t end);
    void push_undo(EditKind kind);
    void text_changed();
    void rebuild_breaks() const;
    size_t snap(size_t offset) const;
    size_t char_index(size_t offset) const;
    template <typename Stop>
    size_t step(size_t offset, int direction, Stop stop) const;
    size_t prev_grapheme(size_t offset) const;
    size_t next_grapheme(size_t offset) const;
    size_t prev_word(size_t offset) const;
    size_t next_word(size_t offset) const;
    size_t line_start(size_t offset) const;
    size_t line_end(size_t offset) const;
    // The offset one line up or down, aiming for the remembered goal column
    // (set to the column it used), or nothing at the first or last line.
    std::optional<size_t> vertical(size_t offset, int direction, int& goal) const;
    std::optional<size_t> offset_at(Point p) const;
    void move(size_t to, bool extend);
    std::string display_text() const;
    size_t to_display(size_t offset) const;
    size_t from_display(size_t offset) const;
    TextInputResult handle_key(const Event& event, Clipboard& clipboard);

    double m_text_size;
    std::string m_text;
    std::string m_placeholder;
    std::string m_author;
    std::string m_composition;
    int m_composition_caret = 0;
    size_t m_cursor = 0;
    size_t m_anchor = 0;
    bool m_multiline = true;
    bool m_submit_on_enter = true;
    bool m_focused = false;
    bool m_dirty = false;
    uint64_t m_revision = 0;  // counts text changes
    bool m_dragging = false;
    std::optional<int> m_goal;  // column of a run of vertical moves
    std::vector<Snapshot> m_undo;
    std::vector<Snapshot> m_redo;
    EditKind m_last_edit = EditKind::Other;
    bool m_typing_group_open = false;

    // Grapheme and word boundaries of m_text, rebuilt lazily.
    mutable bool m_breaks_valid = false;
    mutable std::vector<size_t> m_char_offsets;  // byte offset of each character, plus the end
    mutable std::vector<PangoLogAttr> m_attrs;

    // Shaping state from the last layout().
    Rect m_bounds;
    double m_scroll = 0;
    LayoutRef m_layout;
    std::string m_layout_text;
    double m_layout_width = -1;
    float m_layout_scale = 0;
    TextRenderer* m_renderer = nullptr;
    double m_line_height = 0;
};

}  // namespace kivo_ui

/*
 * Keeps an editable UTF-8 text with a cursor and an anchor on grapheme boundaries, undo and redo
 * as whole-text snapshots, and handling for keyboard, pointer and input-method events. Boundaries
 * come from Pango log attributes cached per text; they are rebuilt lazily after an edit or
 * set_text clears m_breaks_valid. Each edit runs push_undo before changing the text and
 * text_changed after it, and text_changed bumps m_revision, which lets the handlers report
 * Changed. layout must run before offset_at, caret_rect and draw return results. Line and vertical
 * moves use the shaped layout only while it matches the text and nothing is being composed;
 * otherwise they fall back to splitting on newlines.
 */
#include "platform/ui/text_input.h"

#include <algorithm>
#include <cmath>

namespace kivo_ui {

namespace {

// Undo snapshots past this count drop the oldest one.
constexpr size_t undo_limit = 500;

// True only for a non-empty run of spaces, newlines and tabs.
bool is_space(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t'; });
}

// "a\r\nb" becomes "a b": newlines turn into spaces and carriage returns are removed.
std::string single_line(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

}  // namespace

TextInput::TextInput(double text_size) : m_text_size(text_size) {}

// Every edit ends here: the remembered vertical column is cleared, the boundary cache is
// invalidated, take_dirty gets something to report, and the revision moves on.
void TextInput::text_changed() {
    m_goal.reset();
    m_breaks_valid = false;
    m_dirty = true;
    ++m_revision;
}

// Unlike an edit, this pushes no undo step, does not set the dirty flag and does not bump the
// revision, so take_dirty never reports text that came in this way.
void TextInput::set_text(std::string_view text) {
    std::string valid = valid_utf8(text);
    if (valid == m_text) return;
    m_text = std::move(valid);
    // The cache is cleared before snap runs, so the clamped cursor and anchor snap against the new
    // text.
    m_breaks_valid = false;
    m_composition.clear();
    m_cursor = snap(std::min(m_cursor, m_text.size()));
    m_anchor = snap(std::min(m_anchor, m_text.size()));
    m_typing_group_open = false;
}

// Hands out the text once after any number of edits; later calls return nothing until the next
// edit.
std::optional<std::string> TextInput::take_dirty() {
    if (!m_dirty) return std::nullopt;
    m_dirty = false;
    return m_text;
}

// The cursor may sit before or after the anchor; the selection is always ordered.
TextSelection TextInput::selection() const {
    return {std::min(m_cursor, m_anchor), std::max(m_cursor, m_anchor)};
}

void TextInput::set_cursor(size_t offset) {
    m_cursor = m_anchor = snap(offset);
    m_typing_group_open = false;
}

void TextInput::select(size_t start, size_t end) {
    m_anchor = snap(start);
    m_cursor = snap(end);
    m_typing_group_open = false;
}

// ---- boundaries -----------------------------------------------------------

void TextInput::rebuild_breaks() const {
    // Records the byte offset of each character start plus the end, so n characters give n + 1
    // entries ("aé" gives 0, 1, 3), and one Pango attribute per entry.
    if (m_breaks_valid) return;
    m_char_offsets.clear();
    for (const char* p = m_text.data(); p < m_text.data() + m_text.size(); p = g_utf8_next_char(p))
        m_char_offsets.push_back(size_t(p - m_text.data()));
    m_char_offsets.push_back(m_text.size());
    m_attrs.assign(m_char_offsets.size(), PangoLogAttr{});
    pango_get_log_attrs(m_text.data(), int(m_text.size()), -1, pango_language_get_default(), m_attrs.data(),
                        int(m_attrs.size()));
    m_breaks_valid = true;
}

size_t TextInput::snap(size_t offset) const {
    // Goes to the first character start at or after the offset, then back to the nearest cursor
    // position: offset 2 in "aé" (inside é) becomes 3.
    size_t i = char_index(std::min(offset, m_text.size()));
    while (i > 0 && !m_attrs[i].is_cursor_position) --i;
    return m_char_offsets[i];
}

size_t TextInput::char_index(size_t offset) const {
    // Binary search over the character starts; an offset inside a character finds the next start.
    rebuild_breaks();
    return size_t(std::lower_bound(m_char_offsets.begin(), m_char_offsets.end(), offset) -
                  m_char_offsets.begin());
}

// Steps one character in `direction`, then on until a character whose
// attributes satisfy `stop` (or the text's edge).
template <typename Stop>
size_t TextInput::step(size_t offset, int direction, Stop stop) const {
    // Always moves at least one character, and stops at the first or last entry even when `stop`
    // never holds.
    size_t i = char_index(offset);
    size_t last = m_char_offsets.size() - 1;
    if (direction < 0) {
        if (i == 0) return 0;
        --i;
        while (i > 0 && !stop(m_attrs[i])) --i;
    } else {
        // Already at the end: stays there.
        if (i >= last) return m_text.size();
        ++i;
        while (i < last && !stop(m_attrs[i])) ++i;
    }
    return m_char_offsets[i];
}

size_t TextInput::prev_grapheme(size_t offset) const {
    return step(offset, -1, [](const PangoLogAttr& a) { return bool(a.is_cursor_position); });
}

size_t TextInput::next_grapheme(size_t offset) const {
    return step(offset, 1, [](const PangoLogAttr& a) { return bool(a.is_cursor_position); });
}

size_t TextInput::prev_word(size_t offset) const {
    return step(offset, -1, [](const PangoLogAttr& a) { return bool(a.is_word_start); });
}

size_t TextInput::next_word(size_t offset) const {
    // Forward moves stop at word ends and backward moves at word starts, so Ctrl+Right stops after
    // a word and Ctrl+Left stops before one.
    return step(offset, 1, [](const PangoLogAttr& a) { return bool(a.is_word_end); });
}

size_t TextInput::line_start(size_t offset) const {
    // The layout's indices are only valid here while it shows exactly m_text with no composition
    // inserted.
    if (m_layout && m_composition.empty() && m_layout_text == m_text) {
        int line_no = 0, x = 0;
        pango_layout_index_to_line_x(m_layout.get(), int(offset), FALSE, &line_no, &x);
        PangoLayoutLine* line = pango_layout_get_line_readonly(m_layout.get(), line_no);
        if (line) return snap(size_t(line->start_index));
    }
    // Fallback: the paragraph starts after the previous newline, so offset 4 in "ab\ncd" gives 3.
    size_t nl = offset == 0 ? std::string::npos : m_text.rfind('\n', offset - 1);
    return nl == std::string::npos ? 0 : nl + 1;
}

size_t TextInput::line_end(size_t offset) const {
    if (m_layout && m_composition.empty() && m_layout_text == m_text) {
        int line_no = 0, x = 0;
        pango_layout_index_to_line_x(m_layout.get(), int(offset), FALSE, &line_no, &x);
        PangoLayoutLine* line = pango_layout_get_line_readonly(m_layout.get(), line_no);
        if (line) {
            // A line's end is its start plus its byte length.
            size_t end = size_t(line->start_index + line->length);
            bool last = line_no + 1 >= pango_layout_get_line_count(m_layout.get());
            // A wrapped line ends in the space it broke at; stop before it.
            if (!last && end > size_t(line->start_index) && end <= m_text.size() &&
                (m_text[end - 1] == ' ' || m_text[end - 1] == '\n'))
                --end;
            return snap(end);
        }
    }
    // Fallback: the next newline, or the end of the text.
    size_t nl = m_text.find('\n', offset);
    return nl == std::string::npos ? m_text.size() : nl;
}

// Returns nothing when no line lies in `direction`. `goal` gets the column to aim for, which is
// the stored m_goal when a vertical move just happened and otherwise the current one: x in Pango
// units when shaped, bytes otherwise.
std::optional<size_t> TextInput::vertical(size_t offset, int direction, int& goal) const {
    if (m_layout && m_composition.empty() && m_layout_text == m_text) {
        int line_no = 0, x = 0;
        pango_layout_index_to_line_x(m_layout.get(), int(offset), FALSE, &line_no, &x);
        goal = m_goal.value_or(x);
        int target = line_no + direction;
        if (target < 0 || target >= pango_layout_get_line_count(m_layout.get())) return std::nullopt;
        PangoLayoutLine* line = pango_layout_get_line_readonly(m_layout.get(), target);
        int index = 0, trailing = 0;
        // Pango returns a character index plus a count of trailing characters, which the loop
        // below steps over.
        pango_layout_line_x_to_index(line, goal, &index, &trailing);
        const char* p = m_text.data() + index;
        for (int i = 0; i < trailing && p < m_text.data() + m_text.size(); ++i) p = g_utf8_next_char(p);
        size_t result = size_t(p - m_text.data());
        // x_to_index on a wrapped line may land after its break space, which
        // is the next line's start: keep the caret on the target line.
        if (target + 1 < pango_layout_get_line_count(m_layout.get()) &&
            result >= size_t(line->start_index + line->length))
            result = line_end(size_t(line->start_index));
        return snap(result);
    }
    // Without shaping, move between paragraphs keeping the column in bytes.
    size_t start = line_start(offset);
    // In "abcd\nxy", moving down from 3 keeps column 3, so next_start 5 + 3 = 8 is cut to the
    // paragraph end 7.
    goal = m_goal.value_or(int(offset - start));
    size_t column = size_t(goal);
    if (direction < 0) {
        if (start == 0) return std::nullopt;
        size_t prev_start = line_start(start - 1);
        // start − 1 is the newline ending the previous paragraph, so a long column stops at that
        // paragraph's end.
        return snap(std::min(prev_start + column, start - 1));
    }
    size_t end = line_end(offset);
    if (end >= m_text.size()) return std::nullopt;
    size_t next_start = end + 1;
    return snap(std::min(next_start + column, line_end(next_start)));
}

// ---- editing --------------------------------------------------------------

void TextInput::push_undo(EditKind kind) {
    // Consecutive typed characters share one snapshot; any other kind of edit, or typing after the
    // group was closed, pushes a new one.
    if (kind == EditKind::Typing && m_typing_group_open) return;
    m_undo.push_back({m_text, m_cursor, m_anchor});
    if (m_undo.size() > undo_limit) m_undo.erase(m_undo.begin());
    // Any new edit discards the redo history.
    m_redo.clear();
    m_typing_group_open = kind == EditKind::Typing;
}

void TextInput::replace_selection(std::string_view insert, EditKind kind) {
    std::string valid = valid_utf8(insert);
    if (!m_multiline) valid = single_line(std::move(valid));
    TextSelection sel = selection();
    // Nothing to insert and nothing selected: no edit and no undo step.
    if (valid.empty() && sel.start == sel.end) return;
    push_undo(kind);
    m_text.replace(sel.start, sel.end - sel.start, valid);
    // The caret lands after the inserted text, with nothing selected.
    m_cursor = m_anchor = sel.start + valid.size();
    text_changed();
    // A typed space ends the word: the next letters start a new undo step.
    if (kind == EditKind::Typing && is_space(valid)) m_typing_group_open = false;
}

void TextInput::delete_range(size_t start, size_t end) {
    // An empty range leaves everything, undo included, unchanged, for example Backspace at offset
    // 0, where prev_grapheme returns 0.
    if (end <= start) return;
    push_undo(EditKind::Other);
    m_text.erase(start, end - start);
    m_cursor = m_anchor = start;
    text_changed();
}

void TextInput::insert_at_cursor(std::string_view text) {
    // Closing the typing group makes this insertion its own undo step.
    m_typing_group_open = false;
    replace_selection(text, EditKind::Other);
}

void TextInput::undo() {
    if (m_undo.empty()) return;
    // The current state goes onto the redo stack so redo can return to it.
    m_redo.push_back({m_text, m_cursor, m_anchor});
    Snapshot s = std::move(m_undo.back());
    m_undo.pop_back();
    m_text = std::move(s.text);
    m_cursor = s.cursor;
    m_anchor = s.anchor;
    m_typing_group_open = false;
    text_changed();
}

void TextInput::redo() {
    if (m_redo.empty()) return;
    // Mirrors undo: the current state goes back onto the undo stack.
    m_undo.push_back({m_text, m_cursor, m_anchor});
    Snapshot s = std::move(m_redo.back());
    m_redo.pop_back();
    m_text = std::move(s.text);
    m_cursor = s.cursor;
    m_anchor = s.anchor;
    m_typing_group_open = false;
    text_changed();
}

void TextInput::move(size_t to, bool extend) {
    // Any horizontal move forgets the vertical column; with `extend` the anchor stays, so the
    // selection grows.
    m_goal.reset();
    m_cursor = to;
    if (!extend) m_anchor = to;
    m_typing_group_open = false;
}

// ---- events ---------------------------------------------------------------

TextInputResult TextInput::handle_event(const Event& event, Clipboard& clipboard) {
    switch (event.kind) {
        case EventKind::PointerDown: {
            if (event.button != MouseButton::Primary || !m_bounds.contains(event.position))
                return TextInputResult::Ignored;
            m_focused = true;
            // A click before any layout places the caret at the end.
            size_t at = offset_at(event.position).value_or(m_text.size());
            if (event.clicks == 2) {
                size_t start = at, end = at;
                size_t i = char_index(at);
                // Double click selects a word: in "hello world", a click at 2 selects 0..5.
                if (!m_attrs[i].is_word_start) start = prev_word(at);
                // The end moves on unless the click is already at the end of a word that is not
                // also the start of another.
                if (!m_attrs[i].is_word_end || i == 0 || m_attrs[i].is_word_start) end = next_word(at);
                select(start, end);
            } else if (event.clicks >= 3) {
                // Triple click selects the whole paragraph between newlines, not the wrapped line.
                size_t nl = at == 0 ? std::string::npos : m_text.rfind('\n', at - 1);
                size_t start = nl == std::string::npos ? 0 : nl + 1;
                size_t end = m_text.find('\n', at);
                select(start, end == std::string::npos ? m_text.size() : end);
            } else {
                // Shift+click extends from the anchor; the drag that follows moves only the
                // cursor.
                move(at, event.modifiers.shift);
                m_dragging = true;
            }
            return TextInputResult::Handled;
        }
        case EventKind::PointerMove:
            if (!m_dragging) return TextInputResult::Ignored;
            // A stale layout gives no offset, and the cursor stays put.
            if (auto at = offset_at(event.position)) m_cursor = *at;
            return TextInputResult::Handled;
        case EventKind::PointerUp:
            if (!m_dragging) return TextInputResult::Ignored;
            m_dragging = false;
            return TextInputResult::Handled;
        case EventKind::TextInput:
            if (!m_focused) return TextInputResult::Ignored;
            {
                // The result is Changed only when the revision moved, that is when an edit really
                // happened.
                uint64_t revision = m_revision;
                // Committed text replaces the composition, which was never part of m_text.
                m_composition.clear();
                replace_selection(event.text, EditKind::Typing);
                return m_revision != revision ? TextInputResult::Changed : TextInputResult::Handled;
            }
        case EventKind::TextEditing:
            if (!m_focused) return TextInputResult::Ignored;
            // The composition is kept apart from m_text and shown at the cursor by display_text.
            m_composition = valid_utf8(event.text);
            if (!m_multiline) m_composition = single_line(std::move(m_composition));
            m_composition_caret = std::max(0, event.composition_caret);
            return TextInputResult::Handled;
        case EventKind::KeyDown:
            if (!m_focused) return TextInputResult::Ignored;
            return handle_key(event, clipboard);
        default:
            return TextInputResult::Ignored;
    }
}

TextInputResult TextInput::handle_key(const Event& event, Clipboard& clipboard) {
    // While the input method composes, its keys are its own.
    if (!m_composition.empty()) return TextInputResult::Handled;
    const Modifiers& mod = event.modifiers;
    const uint64_t revision = m_revision;
    auto changed = [&] {
        return m_revision != revision ? TextInputResult::Changed : TextInputResult::Handled;
    };
    TextSelection sel = selection();

    switch (event.key) {
        case Key::Character:
            // Plain characters are Handled because their text comes as TextInput events; anything
            // with Alt returns Ignored.
            if (!mod.ctrl || mod.alt) return mod.alt ? TextInputResult::Ignored : TextInputResult::Handled;
            switch (event.character) {
                case 'a':
                    select_all();
                    return TextInputResult::Handled;
                case 'c':
                    if (sel.start != sel.end)
                        clipboard.set_text(m_text.substr(sel.start, sel.end - sel.start));
                    return TextInputResult::Handled;
                case 'x':
                    if (sel.start == sel.end) return TextInputResult::Handled;
                    clipboard.set_text(m_text.substr(sel.start, sel.end - sel.start));
                    delete_range(sel.start, sel.end);
                    return changed();
                case 'v':
                    // Closes the typing group so the paste is undone on its own.
                    m_typing_group_open = false;
                    replace_selection(clipboard.text(), EditKind::Other);
                    return changed();
                case 'z':
                    if (mod.shift)
                        redo();
                    else
                        undo();
                    return changed();
                case 'y':
                    redo();
                    return changed();
                default:
                    return TextInputResult::Ignored;
            }
        case Key::Left:
            // With a selection and no Shift, the caret drops to the selection's start.
            if (sel.start != sel.end && !mod.shift)
                move(sel.start, false);
            else
                move(mod.ctrl ? prev_word(m_cursor) : prev_grapheme(m_cursor), mod.shift);
            return TextInputResult::Handled;
        case Key::Right:
            if (sel.start != sel.end && !mod.shift)
                move(sel.end, false);
            else
                move(mod.ctrl ? next_word(m_cursor) : next_grapheme(m_cursor), mod.shift);
            return TextInputResult::Handled;
        case Key::Up:
        case Key::Down: {
            // A single-line field leaves Up and Down unhandled.
            if (!m_multiline) return TextInputResult::Ignored;
            int dir = event.key == Key::Up ? -1 : 1;
            int goal = 0;
            std::optional<size_t> to = vertical(m_cursor, dir, goal);
            size_t edge = dir < 0 ? 0 : m_text.size();
            // With no line in that direction the caret goes to the text's edge; it is Ignored only
            // when already there with nothing to collapse.
            if (!to) {
                if (m_cursor == edge && (mod.shift || sel.start == sel.end)) return TextInputResult::Ignored;
                to = edge;
            }
            // move clears m_goal, so the goal is stored only after it.
            move(*to, mod.shift);
            m_goal = goal;  // later vertical moves aim for the same column
            return TextInputResult::Handled;
        }
        case Key::Home:
            // Ctrl+Home goes to the start of the text; Home alone goes to the start of the line.
            move(mod.ctrl ? 0 : line_start(m_cursor), mod.shift);
            return TextInputResult::Handled;
        case Key::End:
            move(mod.ctrl ? m_text.size() : line_end(m_cursor), mod.shift);
            return TextInputResult::Handled;
        case Key::Backspace:
            if (sel.start != sel.end)
                delete_range(sel.start, sel.end);
            else
                delete_range(mod.ctrl ? prev_word(m_cursor) : prev_grapheme(m_cursor), m_cursor);
            return changed();
        case Key::Delete:
            if (sel.start != sel.end)
                delete_range(sel.start, sel.end);
            else
                delete_range(m_cursor, mod.ctrl ? next_word(m_cursor) : next_grapheme(m_cursor));
            return changed();
        case Key::Enter:
            // Enter submits; in a multiline field Shift+Enter inserts a newline instead.
            if (m_submit_on_enter && (!mod.shift || !m_multiline)) return TextInputResult::Submitted;
            if (!m_multiline) return TextInputResult::Ignored;
            m_typing_group_open = false;
            replace_selection("\n", EditKind::Other);
            return changed();
        case Key::Space:
            return TextInputResult::Handled;  // the text arrives as TextInput
        default:
            return TextInputResult::Ignored;
    }
}

// Returns false only for a selection offset past the end, or for a kind no case handles.
bool TextInput::perform_action(const SemanticAction& action) {
    switch (action.kind) {
        case SemanticActionKind::Default:
        case SemanticActionKind::Focus:
            m_focused = true;
            return true;
        case SemanticActionKind::SetText:
            select_all();
            // select_all followed by the replacement makes setting the text one undo step.
            replace_selection(action.text, EditKind::Other);
            return true;
        case SemanticActionKind::ReplaceSelection:
            insert_at_cursor(action.text);
            return true;
        case SemanticActionKind::SetSelection:
            // In-range offsets are still snapped to grapheme boundaries by select.
            if (action.start > m_text.size() || action.end > m_text.size()) return false;
            select(action.start, action.end);
            return true;
    }
    return false;
}

// ---- shaping and drawing --------------------------------------------------

std::string TextInput::display_text() const {
    if (m_composition.empty()) return m_text;
    std::string s = m_text;
    // The uncommitted composition is shown at the cursor.
    s.insert(m_cursor, m_composition);
    return s;
}

size_t TextInput::to_display(size_t offset) const {
    // With the cursor at 3 and a 2-byte composition, offset 5 shows at 7; offsets before the
    // cursor stay put.
    return m_composition.empty() || offset < m_cursor ? offset : offset + m_composition.size();
}

size_t TextInput::from_display(size_t offset) const {
    if (m_composition.empty() || offset <= m_cursor) return offset;
    // Display offsets inside the composition map to the cursor: with the cursor at 3 and a 2-byte
    // composition, 4 gives 3 and 6 gives 4.
    if (offset < m_cursor + m_composition.size()) return m_cursor;
    return offset - m_composition.size();
}

void TextInput::layout(TextRenderer& renderer, const Rect& bounds) {
    m_bounds = bounds;
    // The renderer is kept as a pointer; caret_rect and draw use it later.
    m_renderer = &renderer;
    std::string shown = display_text();
    // Single-line fields get width −1, which disables wrapping.
    double width = m_multiline ? std::max(1.0, bounds.width) : -1;
    // Reshaping only when the shown text, width or scale changed keeps the layout between frames.
    if (!m_layout || shown != m_layout_text || width != m_layout_width ||
        renderer.scale() != m_layout_scale) {
        m_layout = renderer.new_layout(m_text_size, 0);
        pango_layout_set_text(m_layout.get(), shown.data(), int(shown.size()));
        if (m_multiline) {
            pango_layout_set_width(m_layout.get(), int(width * PANGO_SCALE));
            pango_layout_set_wrap(m_layout.get(), PANGO_WRAP_WORD_CHAR);
        } else {
            pango_layout_set_single_paragraph_mode(m_layout.get(), TRUE);
        }
        if (!m_composition.empty()) {
            PangoAttrList* attrs = pango_attr_list_new();
            PangoAttribute* underline = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
            // The underline uses display offsets, where the composition starts at the cursor.
            underline->start_index = guint(m_cursor);
            underline->end_index = guint(m_cursor + m_composition.size());
            pango_attr_list_insert(attrs, underline);
            pango_layout_set_attributes(m_layout.get(), attrs);
            pango_attr_list_unref(attrs);
        }
        m_layout_text = std::move(shown);
        m_layout_width = width;
        m_layout_scale = renderer.scale();
        m_line_height = renderer.line_height(m_text_size);
    }
    // Keep the caret inside the field when the text is taller than it.
    if (auto caret = caret_rect()) {
        // The caret is placed in content coordinates by adding back the scroll that caret_rect
        // subtracted. With height 40, a caret top of 50 and a caret height of 20, the scroll
        // becomes 30.
        double top = caret->y - m_bounds.y + m_scroll;
        double bottom = top + caret->height;
        if (bottom - m_scroll > bounds.height) m_scroll = bottom - bounds.height;
        if (top < m_scroll) m_scroll = top;
    }
    PangoRectangle logical;
    pango_layout_get_extents(m_layout.get(), nullptr, &logical);
    double content = double(logical.height) / PANGO_SCALE;
    // Never scrolls past the content's end or above its top.
    m_scroll = std::clamp(m_scroll, 0.0, std::max(0.0, content - bounds.height));
}

double TextInput::content_height(TextRenderer& renderer, double width) const {
    std::string shown = display_text();
    double line = renderer.line_height(m_text_size);
    // An empty field still measures one line.
    if (shown.empty()) return line;
    return std::max(
        line, renderer.measure(shown, m_text_size, m_multiline ? std::optional<double>(width) : std::nullopt)
                  .height);
}

std::optional<size_t> TextInput::offset_at(Point p) const {
    // Gives nothing until layout has shaped the text now shown.
    if (!m_layout || m_layout_text != display_text()) return std::nullopt;
    int index = 0, trailing = 0;
    double x = p.x - m_bounds.x, y = p.y - m_bounds.y + m_scroll;
    pango_layout_xy_to_index(m_layout.get(), int(x * PANGO_SCALE), int(y * PANGO_SCALE), &index, &trailing);
    const char* s = m_layout_text.data();
    const char* at = s + std::min<size_t>(size_t(std::max(index, 0)), m_layout_text.size());
    for (int i = 0; i < trailing && at < s + m_layout_text.size(); ++i) at = g_utf8_next_char(at);
    // The hit is mapped back from display offsets, so a click inside the composition lands at the
    // cursor.
    return snap(from_display(size_t(at - s)));
}

std::optional<Rect> TextInput::caret_rect() const {
    if (!m_layout || !m_renderer) return std::nullopt;
    size_t index = to_display(m_cursor);
    // While composing, the caret sits at the input method's character within the composition.
    if (!m_composition.empty()) {
        const char* c = m_composition.data();
        for (int i = 0; i < m_composition_caret && c < m_composition.data() + m_composition.size(); ++i)
            c = g_utf8_next_char(c);
        index = m_cursor + size_t(c - m_composition.data());
    }
    PangoRectangle strong;
    pango_layout_get_cursor_pos(m_layout.get(), int(std::min(index, m_layout_text.size())), &strong, nullptr);
    // At least 1.5 pixels wide, growing with the scale; below, the height is at least one line.
    double width = std::max(1.5, 1.5 * double(m_renderer->scale()));
    return Rect{m_bounds.x + double(strong.x) / PANGO_SCALE,
                m_bounds.y + double(strong.y) / PANGO_SCALE - m_scroll, width,
                std::max(double(strong.height) / PANGO_SCALE, m_line_height)};
}

void TextInput::draw(Canvas& canvas, const Theme& theme) const {
    if (!m_layout || !m_renderer) return;
    // Widened by 2 on each side so a caret at either edge stays visible.
    canvas.push_clip(m_bounds.inset(-2, 0));
    cairo_t* cr = canvas.cairo();
    if (m_text.empty() && m_composition.empty()) {
        if (!m_placeholder.empty()) {
            LayoutRef placeholder =
                m_renderer->layout(m_placeholder, m_text_size, 0,
                                   m_multiline ? std::optional<double>(m_bounds.width) : std::nullopt);
            const Color c = theme.colors.text_muted;
            cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
            cairo_move_to(cr, m_bounds.x, m_bounds.y);
            pango_cairo_show_layout(cr, placeholder.get());
        }
    } else {
        TextSelection sel = selection();
        // Highlights only without a composition, since the layout then indexes m_text directly.
        if (sel.start != sel.end && m_composition.empty()) {
            const Color c = theme.colors.selection.alpha_scaled(m_focused ? 0.45f : 0.25f);
            PangoLayoutIter* it = pango_layout_get_iter(m_layout.get());
            do {
                PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
                int y0 = 0, y1 = 0;
                pango_layout_iter_get_line_yrange(it, &y0, &y1);
                int* ranges = nullptr;
                int n = 0;
                int start = std::max<int>(int(sel.start), line->start_index);
                int end = std::min<int>(int(sel.end), line->start_index + line->length);
                // The selection runs past this line's end, so the line's break is selected too.
                bool covers_break = size_t(line->start_index + line->length) < sel.end &&
                                    size_t(line->start_index + line->length) >= sel.start;
                if (start < end || covers_break) {
                    // max keeps the range from running backwards when only the break is selected.
                    pango_layout_line_get_x_ranges(line, start, std::max(start, end), &ranges, &n);
                    for (int i = 0; i < n; ++i) {
                        double x0 = double(ranges[2 * i]) / PANGO_SCALE,
                               x1 = double(ranges[2 * i + 1]) / PANGO_SCALE;
                        // Show a selected line break as a little extra width.
                        if (covers_break && i == n - 1) x1 += m_line_height * 0.3;
                        canvas.fill_rect({m_bounds.x + x0, m_bounds.y + double(y0) / PANGO_SCALE - m_scroll,
                                          x1 - x0, double(y1 - y0) / PANGO_SCALE},
                                         c);
                    }
                    g_free(ranges);
                }
            } while (pango_layout_iter_next_line(it));
            pango_layout_iter_free(it);
        }
        const Color c = theme.colors.text;
        cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
        // The text shifts up by the scroll; the placeholder above is drawn unscrolled.
        cairo_move_to(cr, m_bounds.x, m_bounds.y - m_scroll);
        pango_cairo_show_layout(cr, m_layout.get());
    }
    if (m_focused) {
        if (auto caret = caret_rect()) canvas.fill_rect(*caret, theme.colors.focus);
    }
    canvas.pop_clip();
}

AccessNode TextInput::access_node(std::string id, std::string label) const {
    AccessNode node;
    node.id = std::move(id);
    node.role = AccessRole::TextField;
    node.label = std::move(label);
    // The placeholder is used as the node's description.
    node.description = m_placeholder;
    node.bounds = m_bounds;
    node.focused = m_focused;
    node.text = m_text;
    node.selection = selection();
    return node;
}

}  // namespace kivo_ui

/*
 * Table-driven and scenario tests for TextInput. Most cases build a fresh focused field, load the
 * initial text with set_text, put the caret at the end, feed key, chord, text and composition
 * events, then check the text, caret, anchor, last result, dirty state and clipboard. The rest
 * cover unfocused fields, outside text, single-line pasting, assistive actions, insert_at_cursor,
 * and mouse and vertical moves that need layout() first.
 */
#include "platform/ui/text_input.h"

#include <gtest/gtest.h>

namespace kivo_ui {
namespace {

// A key press with Shift and Ctrl as given and the other two modifiers off.
Event key(Key k, bool shift = false, bool ctrl = false) {
    return Event::key_down(k, Modifiers{shift, ctrl, false, false});
}
// A Ctrl chord on a character; `ctrl('z', true)` is Ctrl+Shift+Z, which the cases use as redo.
Event ctrl(char c, bool shift = false) {
    return Event::chord(char32_t(c), Modifiers{shift, true, false, false});
}

// Multi-byte grapheme clusters; each must move and delete as one step.
const std::string family =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 👨‍👩‍👧
const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";                     // 🇫🇷
const std::string e_acute = "e\xCC\x81";                                         // e + combining acute

// One scripted run: the expected text, caret, anchor, result of the last event, whether take_dirty
// yields a value, and the clipboard text afterwards, which is empty unless given.
struct Case {
    const char* name;
    std::string initial;  // set with set_text, caret at its end
    std::vector<Event> steps;
    std::string text;
    size_t cursor;
    size_t anchor;
    TextInputResult last;
    bool dirty;
    std::string clipboard = "";
};

// Cursor values are byte offsets. Example: "héllo" is 1 + 2 + 3 bytes, so the caret ends at 6.
// "a日本" is 1 + 3 + 3, so it ends at 7. In the vertical case the caret starts at 24, Up goes to 13
// (clamped on "ab") and then to 10. Ctrl+Left goes to 0, End to 10, and two Lefts to 8, which sets
// a new goal column. Down clamps to 13, and the next Down lands on 14 + 8 = 22.
TEST(TextInput, KeySequences) {
    const std::vector<Case> cases = {
        {"typing multi-byte text",
         "",
         {Event::typed("h"), Event::typed("é"), Event::typed("llo")},
         "héllo",
         6,
         6,
         TextInputResult::Changed,
         true},
        {"caret steps then insert",
         "ab",
         {key(Key::Left), key(Key::Left), Event::typed("x")},
         "xab",
         1,
         1,
         TextInputResult::Changed,
         true},
        {"an emoji with joiners is one step",
         "a" + family + "b",
         {key(Key::Left), key(Key::Left)},
         "a" + family + "b",
         1,
         1,
         TextInputResult::Handled,
         false},
        {"backspace removes the whole family",
         "a" + family,
         {key(Key::Backspace)},
         "a",
         1,
         1,
         TextInputResult::Changed,
         true},
        {"a flag is one step", flag, {key(Key::Left)}, flag, 0, 0, TextInputResult::Handled, false},
        {"combining marks stay with their letter",
         e_acute,
         {key(Key::Left), key(Key::Delete)},
         "",
         0,
         0,
         TextInputResult::Changed,
         true},
        {"shift extends, typing replaces the selection",
         "hello",
         {key(Key::Left, true), key(Key::Left, true), Event::typed("X")},
         "helX",
         4,
         4,
         TextInputResult::Changed,
         true},
        {"left collapses a selection to its start",
         "hello",
         {key(Key::Left, true), key(Key::Left, true), key(Key::Left)},
         "hello",
         3,
         3,
         TextInputResult::Handled,
         false},
        {"ctrl+left moves by words",
         "hello brave world",
         {key(Key::Left, false, true), key(Key::Left, false, true)},
         "hello brave world",
         6,
         6,
         TextInputResult::Handled,
         false},
        {"ctrl+right from the start ends the first word",
         "hello brave",
         {key(Key::Home, false, true), key(Key::Right, false, true)},
         "hello brave",
         5,
         5,
         TextInputResult::Handled,
         false},
        {"ctrl+backspace deletes a word",
         "hello world",
         {key(Key::Backspace, false, true)},
         "hello ",
         6,
         6,
         TextInputResult::Changed,
         true},
        {"home and end stay on the line",
         "ab\ncd",
         {key(Key::Home), key(Key::Right), key(Key::End, true)},
         "ab\ncd",
         5,
         4,
         TextInputResult::Handled,
         false},
        {"up keeps the column",
         "abc\ndef",
         {key(Key::Left), key(Key::Up)},
         "abc\ndef",
         2,
         2,
         TextInputResult::Handled,
         false},
        {"vertical moves keep their column across a short line",
         "abcdefghij\nab\nabcdefghij",
         {key(Key::Up), key(Key::Up), key(Key::Left, false, true), key(Key::End), key(Key::Left),
          key(Key::Left), key(Key::Down), key(Key::Down)},
         "abcdefghij\nab\nabcdefghij",
         22,
         22,
         TextInputResult::Handled,
         false},
        {"up on the first line goes to the start",
         "abc",
         {key(Key::Up)},
         "abc",
         0,
         0,
         TextInputResult::Handled,
         false},
        {"up at the very start is left to the application",
         "",
         {key(Key::Up)},
         "",
         0,
         0,
         TextInputResult::Ignored,
         false},
        {"enter submits without changing the text",
         "send me",
         {key(Key::Enter)},
         "send me",
         7,
         7,
         TextInputResult::Submitted,
         false},
        {"shift+enter breaks the line",
         "a",
         {key(Key::Enter, true), Event::typed("b")},
         "a\nb",
         3,
         3,
         TextInputResult::Changed,
         true},
        {"undo takes back a word at a time",
         "",
         {Event::typed("h"), Event::typed("i"), Event::typed(" "), Event::typed("y"), Event::typed("o"),
          ctrl('z')},
         "hi ",
         3,
         3,
         TextInputResult::Changed,
         true},
        {"undo twice, redo once",
         "",
         {Event::typed("hi"), Event::typed(" "), Event::typed("yo"), ctrl('z'), ctrl('z'), ctrl('z', true)},
         "hi ",
         3,
         3,
         TextInputResult::Changed,
         true},
        {"copy then paste at the end",
         "hello",
         {ctrl('a'), ctrl('c'), key(Key::End, false, true), ctrl('v')},
         "hellohello",
         10,
         10,
         TextInputResult::Changed,
         true,
         "hello"},
        {"cut empties and fills the clipboard",
         "cut me",
         {ctrl('a'), ctrl('x')},
         "",
         0,
         0,
         TextInputResult::Changed,
         true,
         "cut me"},
        {"composition is shown, not committed",
         "a",
         {Event::composing("にほ", 2)},
         "a",
         1,
         1,
         TextInputResult::Handled,
         false},
        {"committing a composition inserts it",
         "a",
         {Event::composing("にほ", 2), Event::typed("日本")},
         "a日本",
         7,
         7,
         TextInputResult::Changed,
         true},
        {"keys are the input method's while composing",
         "ab",
         {Event::composing("x", 1), key(Key::Backspace)},
         "ab",
         2,
         2,
         TextInputResult::Handled,
         false},
        {"backspace at the start changes nothing",
         "",
         {key(Key::Backspace)},
         "",
         0,
         0,
         TextInputResult::Handled,
         false},
        {"plain letters wait for their text event",
         "",
         {Event::chord('q', {})},
         "",
         0,
         0,
         TextInputResult::Handled,
         false},
        {"unknown shortcuts go to the application",
         "",
         {ctrl('k')},
         "",
         0,
         0,
         TextInputResult::Ignored,
         false},
    };
    // Each case gets its own field and clipboard, so undo history and dirty state never carry over
    // between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextInput input;
        input.set_focused(true);
        // set_text is not an edit, so anything dirty or undoable afterwards comes only from the
        // steps.
        input.set_text(c.initial);
        input.move_cursor_to_end();
        MemoryClipboard clipboard;
        TextInputResult last = TextInputResult::Ignored;
        // Only the result of the final event is compared; earlier results are overwritten.
        for (const Event& e : c.steps) last = input.handle_event(e, clipboard);
        EXPECT_EQ(input.text(), c.text);
        EXPECT_EQ(input.cursor(), c.cursor);
        EXPECT_EQ(input.anchor(), c.anchor);
        EXPECT_EQ(last, c.last);
        // A dirty value must equal the final text, and a second take_dirty must be empty.
        std::optional<std::string> dirty = input.take_dirty();
        EXPECT_EQ(dirty.has_value(), c.dirty);
        if (dirty) {
            EXPECT_EQ(*dirty, c.text);
        }
        EXPECT_FALSE(input.take_dirty());  // once only
        EXPECT_EQ(clipboard.text(), c.clipboard);
    }
}

// A field that was never focused returns Ignored for typed text and for keys, and its text stays
// empty.
TEST(TextInput, UnfocusedFieldIgnoresKeysAndText) {
    TextInput input;
    MemoryClipboard clipboard;
    EXPECT_EQ(input.handle_event(Event::typed("x"), clipboard), TextInputResult::Ignored);
    EXPECT_EQ(input.handle_event(key(Key::Backspace), clipboard), TextInputResult::Ignored);
    EXPECT_EQ(input.text(), "");
}

// Loading a draft must not look like a user edit. The caret at 5 is clamped to 3 when the text
// shrinks to three bytes. An invalid byte is replaced in the stored text rather than kept as is.
TEST(TextInput, OutsideTextIsNotAnEdit) {
    TextInput input;
    input.set_text("draft from the document");
    EXPECT_FALSE(input.take_dirty());
    EXPECT_FALSE(input.can_undo());
    input.set_cursor(5);
    input.set_text("dra");  // shorter: the caret is clamped, not left dangling
    EXPECT_EQ(input.cursor(), 3u);
    input.set_text(std::string("bad \xff byte"));
    EXPECT_EQ(input.text(), "bad \xEF\xBF\xBD byte");
}

// With multiline off, each pasted line break becomes a space, and "\r\n" counts as one break,
// giving "one two ". Shift+Enter then submits instead of inserting a line break.
TEST(TextInput, SingleLineFieldsFlattenPastedLines) {
    TextInput input(13);
    input.set_multiline(false);
    input.set_focused(true);
    MemoryClipboard clipboard;
    clipboard.set_text("one\ntwo\r\n");
    EXPECT_EQ(input.handle_event(ctrl('v'), clipboard), TextInputResult::Changed);
    EXPECT_EQ(input.text(), "one two ");
    EXPECT_EQ(input.handle_event(key(Key::Enter, true), clipboard), TextInputResult::Submitted);
}

// Assistive actions use byte offsets. Selecting 1..3 of "hello" and replacing it with "ipp" gives
// "h" + "ipp" + "lo". A range ending at 99 is past the text, so the action returns false. Unlike
// set_text, SetText is a user edit: it marks the field dirty and can be undone.
TEST(TextInput, SemanticActionsEditAndSelect) {
    TextInput input;
    input.set_text("hello");
    EXPECT_TRUE(input.perform_action({"f", SemanticActionKind::SetSelection, "", 1, 3}));
    EXPECT_EQ(input.selection(), (TextSelection{1, 3}));
    EXPECT_TRUE(input.perform_action({"f", SemanticActionKind::ReplaceSelection, "ipp", 0, 0}));
    EXPECT_EQ(input.text(), "hipplo");
    EXPECT_FALSE(input.perform_action({"f", SemanticActionKind::SetSelection, "", 0, 99}));
    EXPECT_TRUE(input.perform_action({"f", SemanticActionKind::SetText, "", 0, 0}));
    EXPECT_EQ(input.text(), "");
    EXPECT_EQ(input.take_dirty(), std::optional<std::string>(""));
    input.undo();
    EXPECT_EQ(input.text(), "hipplo");

    // The access node reports the current text and the ordered selection.
    input.select(1, 3);
    AccessNode node = input.access_node("chat.composer", "Message");
    EXPECT_EQ(node.role, AccessRole::TextField);
    EXPECT_EQ(node.text, std::optional<std::string>("hipplo"));
    EXPECT_EQ(node.selection, (TextSelection{1, 3}));
}

// Selecting bytes 7..10 covers "tea". The cup is inserted in its place, the caret ends after it,
// and the field is dirty.
TEST(TextInput, InsertAtCursorReplacesTheSelection) {
    TextInput input;
    input.set_text("I like tea");
    input.select(7, 10);
    input.insert_at_cursor("☕");
    EXPECT_EQ(input.text(), "I like ☕");
    EXPECT_EQ(input.cursor(), input.text().size());
    EXPECT_TRUE(input.take_dirty());
}

// A 90-pixel width forces the sentence to wrap onto several visual lines. Clicks, drags and
// Up/Down depend on the lines shaped by this layout() call.
TEST(TextInput, ShapedLinesDriveMouseAndVerticalMoves) {
    TextRenderer renderer;
    TextInput input;
    input.set_focused(true);
    input.set_text("alpha beta gamma delta epsilon zeta eta theta");
    Rect bounds{10, 20, 90, 200};
    input.layout(renderer, bounds);
    MemoryClipboard clipboard;
    // Points are placed in line-height units. A y of 1.5 lines falls in the middle of the second
    // visual line.
    double line = renderer.line_height(15);

    // A click at the start of the second visual line puts the caret there.
    input.handle_event(Event::pointer(EventKind::PointerDown, {bounds.x + 1, bounds.y + line * 1.5}),
                       clipboard);
    input.handle_event(Event::pointer(EventKind::PointerUp, {bounds.x + 1, bounds.y + line * 1.5}),
                       clipboard);
    // The wrap happens after a space, so the first offset of the second line follows a space.
    size_t second_line = input.cursor();
    EXPECT_GT(second_line, 0u);
    EXPECT_EQ(input.text()[second_line - 1], ' ');  // wrapped at a space

    // Down then Up returns to the same place; End stops before the wrap space.
    input.handle_event(key(Key::Down), clipboard);
    EXPECT_GT(input.cursor(), second_line);
    input.handle_event(key(Key::Up), clipboard);
    EXPECT_EQ(input.cursor(), second_line);
    input.handle_event(key(Key::End), clipboard);
    EXPECT_EQ(input.text()[input.cursor()], ' ');

    // Dragging selects; a double click selects a word.
    input.handle_event(Event::pointer(EventKind::PointerDown, {bounds.x + 1, bounds.y + 2}), clipboard);
    input.handle_event(Event::pointer(EventKind::PointerMove, {bounds.x + 200, bounds.y + 2}), clipboard);
    input.handle_event(Event::pointer(EventKind::PointerUp, {bounds.x + 200, bounds.y + 2}), clipboard);
    EXPECT_EQ(input.selection().start, 0u);
    EXPECT_GE(input.selection().end, 5u);
    // A click count of 2 is a double click, and it selects the word under the point, "alpha" at
    // bytes 0..5.
    input.handle_event(
        Event::pointer(EventKind::PointerDown, {bounds.x + 3, bounds.y + 2}, MouseButton::Primary, 2),
        clipboard);
    EXPECT_EQ(input.selection(), (TextSelection{0, 5}));

    // A click outside is not the field's.
    EXPECT_EQ(input.handle_event(Event::pointer(EventKind::PointerDown, {0, 0}), clipboard),
              TextInputResult::Ignored);
    EXPECT_TRUE(input.caret_rect().has_value());
    EXPECT_GT(input.content_height(renderer, 90), 2 * line);
}

}  // namespace
}  // namespace kivo_ui

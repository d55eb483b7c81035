#pragma once

// FrameLayout: where everything of one frame lies, computed by the layout
// pass (ChatApp::layout) before drawing, from the state, the window, the
// theme and text measurement. The views paint what it places and never
// measure to decide geometry themselves.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/app/sidebar_layout.h"
#include "apps/chat/src/app/window_layout.h"
#include "apps/chat/src/render_call/call_layout.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_store.h"

namespace chat::app {

// The search palette's geometry.
struct PaletteLayout {
    kivo_ui::Rect panel;
    kivo_ui::Rect field_box;
    kivo_ui::Rect field;  // the query field's text box
    kivo_ui::Rect list;
    double row_height = 52;
    bool operator==(const PaletteLayout&) const = default;
};

// A composer box and its controls.
struct ComposerGeometry {
    kivo_ui::Rect box;
    kivo_ui::Rect plus;  // the main composer's "+" (empty in the thread's)
    kivo_ui::Rect send;
    kivo_ui::Rect emoji;
    kivo_ui::Rect field_region;  // the column between the buttons, the field's hit region
    kivo_ui::Rect field;         // the box the text field is laid out in
    bool operator==(const ComposerGeometry&) const = default;
};

// The inline editor in place of a message body.
struct EditorGeometry {
    kivo_ui::Rect box;
    kivo_ui::Rect field_region;
    kivo_ui::Rect field;  // the box the text field is laid out in
    kivo_ui::Rect save;
    kivo_ui::Rect cancel;
    kivo_ui::Point hint;  // where "Enter to save · Esc to cancel" starts
    bool operator==(const EditorGeometry&) const = default;
};

struct TextFields;

struct FrameLayout {
    double scale = 1;
    kivo_ui::Rect window;
    Breakpoints bp;
    ColumnLayout cols;

    // --- The sidebar, when it is drawn
    SidebarLayout sidebar;

    // --- The main column
    kivo_ui::Rect header;       // the conversation header
    kivo_ui::Rect list;         // the message list, below the header
    ComposerGeometry composer;  // the main composer (its box also holds the read-only banner)
    // Rows of the message list, one per shown message, and the y of the
    // content's top for this frame's scroll position.
    std::vector<RowLayout> rows;
    double list_origin = 0;
    // The rows that show some part inside the list: the index of the first
    // and each one's rectangle, clipped to the list.
    std::size_t first_visible = 0;
    std::vector<kivo_ui::Rect> visible_rows;
    double text_x = 0;      // the rows' text column
    double text_width = 0;  // its width

    // The inline editor, when a shown message is being edited.
    std::optional<EditorGeometry> editor;

    // --- The right panel's thread composer, when a thread is shown.
    ComposerGeometry thread_composer;

    PaletteLayout palette;

    // The call's stage or floating card.
    render_call::CallLayout call;

    // The widgets the views paint, as laid out for this frame, and the
    // image store the attachment views ask for pictures.
    const TextFields* fields = nullptr;
    kivo_ui::ImageStore* images = nullptr;
};

// Caches the layout pass keeps between frames, by the inputs that decide
// them: body heights per message, and the whole row list.
struct LayoutCache {
    struct BodyHeight {
        std::string text;
        double width = 0;
        float scale = 1;
        bool rich = false;
        double height = 0;
    };
    std::unordered_map<std::string, BodyHeight> body_heights;
    // What the rows were last built for; equal inputs give equal rows.
    struct RowsInputs {
        std::uint64_t generation = 0;
        double width = 0;
        float scale = 0;
        std::optional<std::string> editing;
        std::string edit_text;
        std::set<std::string, std::less<>> expanded_work;
        // The theme's fixed heights of a header, a reaction chip and the
        // "edited" line.
        double header = 0;
        double chip = 0;
        double edited = 0;
        bool operator==(const RowsInputs&) const = default;
    };
    std::optional<RowsInputs> rows_built_for;
    std::vector<RowLayout> rows;
    // What the refreshes changed among the shown messages between
    // generations `since` and `to`: every row when `all`, else the rows of
    // `messages` and any row past the old count. The rows built for `since`
    // are patched with it when the state is at `to`; any other gap rebuilds
    // them all.
    struct RowsChanged {
        std::uint64_t since = 0;
        std::uint64_t to = 0;
        bool all = true;
        std::set<std::string, std::less<>> messages;
    };
    RowsChanged rows_changed;
};

}  // namespace chat::app

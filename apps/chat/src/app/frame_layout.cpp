// The layout pass: where everything of the next frame lies. It runs after
// the update and before the draw, measures text, lays out the text fields
// and settles the list's scroll position (the one piece of state that needs
// measured content to be decided).
#include "apps/chat/src/app/frame_layout.h"

#include <algorithm>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/composer.h"
#include "apps/chat/src/app/composer_view.h"
#include "apps/chat/src/app/right_panel.h"
#include "apps/chat/src/app/row_layout.h"
#include "apps/chat/src/app/search_palette.h"

namespace chat::app {

namespace {

using kivo_ui::Rect;

// The list's rows, their content height and where the content starts for
// the settled scroll position.
void lay_out_list(FrameLayout& out, LayoutCache& cache, ChatState& state, kivo_ui::TextRenderer& text,
                  const kivo_ui::Theme& theme, const TextFields& fields) {
    double s = out.scale;
    const Rect& list = out.list;
    out.text_x = list.left() + 70 * s;
    out.text_width = std::max(list.width - 88 * s, 80 * s);
    out.first_visible = 0;
    out.visible_rows.clear();
    if (state.shown.empty()) {
        cache.rows.clear();
        out.rows.clear();
        out.list_origin =
            place_list(state.scroll, list.top(), list.bottom(), list_top_padding * s, std::nullopt);
        return;
    }
    out.rows = build_rows(cache, state, text, theme, out.text_width, fields.editor);
    double content = list_top_padding * s;
    std::optional<double> jump_centre;
    for (size_t i = 0; i < out.rows.size(); ++i) {
        if (state.jump_target && state.messages[state.shown[i]].id == *state.jump_target)
            jump_centre = content + out.rows[i].height() / 2;
        content += out.rows[i].height();
    }
    out.list_origin = place_list(state.scroll, list.top(), list.bottom(), content, jump_centre);

    // The rows in view, found once here for whatever needs only them.
    double y = out.list_origin + list_top_padding * s;
    for (size_t i = 0; i < out.rows.size() && y <= list.bottom(); ++i) {
        double h = out.rows[i].height();
        if (y + h >= list.top()) {
            if (out.visible_rows.empty()) out.first_visible = i;
            Rect row = Rect::from_ltrb(list.left(), std::max(y, list.top()), list.right(),
                                       std::min(y + h, list.bottom()));
            out.visible_rows.push_back(row);
        }
        y += h;
    }
}

// The inline editor's place: the body of the row being edited.
std::optional<EditorGeometry> editor_place(const FrameLayout& out) {
    double y = out.list_origin + list_top_padding * out.scale;
    for (const RowLayout& row : out.rows) {
        if (row.editing) {
            double body_top = y + (row.first_in_group ? 14 * out.scale + row.header_height : 3 * out.scale);
            return editor_geometry({out.text_x, body_top, out.text_width, row.body_height}, out.scale);
        }
        y += row.height();
    }
    return std::nullopt;
}

}  // namespace

kivo::Status ChatApp::layout(kivo_ui::LayoutContext& ctx) {
    m_thread.check();
    if (!ctx.theme || !ctx.text) return kivo::fail("layout needs a theme and a text renderer");
    const kivo_ui::Theme& theme = *ctx.theme;
    kivo_ui::TextRenderer& text = *ctx.text;
    ChatState& state = m_state;
    TextFields& fields = m_services.fields;
    FrameLayout& out = m_layout;
    double s = theme.interface_scale;

    out.scale = s;
    out.window = ctx.window;
    out.bp = {state.narrow, state.compact};
    out.cols = layout_columns(ctx.window, s, out.bp, state.sidebar_slide, state.right_slide,
                              state.open_thread.has_value());
    out.fields = &m_services.fields;
    out.images = m_services.images.get();
    const Rect& main = out.cols.main;

    // The main composer at the column's bottom, the header at its top and
    // the list between them.
    double composer_h = composer_height(text, s, fields.main, main.width - 48 * s);
    Rect composer = Rect::from_ltrb(main.left() + 14 * s, main.bottom() - 12 * s - composer_h,
                                    main.right() - 14 * s, main.bottom() - 12 * s);
    out.composer = composer_geometry(theme, text, fields.main, composer, ComposerKind::Main);
    out.header = {main.left(), main.top(), main.width, 60 * s};
    double list_bottom = composer.top() - 6 * s;
    out.list = Rect::from_ltrb(main.left(), main.top() + 60 * s, main.right(),
                               std::max(main.top() + 60 * s, list_bottom));
    lay_out_list(out, m_cache, state, text, theme, fields);
    out.editor = editor_place(out);

    // The thread's reply composer at the right panel's bottom.
    Rect box_area = out.cols.right_panel.inset(12 * s, 0);
    double box_h = composer_height(text, s, fields.thread, box_area.width - 48 * s);
    Rect thread_box = Rect::from_ltrb(box_area.left(), out.cols.right_panel.bottom() - 12 * s - box_h,
                                      box_area.right(), out.cols.right_panel.bottom() - 12 * s);
    out.thread_composer = composer_geometry(theme, text, fields.thread, thread_box, ComposerKind::Thread);

    // The text fields, laid out where they are drawn. Keys reach the active
    // composer, so it shows the caret.
    bool editing = state.editing_message.has_value();
    ComposerKind active = active_composer(state);
    fields.main.set_focused(active == ComposerKind::Main && !editing);
    fields.main.layout(text, out.composer.field);
    fields.thread.set_focused(active == ComposerKind::Thread && !editing);
    fields.thread.layout(text, out.thread_composer.field);
    if (out.editor) {
        fields.editor.set_placeholder("Edit message…");
        fields.editor.set_focused(true);
        fields.editor.layout(text, out.editor->field);
    }

    // The sidebar, and the rename field in it (focused: keys reach it while
    // a rename is in progress).
    out.sidebar =
        out.cols.sidebar_shown ? layout_sidebar(state, text, theme, out.cols.sidebar) : SidebarLayout{};
    if (out.sidebar.rename) {
        fields.rename.set_focused(true);
        fields.rename.layout(text, out.sidebar.rename->field);
    }

    // The search palette, and its list kept within bounds.
    out.palette = layout_palette(text, ctx.window, s);
    if (state.palette.open) {
        fields.query.set_focused(true);
        fields.query.layout(text, out.palette.field);
        state.palette.scroll = clamp_palette_scroll(state.palette, out.palette);
    }

    if (m_services.menu.is_open()) m_services.menu.layout(text, theme);
    lay_out_call(ctx);
    return {};
}

}  // namespace chat::app

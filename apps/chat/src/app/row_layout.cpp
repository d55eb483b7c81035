#include "apps/chat/src/app/row_layout.h"

#include <algorithm>

#include "apps/chat/src/attachments/block_layout.h"

namespace chat::app {

namespace {

double body_height(ChatApp& app, kivo_ui::Frame& frame, const MessageInfo& m, double width) {
    if (m.text.empty()) return 0;
    bool rich = !m.mentions.empty();
    ChatApp::BodyHeight& cached = app.body_heights()[m.id];
    float scale = frame.theme->interface_scale;
    if (cached.height > 0 && cached.width == width && cached.scale == scale && cached.rich == rich &&
        cached.text == m.text)
        return cached.height;
    // Mention spans change colours, not metrics, so one plain measure serves
    // both forms.
    double h = frame.text->measure(m.text, 15, width).height;
    cached = {m.text, width, scale, rich, h};
    return h;
}

}  // namespace

void build_rows(ChatApp& app, kivo_ui::Frame& frame, double text_width) {
    // Steady frames (nothing new in the channel, same width) keep the rows.
    ChatApp::RowsInputs inputs{app.generation(), text_width, frame.theme->interface_scale,
                               app.editing_message};
    if (app.rows_built_for() == inputs && app.rows().size() == app.shown_messages().size()) return;
    app.rows_built_for() = inputs;
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Metrics& mt = theme.metrics;
    double s = theme.interface_scale;
    // Heights that depend only on the theme, measured once per frame.
    double header = frame.text->line_height(14.5, 2) + mt.pad_v;
    double chip = std::max(frame.text->line_height(12.5) + 2 * mt.pad_v, 26 * s);
    double edited = std::max(frame.text->line_height(11.5) + mt.pad_v, 18 * s);

    const auto& shown = app.shown_messages();
    std::vector<bool> starts = group_starts(shown);
    std::vector<RowLayout>& rows = app.rows_mut();
    rows.resize(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        const MessageInfo& m = *shown[i];
        RowLayout& row = rows[i];
        if (row.message_id != m.id) row.message_id = m.id;
        row.first_in_group = starts[i];
        row.editing = app.editing_message == m.id;
        row.header_height = row.first_in_group ? header : 0;
        if (row.editing)
            row.body_height = std::max(body_height(app, frame, m, text_width), 19 * s);
        else
            row.body_height = body_height(app, frame, m, text_width);
        row.attachment_height =
            m.attachment ? attachments::reserved_height(*m.attachment, text_width / s, s) : 0;
        row.reactions_height = m.reactions.empty() ? 0 : chip + 6 * s;
        row.edited_height = m.edited && !row.editing ? edited : 0;
        row.reply_height = app.replies_of(m.id) ? 46 * s : 0;
        row.edit_extra = row.editing ? 30 * s : 0;
    }
}

}  // namespace chat::app

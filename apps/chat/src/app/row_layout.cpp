/*
 * Works out the per-message row heights of the message list and keeps them in LayoutCache between
 * frames. When none of its inputs changed, build_rows returns the cached rows. When only refreshes
 * recorded by note_rows_changed came between builds, it patches the rows; otherwise it measures
 * every row again. Each refresh must call note_rows_changed as the state's generation advances, or
 * the next build falls back to a full rebuild. Body text heights are cached per message id by
 * body_height, separately from the rows.
 */
#include "apps/chat/src/app/row_layout.h"

#include <algorithm>

#include "apps/chat/src/app/agent_work_view.h"
#include "apps/chat/src/app/composer_view.h"
#include "apps/chat/src/attachments/block_layout.h"

namespace chat::app {

namespace {

// Empty text is 0 without touching the cache. operator[] creates an entry on first sight, and a
// stored height of 0 always counts as a miss. The cached value is reused only when the text,
// width, scale and rich flag all match.
double body_height(LayoutCache& cache, kivo_ui::TextRenderer& text, float scale, const MessageInfo& m,
                   double width) {
    if (m.text.empty()) return 0;
    bool rich = !m.mentions.empty();
    LayoutCache::BodyHeight& cached = cache.body_heights[m.id];
    if (cached.height > 0 && cached.width == width && cached.scale == scale && cached.rich == rich &&
        cached.text == m.text)
        return cached.height;
    // Mention spans change colours, not metrics, so one plain measure serves
    // both forms.
    double h = text.measure(m.text, 15, width).height;
    cached = {m.text, width, scale, rich, h};
    return h;
}

}  // namespace

// If the recorded range does not end at `before`, a refresh went unrecorded, so the whole list is
// marked changed; a change marked all does the same. For example, with to=7: before=7 merges the
// ids and sets to=8, while before=9 marks all. Once all is set, later ids are not merged, until
// build_rows resets the record.
void note_rows_changed(LayoutCache::RowsChanged& changed, std::uint64_t before, ShownChange change) {
    if (changed.to != before || change.all) {
        changed.all = true;
        changed.messages.clear();
    } else if (!changed.all) {
        changed.messages.merge(change.messages);
    }
    changed.to = before + 1;
}

const std::vector<RowLayout>& build_rows(LayoutCache& cache, const ChatState& state,
                                         kivo_ui::TextRenderer& text, const kivo_ui::Theme& theme,
                                         double text_width, const kivo_ui::TextInput& editor) {
    const kivo_ui::Metrics& mt = theme.metrics;
    float scale = theme.interface_scale;
    double s = scale;
    // Heights that depend only on the theme, measured once per frame.
    double header = text.line_height(14.5, 2) + mt.pad_v;
    double chip = std::max(text.line_height(12.5) + 2 * mt.pad_v, 26 * s);
    double edited = std::max(text.line_height(11.5) + mt.pad_v, 18 * s);
    // Steady frames (nothing new in the channel, same width, the same edit)
    // keep the rows.
    LayoutCache::RowsInputs inputs{state.generation,
                                   text_width,
                                   theme.interface_scale,
                                   state.editing_message,
                                   state.editing_message ? editor.text() : std::string(),
                                   state.expanded_work,
                                   header,
                                   chip,
                                   edited};
    std::vector<RowLayout>& rows = cache.rows;
    // The fast path also needs one row per shown message, so a list whose length changed without a
    // new generation is rebuilt.
    if (cache.rows_built_for == inputs && rows.size() == state.shown.size()) return rows;
    // After refreshes that said what they changed, and nothing else, the
    // rows of the other messages are still right.
    LayoutCache::RowsChanged& changed = cache.rows_changed;
    bool patch = false;
    // Patching needs three things: nothing marked all, a recorded range from the generation the
    // rows were built for to the current one, and every input other than generation unchanged.
    if (cache.rows_built_for && !changed.all && changed.since == cache.rows_built_for->generation &&
        changed.to == state.generation) {
        LayoutCache::RowsInputs before = *cache.rows_built_for;
        before.generation = inputs.generation;
        patch = before == inputs;
    }
    // Only the first `kept` rows may be reused; 0 means every row is measured again.
    std::size_t const kept = patch ? rows.size() : 0;
    // The stale ids are taken before the record is reset to an empty range starting at the current
    // generation.
    std::set<std::string, std::less<>> stale = std::move(changed.messages);
    changed = {state.generation, state.generation, false, {}};
    cache.rows_built_for = inputs;

    std::vector<const MessageInfo*> shown = state.shown_messages();
    std::vector<bool> starts = group_starts(shown);
    rows.resize(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        const MessageInfo& m = *shown[i];
        RowLayout& row = rows[i];
        row.first_in_group = starts[i];
        row.header_height = row.first_in_group ? header : 0;
        // Grouping is redone for every row, because a change elsewhere can move group starts. The
        // other heights are reused only for the same message at the same index that is not stale.
        if (i < kept && row.message_id == m.id && !stale.contains(m.id)) continue;
        if (row.message_id != m.id) row.message_id = m.id;
        row.editing = state.editing_message == m.id;
        row.scale = s;
        if (row.editing)
            row.body_height = std::max(editor.content_height(text, editor_text_width(text_width, s)), 19 * s);
        else
            row.body_height = body_height(cache, text, scale, m, text_width);
        row.attachment_height =
            m.attachment ? attachments::reserved_height(*m.attachment, text_width / s, s) : 0;
        row.work_height =
            m.work ? agent_work_height(text, *m.work, state.expanded_work.contains(m.id), text_width, s) : 0;
        row.reactions_height = m.reactions.empty() ? 0 : chip + 6 * s;
        row.edited_height = m.edited && !row.editing ? edited : 0;
        row.reply_height = state.has_replies(m.id) ? 46 * s : 0;
        row.edit_extra = row.editing ? 30 * s : 0;
    }
    return rows;
}

}  // namespace chat::app

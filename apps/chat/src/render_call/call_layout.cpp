/*
 * Computes a call's geometry for one frame from the scene, the window state, the interface scale
 * and text measurements. lay_out_call builds the stage when the call is expanded and the floating
 * card otherwise. The stage path measures the header, flows the control bar, fits the tile area
 * between them, then splits that area into a grid or a featured stage with a strip. Every length
 * is multiplied by the scale.
 */
#include "apps/chat/src/render_call/call_layout.h"

#include <algorithm>
#include <cmath>

namespace chat::render_call {

using kivo_ui::Rect;

// At scale 1 a 1000-wide content gives 50, held to 40, and a 200-wide one gives 10, raised to 16.
double stage_padding(double content_width, double scale) {
    return std::clamp(content_width * 0.05, 16 * scale, 40 * scale);
}

std::size_t grid_columns(double w, double h, std::size_t count, double scale) {
    std::size_t n = std::max<std::size_t>(count, 1);
    if (w <= 1 || h <= 1) return 0;
    // The gap is 5% of the shorter side, within 6 to 16 at scale 1. grid_layout repeats this
    // formula and the tile sizes, so the two must change together.
    double g = std::clamp(std::min(w, h) * 0.05, 6 * scale, 16 * scale);
    std::size_t best = 0;
    double best_score = 0;
    for (std::size_t c = 1; c <= n; ++c) {
        std::size_t r = (n + c - 1) / c;
        double tw = (w - g * double(c - 1)) / double(c);
        double th = (h - g * double(r - 1)) / double(r);
        if (tw <= 0 || th <= 0) continue;
        double a = tw / th;
        double f = a > 2.4 ? 2.4 / a : a < 0.85 ? a / 0.85 : 1.0;
        // At 1000 by 600 with 2 tiles and gap 16, one column gives tiles of 1000 by 292, factor
        // 0.70, score 467 × 0.70 ≈ 327. Two columns give 492 by 600, factor 0.96, score ≈ 475, so
        // 2 wins.
        double score = std::min(tw, th * 1.6) * f;
        // The strict comparison keeps the fewest columns on a tie, and if no count gives tiles a
        // size the result stays 0.
        if (best == 0 || score > best_score) {
            best = c;
            best_score = score;
        }
    }
    return best;
}

std::vector<Rect> grid_layout(const Rect& area, std::size_t count, double scale) {
    double w = area.width;
    double h = area.height;
    std::size_t n = std::max<std::size_t>(count, 1);
    std::size_t c = grid_columns(w, h, count, scale);
    if (c == 0) return {};
    double g = std::clamp(std::min(w, h) * 0.05, 6 * scale, 16 * scale);
    std::size_t r = (n + c - 1) / c;
    double tw = (w - g * double(c - 1)) / double(c);
    double th = (h - g * double(r - 1)) / double(r);
    std::vector<Rect> out;
    out.reserve(n);
    for (std::size_t i = 0; i < r; ++i) {
        // Full rows span the whole width, so centring only moves a short last row. For example, 5
        // tiles at 1000 by 600 take 3 columns, and the second row's two tiles start at about 169.
        std::size_t k = std::min(c, n - i * c);
        double start = area.left() + (w - (double(k) * tw + double(k - 1) * g)) / 2;
        for (std::size_t j = 0; j < k; ++j)
            out.push_back({start + double(j) * (tw + g), area.top() + double(i) * (th + g), tw, th});
    }
    return out;
}

Featured featured_layout(const Rect& area, std::size_t count, double scale) {
    double x0 = area.left(), y0 = area.top(), x1 = area.right(), y1 = area.bottom();
    double H = area.height;
    // The strip height is 24% of the area, within 88 to 190 at scale 1, but at most 40% of it; a
    // 700-high area gives 168.
    double s = std::min(std::clamp(H * 0.24, 88 * scale, 190 * scale), H * 0.4);
    double gap = 14 * scale;
    Featured out;
    out.stage = Rect::from_ltrb(x0, y0, x1, std::max(y1 - s - gap, y0 + 1));
    Rect strip = Rect::from_ltrb(x0, out.stage.bottom() + gap, x1, y1);
    std::size_t n = std::max<std::size_t>(count, 1);
    if (strip.width < 1 || strip.height < 1) return out;
    double g = 12 * scale;
    // Tiles share the width equally, from 1 up to 1.5 strip heights. At 1000 by 700, three tiles'
    // share of 325 is cut to 252, and the 780-wide row starts at 110.
    double tw =
        std::clamp((strip.width - g * double(n - 1)) / double(n), 1.0, std::max(1.0, strip.height * 1.5));
    double row = double(n) * tw + double(n - 1) * g;
    double start = strip.left() + (strip.width - row) / 2;
    for (std::size_t i = 0; i < n; ++i)
        out.strip.push_back({start + double(i) * (tw + g), strip.top(), tw, strip.height});
    return out;
}

std::string roster_line_text(bool roster_expanded, std::size_t tiles, std::size_t roster_participants) {
    std::string out = roster_expanded && tiles <= 12 ? "▾" : "▸";
    out += " " + std::to_string(tiles) + " in call · ";
    // The wording follows the roster's size, not the tile count: 4 or more participants read "host
    // relay".
    out += roster_participants < 4 ? "peer-to-peer" : "host relay";
    return out;
}

std::string stage_count_line(const CallScene& scene) {
    std::string out = std::to_string(scene.tiles.size()) + " in the call";
    if (scene.presenter) {
        out += " · ";
        // Index 0 is read as the local user; any other presenter index must lie within
        // scene.tiles.
        out += *scene.presenter == 0 ? std::string("You are") : scene.tiles[*scene.presenter].name + " is";
        out += " sharing a screen";
    }
    return out;
}

double card_footer(double t, double scale) {
    return (116 + 40 * std::clamp(t, 0.0, 1.0)) * scale;
}

kivo_ui::Insets card_chrome(double t, double scale) {
    return {12 * scale, 40 * scale, 12 * scale, card_footer(t, scale)};
}

Rect card_rect(const Rect& video, double t, double scale) {
    kivo_ui::Insets c = card_chrome(t, scale);
    return Rect::from_ltrb(video.left() - c.left, video.top() - c.top, video.right() + c.right,
                           video.bottom() + c.bottom);
}

Rect surface_rect(const Rect& card, double scale) {
    return card.inset(-8 * scale);
}

kivo_ui::Size attached_video_size(const Rect& content) {
    // Measured from an anchor inside the content, as the dock measures
    // positions, so sizes and positions round alike.
    double ax = content.left() + content.width * 0.505;
    double ay = content.top() + content.height * 0.30;
    return {(0.25 * content.width + ax) - ax, (0.23 * content.height + ay) - ay};
}

std::vector<CallButton> card_buttons(const CallScene& scene, const Rect& card, double scale) {
    // Mute and Deafen need write permission and show pressed while active. Expand and Leave are
    // always enabled, and only Leave is destructive.
    std::vector<CallButton> all = {
        {{}, CallHit::Mute, scene.muted ? "🔇 Unmute" : "🎤 Mute", scene.muted, scene.may_write, false},
        {{},
         CallHit::Deafen,
         scene.deafened ? "🔕 Undeafen" : "🎧 Deafen",
         scene.deafened,
         scene.may_write,
         false},
        {{}, CallHit::Expand, "⤢ Expand", false, true, false},
        {{}, CallHit::Leave, "✕ Leave", false, true, true},
    };
    // Cutting to two keeps Mute and Deafen; a width of exactly 300 at scale 1 still shows all
    // four.
    if (card.width < 300 * scale) all.resize(2);
    double gap = 6 * scale;
    double count = double(all.size());
    // Buttons share what is left after 12 on each side and the gaps, at least 24 each; a 400-wide
    // card gives (400 − 24 − 18) / 4 = 89.5.
    double w = std::max((card.width - 24 * scale - (count - 1) * gap) / count, 24 * scale);
    double y = card.bottom() - 34 * scale;
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i].rect = {card.left() + 12 * scale + double(i) * (w + gap), y, w, 28 * scale};
    return all;
}

namespace {

std::vector<CallButton> bar_items(const CallScene& scene) {
    // These labels come from the scene. Expand carries the collapse label because this bar appears
    // only on the expanded stage.
    const CallLabels& l = scene.labels;
    return {
        {{}, CallHit::Mute, scene.muted ? l.unmute : l.mute, scene.muted, scene.may_write, false},
        {{}, CallHit::Deafen, scene.deafened ? l.undeafen : l.deafen, scene.deafened, scene.may_write, false},
        {{}, CallHit::AudioOnly, l.audio_only, scene.audio_only, scene.may_write, false},
        // Stopping a share is never refused; starting one needs the write
        // permission.
        {{},
         CallHit::ShareScreen,
         l.share_screen,
         scene.sharing_screen,
         scene.may_write || scene.sharing_screen,
         false},
        {{}, CallHit::Expand, l.collapse, false, true, false},
        {{}, CallHit::Leave, l.leave, false, true, true},
    };
}

// Flows the bar's buttons into centred rows whose bottom lies 18 above the
// content's bottom; returns the bar's panel.
Rect flow_bar(std::vector<CallButton>& items, const Rect& content, const kivo_ui::Theme& theme,
              kivo_ui::TextRenderer& text) {
    double s = theme.interface_scale;
    double margin = 24 * s, pad = 10 * s, gap = theme.metrics.gap, h = 36 * s;
    double usable = std::max(content.width - 2 * margin, 120 * s);
    std::vector<double> widths;
    for (const CallButton& b : items)
        widths.push_back(std::max(text.measure(b.label, 13).width + 2 * 14 * s, 72 * s));
    std::vector<std::vector<std::size_t>> rows(1);
    double row_w = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        double add = (rows.back().empty() ? 0 : gap) + widths[i];
        // The first button of a row is always placed, even one wider than the usable width, so no
        // row is ever empty.
        if (!rows.back().empty() && row_w + add > usable) {
            rows.emplace_back();
            row_w = 0;
            add = widths[i];
        }
        rows.back().push_back(i);
        row_w += add;
    }
    double bar_h = double(rows.size()) * h + double(rows.size() - 1) * gap + 2 * pad;
    double bottom = content.bottom() - 18 * s;
    double top = bottom - bar_h;
    double widest = 0;
    double y = top + pad;
    for (const auto& row : rows) {
        double w = 0;
        for (std::size_t i : row) w += widths[i];
        w += gap * double(row.size() - 1);
        widest = std::max(widest, w);
        double x = content.left() + (content.width - w) / 2;
        for (std::size_t i : row) {
            items[i].rect = {x, y, widths[i], h};
            x += widths[i] + gap;
        }
        y += h + gap;
    }
    // The panel fits the widest row plus padding and is centred like the rows, so shorter rows sit
    // centred inside it.
    double bar_w = widest + 2 * pad;
    return {content.left() + (content.width - bar_w) / 2, top, bar_w, bar_h};
}

StageLayout lay_out_stage(const CallScene& scene, const Rect& content, const kivo_ui::Theme& theme,
                          kivo_ui::TextRenderer& text) {
    double s = theme.interface_scale;
    StageLayout out;
    out.content = content;
    double title_h = text.line_height(20, 2);
    double count_h = text.line_height(12);
    double top_space = 18 * s, between = 4 * s, below = 14 * s;
    out.title_centre = {content.left() + content.width / 2, content.top() + top_space + title_h / 2};
    out.count_centre = {out.title_centre.x, content.top() + top_space + title_h + between + count_h / 2};
    out.count_line = stage_count_line(scene);
    double header_h = top_space + title_h + between + count_h + below;

    out.buttons = bar_items(scene);
    // The bar is flowed first because the tile area ends 14 above its top.
    out.bar = flow_bar(out.buttons, content, theme, text);

    double p = stage_padding(content.width, s);
    double top = content.top() + header_h;
    // The area keeps at least 1 of height when header and bar meet, and an area that short gets no
    // grid tiles.
    double bottom = std::max(out.bar.top() - 14 * s, top + 1);
    out.area = Rect::from_ltrb(content.left() + p, top, content.right() - p, bottom);
    if (scene.presenter) {
        Featured f = featured_layout(out.area, scene.tiles.size(), s);
        out.featured = true;
        out.featured_rect = f.stage;
        out.tiles = std::move(f.strip);
        out.self_view = out.tiles.empty() ? out.featured_rect : out.tiles.front();
    } else {
        out.tiles = grid_layout(out.area, scene.tiles.size(), s);
        out.self_view = out.tiles.empty() ? out.area : out.tiles.front();
    }
    return out;
}

CardLayout lay_out_card(const CallScene& scene, const CallWindowState& window, const Rect& content,
                        double s) {
    CardLayout out;
    double t = std::clamp(window.roster_t, 0.0, 1.0);
    out.video = window.placement.rect(content);
    out.footer = card_footer(t, s);
    out.card = card_rect(out.video, t, s);
    out.surface = surface_rect(out.card, s);
    out.grip = {out.card.left(), out.card.top(), out.card.width, 36 * s};
    out.count_text = std::to_string(std::max<std::size_t>(scene.roster.size(), 1));
    out.roster_text = roster_line_text(scene.roster_expanded, scene.tiles.size(), scene.roster.size());
    out.roster_line = {out.card.left() + 10 * s, out.video.bottom() + 8 * s, out.card.width - 20 * s, 26 * s};
    out.buttons = card_buttons(scene, out.card, s);
    // Cells appear only when there is another tile to show and the roster is at least slightly
    // open.
    if (scene.tiles.size() >= 2 && t > 0.001) {
        double cell = 42 * s;
        std::size_t columns =
            std::max<std::size_t>(std::size_t(std::floor((out.card.width - 28 * s) / cell)), 1);
        double x0 = out.card.left() + 14 * s;
        double y0 = out.roster_line.bottom() + 2 * s;
        std::size_t k = 0;
        // Tile 0, the local user's, is skipped, and so are tiles without person info. k counts
        // only placed cells, so skips leave no holes, and roster_tiles maps each cell to its tile.
        for (std::size_t i = 1; i < scene.tiles.size(); ++i) {
            if (!scene.tiles[i].person) continue;
            double x = x0 + double(k % columns) * cell + cell / 2;
            double y = y0 + double(k / columns) * cell + cell / 2;
            out.roster_cells.push_back({x, y});
            out.roster_tiles.push_back(i);
            ++k;
        }
    }
    out.presentation = window.placement.presentation(content);
    return out;
}

}  // namespace

CallLayout lay_out_call(const CallScene& scene, const CallWindowState& window, const Rect& content,
                        const Rect& card_content, const kivo_ui::Theme& theme, kivo_ui::TextRenderer& text) {
    CallLayout out;
    out.content = content;
    out.card_content = card_content;
    if (!scene.in_call) return out;
    if (scene.expanded) {
        out.stage = lay_out_stage(scene, content, theme, text);
        return out;
    }
    out.card = lay_out_card(scene, window, card_content, theme.interface_scale);
    bool attached = !window.placement.is_detached();
    // The card is drawn in the window only at an interface scale of 1.25 or less. Even then, it
    // needs to be attached with surface_pinned off, or detached_shown must be off.
    out.card_in_window =
        theme.interface_scale <= 1.25 && ((!window.surface_pinned && attached) || !window.detached_shown);
    return out;
}

}  // namespace chat::render_call

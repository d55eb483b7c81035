/*
 * Chooses the single save-related banner and paints it centred near the top of the main area.
 * save_banner is a pure priority chain over the store status and an optional toast.
 * draw_save_banner calls it each frame and draws nothing when it returns none, so a banner
 * vanishes as soon as its condition clears.
 */
#include "apps/chat/src/app/save_banner.h"

#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/view_common.h"
#include "platform/persist/store.h"
#include "platform/ui/surface.h"

namespace chat::app {

// The order is: problem, undismissed repair notice (the only dismissible banner), slow save, then
// a toast. A toast is hidden once now reaches until, so now == until already hides it.
std::optional<Banner> save_banner(const SaveStatus& status, const std::optional<Toast>& toast, double now) {
    if (!status.problem.empty()) return Banner{status.problem, BannerTone::Problem, false};
    if (!status.notice.empty() && !status.notice_dismissed)
        return Banner{"The workspace was repaired at opening: " + status.notice, BannerTone::Notice, true};
    if (status.saving_slowly)
        return Banner{std::string(kivo_persist::saving_notice), BannerTone::Progress, false};
    if (toast && now < toast->until)
        return Banner{toast->text, toast->problem ? BannerTone::Problem : BannerTone::Progress, false};
    return std::nullopt;
}

void draw_save_banner(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const SaveStatus& status,
                      const std::optional<Toast>& toast, double now, const kivo_ui::Rect& main) {
    std::optional<Banner> banner = save_banner(status, toast, now);
    if (!banner) return;
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    double text_w = text_width(frame, banner->text, 13);
    double close_w = banner->dismissible ? 28 * s : 0;
    // The width is the text plus 16*s padding on each side, plus 28*s for the dismiss control,
    // capped at main's width less 24*s. For example, text 200 at s=1 with dismiss gives 260.
    double width = std::min(text_w + 32 * s + close_w, main.width - 24 * s);
    kivo_ui::Rect box{main.center().x - width / 2, main.top() + 68 * s, width, 32 * s};
    kivo_ui::surface::shadow(canvas, theme, box, 10 * s);
    kivo_ui::Color text = c.text;
    switch (banner->tone) {
        case BannerTone::Problem:
            canvas.fill_rounded(box, 10 * s, c.danger);
            text = c.on_danger;
            break;
        case BannerTone::Notice:
            canvas.fill_rounded(box, 10 * s, c.sidebar);
            canvas.stroke_rounded(box, 10 * s, 1 * s, c.warning);
            break;
        case BannerTone::Progress:
            canvas.fill_rounded(box, 10 * s, c.sidebar);
            break;
    }
    // Text longer than the capped box is clipped at its edge rather than ellipsised.
    canvas.push_clip(box);
    text_at(canvas, frame, banner->text, box.left() + 16 * s, box.center().y, 13, 0, text);
    canvas.pop_clip();
    // The banner keeps clicks from the rows below it.
    frame.add_region(canvas, box, target::with(target::control, "save-banner"));
    // The dismiss region is added after the banner's own region and covers its right 28*s.
    if (banner->dismissible) {
        kivo_ui::Rect close{box.right() - close_w, box.top(), close_w, box.height};
        text_at(canvas, frame, "✕", close.left() + 6 * s, close.center().y, 12, 0, c.text_muted);
        frame.add_region(canvas, close, std::string(target::dismiss_notice));
    }
}

}  // namespace chat::app

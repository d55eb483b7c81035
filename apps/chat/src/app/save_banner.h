#pragma once

// What the window tells the user about saving: that changes are not on disk
// (the disk is full, the file was replaced), that opening dropped the tail
// of a save a crash interrupted, and that a long save is under way. The
// persistence store decides each of these; the window only shows them, so
// that a problem never hides on stderr while the list looks saved.

#include <optional>
#include <string>

#include "platform/ui/canvas.h"
#include "platform/ui/frame.h"

namespace chat::app {

// The store's report as the last update read it.
struct SaveStatus {
    std::string problem;  // why changes are not on disk; "" when all are
    std::string notice;   // what opening repaired; "" when nothing
    bool notice_dismissed = false;
    bool saving_slowly = false;
    bool operator==(const SaveStatus&) const = default;
};

// A short report of something the user asked for outside the popups
// ("Saved report.pdf to /home/ada/Downloads", "Attachment import failed:
// …"), shown until `until` on the update clock.
struct Toast {
    std::string text;
    bool problem = false;
    double until = 0;
    bool operator==(const Toast&) const = default;
};
inline constexpr double toast_seconds = 5;

enum class BannerTone { Problem, Notice, Progress };

struct Banner {
    std::string text;
    BannerTone tone = BannerTone::Notice;
    bool dismissible = false;
    bool operator==(const Banner&) const = default;
};

// The one banner to show, most urgent first: unsaved changes, then the
// repair notice until the user dismisses it, then "Saving…", then a toast
// that has not expired at `now`.
std::optional<Banner> save_banner(const SaveStatus& status, const std::optional<Toast>& toast = std::nullopt,
                                  double now = 0);

// Paints the banner under the conversation header of `main`; a dismissible
// one registers its dismiss target.
void draw_save_banner(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const SaveStatus& status,
                      const std::optional<Toast>& toast, double now, const kivo_ui::Rect& main);

}  // namespace chat::app

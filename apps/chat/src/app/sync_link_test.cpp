// The window's sync: started only for a member's data directory, and its
// indicator drawn from the state beside the workspace name in both themes,
// leaving the window untouched when it does not sync.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/screenshot.h"

namespace chat::app {
namespace {

namespace fs = std::filesystem;

struct Drawn {
    kivo_ui::Canvas canvas{1, 1};
    kivo_ui::Rect sidebar;
};

Drawn draw(std::optional<std::string> sync_status, kivo_ui::ThemeChoice theme) {
    ChatApp app;
    app.state().sync_status = std::move(sync_status);
    kivo_ui::ShotRequest request;
    request.theme = theme;
    kivo_ui::ShotFrame frame = shot_frame_for(request);
    auto drawn = render_frame(app, frame, request);
    EXPECT_TRUE(drawn);
    Drawn out;
    if (drawn) out.canvas = std::move(drawn->canvas);
    out.sidebar = app.frame_layout().cols.sidebar;
    return out;
}

// The bounding box of the pixels where two images differ; empty when equal.
kivo_ui::Rect difference(const kivo_ui::Canvas& a, const kivo_ui::Canvas& b) {
    int x0 = a.width(), y0 = a.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0) return {};
    return {double(x0), double(y0), double(x1 - x0 + 1), double(y1 - y0 + 1)};
}

TEST(SyncIndicator, DrawnInTheSidebarInBothThemesAndOnlyWhenSyncing) {
    for (kivo_ui::ThemeChoice theme : {kivo_ui::ThemeChoice::Dark, kivo_ui::ThemeChoice::Light}) {
        Drawn plain = draw(std::nullopt, theme);
        Drawn again = draw(std::nullopt, theme);
        EXPECT_EQ(difference(plain.canvas, again.canvas).width, 0) << "a window without sync draws as before";
        Drawn offline = draw("offline", theme);
        Drawn peers = draw("2 peers", theme);
        kivo_ui::Rect changed = difference(plain.canvas, offline.canvas);
        EXPECT_GT(changed.width, 0);
        // The indicator sits under the workspace name; the list below it
        // moves down, but nothing outside the sidebar changes.
        EXPECT_GE(changed.left(), plain.sidebar.left());
        EXPECT_LE(changed.right(), plain.sidebar.right());
        EXPECT_LT(changed.top(), plain.sidebar.top() + 90);
        EXPECT_GT(difference(offline.canvas, peers.canvas).width, 0);
    }
}

TEST(SyncStart, AWindowUsedAloneStartsNoSync) {
    std::string pattern = (fs::temp_directory_path() / "kivo-sync-link-XXXXXX").string();
    fs::path dir = ::mkdtemp(pattern.data());
    ChatApp app;
    EXPECT_FALSE(app.start_sync(dir));
    EXPECT_FALSE(app.services().sync);
    EXPECT_FALSE(app.state().sync_status);
    // A members file that cannot be read is not a reason to start either.
    {
        std::FILE* f = std::fopen((dir / "sync-members.json").c_str(), "w");
        std::fputs("{", f);
        std::fclose(f);
    }
    EXPECT_FALSE(app.start_sync(dir));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace chat::app

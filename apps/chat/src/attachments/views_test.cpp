/*
 * Renders the share popup and attachment blocks into a 1280 × 800 canvas with the dark theme, then
 * checks them by reading pixels and hit regions back. The fixture's draw clears the canvas, builds
 * a Frame, runs the paint callback and, when an environment variable is set, writes a PNG.
 * color_at, near, count_colour and count_reddish turn pixels and bands into comparisons. Images
 * load through an ImageStore, and the tests wait for it to go idle before expecting decoded
 * pictures.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/chat/src/attachments/attachment_view.h"
#include "apps/chat/src/attachments/image_loader.h"
#include "apps/chat/src/attachments/share_popup_view.h"
#include "apps/chat/src/attachments/share_scenarios.h"

namespace chat::attachments {
namespace {

using kivo_ui::Canvas;
using kivo_ui::Color;
using kivo_ui::Rect;

Color color_at(const Canvas& canvas, double x, double y) {
    // Only the low 24 bits are kept, so alpha plays no part in the comparison.
    std::uint32_t p = canvas.pixel(int(x), int(y));
    return Color::hex(p & 0xffffff);
}

bool near(Color a, Color b) {
    // Each channel may differ by less than 3/255, which absorbs rounding in blending.
    auto d = [](float x, float y) { return std::abs(x - y) < 3.0f / 255; };
    return d(a.r, b.r) && d(a.g, b.g) && d(a.b, b.b);
}

// Pixels of `colour` in a band of the canvas.
int count_colour(const Canvas& canvas, const Rect& band, Color colour) {
    int count = 0;
    for (int y = int(band.top()); y < int(band.bottom()); ++y) {
        for (int x = int(band.left()); x < int(band.right()); ++x)
            count += near(color_at(canvas, x, y), colour);
    }
    return count;
}

// Pixels of red text (the danger colour, anti-aliased over the panel).
int count_reddish(const Canvas& canvas, const Rect& band) {
    int count = 0;
    for (int y = int(band.top()); y < int(band.bottom()); ++y) {
        for (int x = int(band.left()); x < int(band.right()); ++x) {
            Color c = color_at(canvas, x, y);
            // Counts pixels whose red exceeds green by more than 0.15, so anti-aliased red text
            // over the panel still counts.
            count += c.r > c.g + 0.15f;
        }
    }
    return count;
}

bool has_region(const kivo_ui::Frame& frame, std::string_view target) {
    return std::any_of(frame.regions.begin(), frame.regions.end(),
                       [&](const auto& r) { return r.target == target; });
}

class ViewsTest : public ::testing::Test {
protected:
    // Draws into a fresh 1280 × 800 canvas; writes it to $KIVO_ATTACH_SHOTS/name.png when set.
    kivo_ui::Frame draw(const std::string& name, const std::function<void(Canvas&, kivo_ui::Frame&)>& paint) {
        // One canvas serves every draw, so clearing it keeps the previous drawing out of the next
        // check.
        canvas.clear(theme.colors.window);
        kivo_ui::Frame frame(theme, text, canvas.bounds());
        paint(canvas, frame);
        if (const char* dir = std::getenv("KIVO_ATTACH_SHOTS"))
            (void)canvas.write_png(std::string(dir) + "/" + name + ".png");
        return frame;
    }

    kivo_ui::Theme theme = kivo_ui::Theme::dark();
    kivo_ui::TextRenderer text;
    Canvas canvas{1280, 800};
    kivo_ui::ImageStore images{
        [](const std::string& ref) { return load_attachment_image(ref, "/nonexistent"); }};
    const Rect composer{300, 720, 900, 56};
};

TEST_F(ViewsTest, ShareScenariosRender) {
    struct Case {
        const char* scenario;
        bool rows;
        bool red_status;
    };
    for (const Case& c : {Case{"attach", true, false}, Case{"attach-loading", false, false},
                          Case{"attach-error", true, true}}) {
        SCOPED_TRACE(c.scenario);
        SharingState state;
        ASSERT_TRUE(stage_share_scenario(state, c.scenario));
        // Every reference the staged state will show is requested and then waited on, so
        // thumbnails are decoded before drawing.
        for (const auto& ref : preload_references({}, true, state)) images.get(ref);
        ASSERT_TRUE(images.block_until_idle(3));
        auto frame = draw(c.scenario, [&](Canvas& cv, kivo_ui::Frame& f) {
            draw_share_popup(cv, f, state, images, composer, "/var/workspace");
        });

        Rect box = share_popup_rect(canvas.bounds(), composer, state.listing.size(), 1);
        // The full-canvas dismiss target is the first region registered.
        EXPECT_EQ(frame.regions.front(), (kivo_ui::HitRegion{canvas.bounds(), "chat.control:dismiss"}));
        EXPECT_EQ(has_region(frame, "chat.attach-pick:kivo-demo://call-grid"), c.rows);
        EXPECT_EQ(has_region(frame, "chat.attach-pick:kivo-demo://shared-shot"), c.rows);
        Rect status_band{box.x + 14, box.y + 30, box.width - 28, 14};
        Rect below_separator{box.x + 14, box.y + 56 + 6, box.width - 28, 20};
        // More than 20 reddish pixels in the status line mark the error text.
        EXPECT_EQ(count_reddish(canvas, status_band) > 20, c.red_status);
        // While loading, the status band is entirely sidebar colour and the band below the
        // separator is not, so the loading text appears exactly once.
        if (!c.rows) {
            // "Loading attachments…" once: under the separator, not in the status line.
            EXPECT_EQ(count_colour(canvas, status_band, theme.colors.sidebar),
                      int(status_band.width) * int(status_band.height));
            EXPECT_LT(count_colour(canvas, below_separator, theme.colors.sidebar),
                      int(below_separator.width) * 20);
        } else {
            // The first thumbnail shows the decoded picture, not the placeholder tile.
            Rect first_row{box.x, box.y + 56 - 4 + 4, box.width, 52};
            // Probes inside the first thumbnail, which must differ from the input_fill
            // placeholder.
            Color thumb = color_at(canvas, first_row.x + 6 + 6 + 20, first_row.center().y);
            EXPECT_FALSE(near(thumb, theme.colors.input_fill));
        }
    }
}

TEST_F(ViewsTest, PopupSitsAboveTheComposerInsideTheWindow) {
    Rect window{0, 0, 1280, 800};
    Rect box = share_popup_rect(window, composer, 2, 1);
    EXPECT_DOUBLE_EQ(box.x, 300);
    EXPECT_DOUBLE_EQ(box.width, 360);
    EXPECT_DOUBLE_EQ(box.bottom(), composer.top() - 10);
    // The height is 56, plus 52 per row, plus 8 + 8; for two rows that is 56 + 104 + 16 = 176.
    EXPECT_DOUBLE_EQ(box.height, 56 + 52 * 2 + 8 + 8);
    // Pushed inside the window on the right, and its top kept below the window top.
    Rect far_right = share_popup_rect(window, {1200, 720, 60, 56}, 0, 1);
    // A composer near the right edge pushes the box's right edge to 12 inside the window.
    EXPECT_DOUBLE_EQ(far_right.right(), 1280 - 12);
    Rect crowded = share_popup_rect({0, 0, 400, 200}, {20, 150, 300, 40}, 60, 2);
    // Sixty rows cannot fit a 200-high window, so the top is held at 12.
    EXPECT_DOUBLE_EQ(crowded.top(), 12);
    // Fewer rows fit as the argument grows: 6 at 1 and 1.15, 4 at 1.5, and 2 at 2.
    EXPECT_EQ(visible_rows(1), 6u);
    EXPECT_EQ(visible_rows(1.15), 6u);
    EXPECT_EQ(visible_rows(1.5), 4u);
    EXPECT_EQ(visible_rows(2), 2u);
}

TEST_F(ViewsTest, BlocksDrawLockedPendingAndReadyPictures) {
    const Attachment picture{Attachment::Image{"call-overlay-v3.png", "kivo-demo://call-grid", 640, 360}};
    const kivo_ui::Point origin{100, 100};
    auto probe = [&] { return color_at(canvas, origin.x + 30, origin.y + 30); };

    draw("block-locked", [&](Canvas& cv, kivo_ui::Frame& f) {
        // A 640 × 360 picture given 600 of width comes out 210 high and 210 × 640 / 360 ≈ 373.33
        // wide.
        EXPECT_EQ(draw_attachment_block(cv, f, images, picture, origin, 600, false),
                  (Rect{100, 100, 373.3333333333333, 210}));
    });
    // With the last argument false, the block shows the locked fill instead of the picture.
    EXPECT_TRUE(near(probe(), theme.colors.locked_fill));

    draw("block-pending", [&](Canvas& cv, kivo_ui::Frame& f) {
        draw_attachment_block(cv, f, images, picture, origin, 600, true);
    });
    // Before the store has decoded the picture, the block shows the sidebar placeholder.
    EXPECT_TRUE(near(probe(), theme.colors.sidebar));

    // After the wait, the same call shows the picture, which is neither sidebar nor window colour.
    ASSERT_TRUE(images.block_until_idle(3));
    draw("block-ready", [&](Canvas& cv, kivo_ui::Frame& f) {
        draw_attachment_block(cv, f, images, picture, origin, 600, true);
    });
    EXPECT_FALSE(near(probe(), theme.colors.sidebar));
    EXPECT_FALSE(near(probe(), theme.colors.window));

    const Attachment file{Attachment::File{"moq-over-veld.md", std::string(64, 'a'), 18944}};
    const Attachment video{Attachment::Video{"tile-promotion.webm", std::string(64, 'b'), 0, 0, 6815744}};
    draw("block-file", [&](Canvas& cv, kivo_ui::Frame& f) {
        // At a 600 width the file block is 360 × 58. A video without dimensions fills its 300
        // width at 300 × 9 / 16 = 168.75 high.
        EXPECT_EQ(draw_attachment_block(cv, f, images, file, origin, 600, true), (Rect{100, 100, 360, 58}));
        EXPECT_EQ(draw_attachment_block(cv, f, images, video, {100, 200}, 300, true),
                  (Rect{100, 200, 300, 168.75}));
    });
    // The point 300 across and 5 down lies inside the 360-wide file block, whose fill is the
    // sidebar colour.
    EXPECT_TRUE(near(color_at(canvas, origin.x + 300, origin.y + 5), theme.colors.sidebar));
}

}  // namespace
}  // namespace chat::attachments

/*
 * Tests the gallery app in two ways. First it goes through the command-line launcher, which must
 * write a PNG screenshot of the expected pixel size that is neither blank nor a single colour.
 * Then it runs in-process through a ShotFrame, where events sent against the drawn hit regions
 * must close the staged context menu and move focus and typed text into the first input field.
 */
#include "platform/ui/gallery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/launch.h"
#include "platform/ui/shot_frame.h"

namespace kivo_ui {
namespace {

namespace fs = std::filesystem;

// Share of pixels that differ clearly from the background colour.
double inked_share(const Canvas& c) {
    // The colour two pixels in from the bottom-right corner serves as the background that every
    // sample is measured against.
    uint32_t bg = c.pixel(c.width() - 2, c.height() - 2);
    size_t inked = 0;
    // Only every second column of every second row is sampled. A sample counts as inked when its
    // red, green and blue differences from the background add up to more than 30.
    for (int y = 0; y < c.height(); y += 2)
        for (int x = 0; x < c.width(); x += 2) {
            uint32_t p = c.pixel(x, y);
            int d = std::abs(int((p >> 16) & 0xff) - int((bg >> 16) & 0xff)) +
                    std::abs(int((p >> 8) & 0xff) - int((bg >> 8) & 0xff)) +
                    std::abs(int(p & 0xff) - int(bg & 0xff));
            inked += d > 30;
        }
    // For 1280 x 800 the divisor is 640 x 400 = 256,000 samples, so the result is a share of the
    // sampled pixels.
    return double(inked) / (double(c.width() / 2) * double(c.height() / 2));
}

TEST(Gallery, ScreenshotsDecodeBackAtTheirSizeWithContent) {
    fs::path dir = fs::temp_directory_path() / ("kivo-ui-gallery-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    LaunchRecord record;
    record.app_id = "dev.kivo.gallery";
    record.make_app = [] { return std::make_unique<GalleryApp>(); };
    struct Case {
        std::vector<std::string> args;
        int w, h;
    };
    // The second case expects --size to be multiplied by --scale: 1000 x 700 at 1.5 must come back
    // as a 1500 x 1050 file.
    const Case cases[] = {
        {{"--theme", "dark"}, 1280, 800},
        {{"--theme", "light", "--size", "1000x700", "--scale", "1.5"}, 1500, 1050},
    };
    for (const Case& c : cases) {
        // Both cases write to the same path, and run must return 0 before the file is read.
        std::string path = (dir / "gallery.png").string();
        std::vector<std::string> args = {"--shot", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(run(record, args, "kivo-ui-gallery"), 0);
        auto png = read_png(path);
        ASSERT_TRUE(png.has_value()) << png.error().message;
        EXPECT_EQ(png->width(), c.w);
        EXPECT_EQ(png->height(), c.h);
        double share = inked_share(*png);
        // Bounds of 10% and 90% reject both an empty frame and one filled almost entirely with one
        // colour.
        EXPECT_GT(share, 0.10) << "the gallery looks blank";
        EXPECT_LT(share, 0.90);
    }
    fs::remove_all(dir);
}

TEST(Gallery, FieldsAndMenuWorkThroughEvents) {
    GalleryApp app;
    ShotFrame frame(1280, 800, Theme::dark());
    frame.sync(app);
    ASSERT_TRUE(frame.layout(app).has_value());
    DrawnFrame drawn = frame.draw(app);
    EXPECT_TRUE(app.context_menu_open());  // the staged demonstration menu
    AccessNode tree = app.accessibility_tree();
    ASSERT_NE(tree.find("context-menu:item:4"), nullptr);
    EXPECT_EQ(tree.find("context-menu:item:4")->label, "Delete channel");

    // Events are routed against the regions of the frame drawn before them.
    frame.send(app, Event::key_down(Key::Escape), drawn);
    EXPECT_FALSE(app.context_menu_open());
    // Click into the empty field and type into it.
    const HitRegion* field = nullptr;
    for (const HitRegion& r : drawn.regions)
        if (r.target == "gallery.input:0") field = &r;
    ASSERT_NE(field, nullptr);
    // A press and a release at the field's centre, found through its hit region, are what should
    // give the field focus.
    frame.send(app, Event::pointer(EventKind::PointerDown, field->rect.center()), drawn);
    frame.send(app, Event::pointer(EventKind::PointerUp, field->rect.center()), drawn);
    // The typed text ends in a multi-byte emoji, so the field must keep the UTF-8 bytes whole.
    frame.send(app, Event::typed("hi 👋"), drawn);
    tree = app.accessibility_tree();
    const AccessNode* node = tree.find("gallery.input:0");
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->focused);
    EXPECT_EQ(node->text, std::optional<std::string>("hi 👋"));
    // Focus must land on the first field only.
    EXPECT_FALSE(tree.find("gallery.input:1")->focused);
}

}  // namespace
}  // namespace kivo_ui

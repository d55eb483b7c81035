// Frames reach the screen with their colours whatever the window surface's
// pixel format, and a resized window shows a frame of its new size.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/test_daemons.h"
#include "platform/ui/window.h"
#include "platform/ui/window_surface.h"

// Last: Xlib defines macros (Status, None, Bool) that clash with ordinary
// names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef None
#undef Bool

namespace kivo_ui {
namespace {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

void PrintTo(const Rgb& c, std::ostream* out) {
    *out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Distinct in every channel, so a swap of any two shows.
const Rgb band_colours[] = {{230, 40, 10}, {20, 200, 60}, {30, 70, 250}, {140, 90, 35}};

Color color_of(Rgb c) {
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1};
}

// Vertical bands of the colours above across the whole canvas.
void draw_bands(Canvas& canvas) {
    double band = double(canvas.width()) / std::size(band_colours);
    for (std::size_t i = 0; i < std::size(band_colours); ++i)
        canvas.fill_rect({band * double(i), 0, band, double(canvas.height())}, color_of(band_colours[i]));
}

Rgb band_at(int x, int width) {
    return band_colours[std::size_t(x) * std::size(band_colours) / std::size_t(width)];
}

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// A pixel's colour from its format's channel masks, each channel widened
// or narrowed to 8 bits (SDL_GetRGB knows no channel wider than 8).
Rgb decode(unsigned long pixel, unsigned long red, unsigned long green, unsigned long blue) {
    auto channel = [&](unsigned long mask) {
        if (mask == 0) return 0;
        int shift = __builtin_ctzl(mask);
        unsigned long max = mask >> shift;
        return int((((pixel & mask) >> shift) * 255 + max / 2) / max);
    };
    return {channel(red), channel(green), channel(blue)};
}

Rgb read_surface(SDL_Surface& surface, int x, int y) {
    SDL_LockSurface(&surface);
    const auto* row =
        static_cast<const uint8_t*>(surface.pixels) + std::size_t(y) * std::size_t(surface.pitch);
    Uint32 pixel = 0;
    std::memcpy(&pixel, row + std::size_t(x) * surface.format->BytesPerPixel, surface.format->BytesPerPixel);
    SDL_UnlockSurface(&surface);
    const SDL_PixelFormat& f = *surface.format;
    return decode(pixel, f.Rmask, f.Gmask, f.Bmask);
}

struct FormatCase {
    Uint32 format;
    int tolerance;  // one step of the format's coarsest channel
};

TEST(CopyFrame, KeepsEveryColourInEachSurfaceFormat) {
    const FormatCase cases[] = {
        {SDL_PIXELFORMAT_RGB888, 0},   {SDL_PIXELFORMAT_BGR888, 0},      {SDL_PIXELFORMAT_ARGB8888, 0},
        {SDL_PIXELFORMAT_ABGR8888, 0}, {SDL_PIXELFORMAT_RGB565, 8},      {SDL_PIXELFORMAT_BGR565, 8},
        {SDL_PIXELFORMAT_RGB24, 0},    {SDL_PIXELFORMAT_ARGB2101010, 1},
    };
    Canvas canvas(8, 3);
    draw_bands(canvas);
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(SDL_GetPixelFormatName(c.format));
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 8, 3, SDL_BITSPERPIXEL(c.format), c.format);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        ASSERT_TRUE(copy_frame(canvas, *surface).has_value());
        for (int x = 0; x < 8; ++x)
            EXPECT_PRED3(near, read_surface(*surface, x, 1), band_at(x, 8), c.tolerance) << "x " << x;
        SDL_FreeSurface(surface);
    }
}

TEST(CopyFrame, ShowsPremultipliedTranslucencyAsOverBlackAndScalesAnotherSize) {
    // Half-transparent red, premultiplied: it shows as dark red, not as
    // full red (which straight alpha dropped would give).
    Canvas translucent(2, 2);
    translucent.clear({1, 0, 0, 0.5f});
    SDL_Surface* opaque = SDL_CreateRGBSurfaceWithFormat(0, 2, 2, 32, SDL_PIXELFORMAT_RGB888);
    ASSERT_NE(opaque, nullptr);
    ASSERT_TRUE(copy_frame(translucent, *opaque).has_value());
    EXPECT_PRED3(near, read_surface(*opaque, 0, 0), (Rgb{128, 0, 0}), 1);
    SDL_FreeSurface(opaque);

    // A frame of half the surface's size fills it, bands where they were.
    Canvas small(4, 2);
    draw_bands(small);
    SDL_Surface* large = SDL_CreateRGBSurfaceWithFormat(0, 8, 4, 32, SDL_PIXELFORMAT_RGB888);
    ASSERT_NE(large, nullptr);
    ASSERT_TRUE(copy_frame(small, *large).has_value());
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(read_surface(*large, x, 0), band_at(x, 8)) << "x " << x;
        EXPECT_EQ(read_surface(*large, x, 3), band_at(x, 8)) << "x " << x;
    }
    SDL_FreeSurface(large);
}

// The colour the X server holds at (x, y) of window `id`, each channel
// widened to 8 bits from the visual's masks.
std::optional<Rgb> read_screen(const std::string& display, unsigned long id, int x, int y) {
    ::Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return std::nullopt;
    std::optional<Rgb> out;
    if (XImage* image = XGetImage(dpy, id, x, y, 1, 1, AllPlanes, ZPixmap)) {
        out = decode(XGetPixel(image, 0, 0), image->red_mask, image->green_mask, image->blue_mask);
        XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return out;
}

unsigned long window_id(const std::string& title) {
    std::string command = "timeout 10 xdotool search --sync --onlyvisible --limit 1 --name '^" + title + "$'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    char line[64] = {};
    unsigned long id = std::fgets(line, sizeof line, pipe) ? std::strtoul(line, nullptr, 10) : 0;
    pclose(pipe);
    return id;
}

// Draws the bands; a thread reads them back from the X server, makes the
// window larger and reads the part that grew.
class BandsApp : public App {
public:
    explicit BandsApp(std::string display) : m_display(std::move(display)) {}
    std::string_view type_name() const override { return "test::BandsApp"; }
    void draw(Canvas& canvas, Frame&) override {
        draw_bands(canvas);
        width = canvas.width();
        if (!m_driver.joinable()) m_driver = std::thread([this] { drive(); });
    }
    void join() {
        if (m_driver.joinable()) m_driver.join();
    }
    // Called after each frame is on screen.
    void presented() { ++frames; }

    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    std::vector<std::pair<int, Rgb>> seen;  // x and colour, first size
    std::vector<std::pair<int, Rgb>> seen_grown;
    int grown_width = 0;

private:
    void read_row(unsigned long id, int w, std::vector<std::pair<int, Rgb>>& into) {
        for (int x = 2; x < w; x += w / 8)
            if (std::optional<Rgb> c = read_screen(m_display, id, x, 40)) into.push_back({x, *c});
    }
    void drive() {
        unsigned long id = window_id("kivo-present-test");
        for (int i = 0; i < 100 && frames == 0; ++i) SDL_Delay(20);
        if (id != 0) {
            read_row(id, width, seen);
            int const before = frames;
            std::system(("xdotool windowsize " + std::to_string(id) + " 360 200").c_str());
            for (int i = 0; i < 250 && (frames == before || width != 360); ++i) SDL_Delay(20);
            grown_width = width;
            SDL_Delay(100);
            read_row(id, grown_width, seen_grown);
        }
        testing_support::end_window_loop();
    }
    std::string m_display;
    std::thread m_driver;
};

// The screen's depth decides the window surface's format: 24 bits is
// XRGB8888, 16 bits RGB565.
class PresentedWindow : public testing_support::PrivateDesktopTest,
                        public ::testing::WithParamInterface<int> {
protected:
    PresentedWindow() : PrivateDesktopTest("800x600x" + std::to_string(GetParam())) {}
};

TEST_P(PresentedWindow, ShowsTheFrameColoursAndRedrawsAtTheNewSizeAfterAResize) {
    int const tolerance = GetParam() == 16 ? 8 : 0;
    BandsApp app(display());
    WindowOptions options;
    options.title = "kivo-present-test";
    options.width = 240;
    options.height = 120;
    options.interface_scale = 1;
    options.after_frame = [&] { app.presented(); };
    kivo::Status ran = run_window(app, options);
    app.join();

    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    ASSERT_FALSE(app.seen.empty()) << "nothing read back from the X server";
    for (auto [x, colour] : app.seen) EXPECT_PRED3(near, colour, band_at(x, 240), tolerance) << "x " << x;
    // The surface was fetched again: the frame fills the larger window.
    ASSERT_EQ(app.grown_width, 360);
    ASSERT_FALSE(app.seen_grown.empty());
    for (auto [x, colour] : app.seen_grown)
        EXPECT_PRED3(near, colour, band_at(x, 360), tolerance) << "x " << x << " after the resize";
}

INSTANTIATE_TEST_SUITE_P(Depths, PresentedWindow, ::testing::Values(24, 16));

}  // namespace
}  // namespace kivo_ui

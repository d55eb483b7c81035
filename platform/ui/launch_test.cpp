/*
 * Tests the launcher through a tiny App whose drawing has known colours and one hit region. The
 * tests cover each command-line form and its rejections, and run's exit statuses and texts with
 * stdout and stderr captured. They check scenario checking and its bypass, and the screenshot's
 * size, scale, theme and persistence calls. Other tests cover a persistence failure before the App
 * is built, persistence_service reporting a repeated failure once, ShotFrame routing events to
 * drawn regions, and hit_test ordering.
 */
#include "platform/ui/launch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/shot_frame.h"

namespace kivo_ui {
namespace {

namespace fs = std::filesystem;

// Paints a sidebar, a label and one button target.
class TinyApp : public App {
public:
    std::string_view type_name() const override { return "test::TinyApp"; }
    void update(UpdateContext&) override { ++updates; }
    // Everything is sized through t.px, so at scale 2 the button rect (120,20,60,30) becomes the
    // region (240,40,120,60) checked below. The sidebar is 100 wide unscaled, so the pixels
    // sampled near the bottom-right corner lie on the bare window.
    void draw(Canvas& canvas, Frame& frame) override {
        const Theme& t = *frame.theme;
        canvas.fill_rect({0, 0, t.px(100), frame.window.height}, t.colors.sidebar);
        frame.text->draw_text(canvas, "Tiny", {t.px(10), t.px(10)}, 14, t.colors.text);
        Rect button{t.px(120), t.px(20), t.px(60), t.px(30)};
        canvas.fill_rounded(button, 8, t.colors.accent);
        frame.add_region(canvas, button, "tiny.button");
    }
    // Records the target of the region hit by a pointer press; any other event or a miss is
    // Ignored.
    EventResult handle_event(const Event& e, EventContext& ctx) override {
        if (e.kind != EventKind::PointerDown) return EventResult::Ignored;
        const HitRegion* hit = hit_test(*ctx.regions, e.position);
        if (hit) clicked = hit->target;
        return hit ? EventResult::Handled : EventResult::Ignored;
    }
    int updates = 0;
    std::string clicked;
};

// No render_shot and no persistence, so run uses render_default_shot. The 320x200 default size is
// the size the screenshot test expects from a scale-1 run.
LaunchRecord tiny_record() {
    LaunchRecord r;
    r.app_id = "org.example.tiny";
    r.shot_scenarios = {"one", "two"};
    r.make_app = [] { return std::make_unique<TinyApp>(); };
    r.default_size = [] { return ShotSize{320, 200}; };
    return r;
}

TEST(CommandLine, ParsesEveryForm) {
    using Args = std::vector<std::string>;
    EXPECT_TRUE(std::holds_alternative<RunWindow>(parse_command_line({})));
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_command_line(Args{"--help"})));
    EXPECT_TRUE(std::holds_alternative<ListScenarios>(parse_command_line(Args{"--list-scenarios"})));

    Command full = parse_command_line(
        Args{"--shot", "o.png", "--scenario", "call", "--size", "640x480", "--theme", "light", "--scale=2"});
    ASSERT_TRUE(std::holds_alternative<ShotRequest>(full));
    ShotRequest expected{"o.png", "call", ShotSize{640, 480}, ThemeChoice::Light, 2.0f};
    EXPECT_EQ(std::get<ShotRequest>(full), expected);

    // Screenshot options without --shot: a request without an output path.
    Command no_output = parse_command_line(Args{"--scenario", "call"});
    ASSERT_TRUE(std::holds_alternative<ShotRequest>(no_output));
    EXPECT_FALSE(std::get<ShotRequest>(no_output).output);
}

TEST(CommandLine, RejectsBadArguments) {
    // Each case is a UsageError. "--shot" has no path. "0x10" has a zero side, "10x-3" has a sign
    // and "99999x10" exceeds 16384. "0" and "9" lie outside 0.5 to 4 and "2x" has trailing text.
    // "extra" is a bare word, and --list-scenarios clashes with --shot.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},         {"--shot"},          {"--size", "640"},
        {"--size", "0x10"},  {"--size", "10x-3"}, {"--size", "99999x10"},
        {"--theme", "blue"}, {"--scale", "0"},    {"--scale", "2x"},
        {"--scale", "9"},    {"extra"},           {"--list-scenarios", "--shot", "a.png"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        EXPECT_TRUE(std::holds_alternative<UsageError>(parse_command_line(args)));
    }
}

// Substrings expected in each stream; an empty string is found in any output, so it asserts
// nothing.
struct RunCase {
    std::vector<std::string> args;
    int status;
    const char* stdout_has;
    const char* stderr_has;
};

TEST(Launch, ExitStatusesAndTexts) {
    // "--theme dark" alone is a shot request with no output, so it ends with 1. "three" is not
    // among the record's scenarios, so it ends with 2. A directory that does not exist makes
    // write_png fail, giving 1.
    const RunCase cases[] = {
        {{"--help"}, 0, "usage: tiny", ""},
        {{"--list-scenarios"}, 0, "one\ntwo\n", ""},
        {{"--theme", "dark"}, 1, "", "missing screenshot output"},
        {{"--frobnicate"}, 2, "", "usage: tiny"},
        {{"--shot", "x.png", "--scenario", "three"}, 2, "", "unknown scenario \"three\""},
        {{"--shot", "/nonexistent-dir/x.png"}, 1, "", "cannot write"},
    };
    LaunchRecord record = tiny_record();
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.args.front());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = run(record, c.args, "tiny");
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_NE(out.find(c.stdout_has), std::string::npos) << out;
        EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
    }
}

// With unknown_scenario_is_base, "three" passes run's check and reaches render_shot unchanged.
// render_shot delegates to the default renderer, so a real PNG is written. The process id keeps
// parallel test runs apart.
TEST(Launch, AnUnknownScenarioReachesTheApplicationWhenItRendersTheBase) {
    fs::path path =
        fs::temp_directory_path() / ("kivo-ui-launch-base-" + std::to_string(::getpid()) + ".png");
    LaunchRecord record = tiny_record();
    record.unknown_scenario_is_base = true;
    std::optional<std::string> seen;
    record.render_shot = [&](const ShotRequest& request) -> kivo::Status {
        seen = request.scenario;
        return render_default_shot(record, request);
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(record, {"--shot", path.string(), "--scenario", "three"}, "tiny"), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen, "three");
    EXPECT_TRUE(read_png(path.string()).has_value());
    fs::remove(path);
}

TEST(Launch, ScreenshotUsesRecordSizeScaleThemeAndPersistence) {
    fs::path dir = fs::temp_directory_path() / ("kivo-ui-launch-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    LaunchRecord record = tiny_record();
    int appended = 0, compacted = 0;
    // Each successful default shot calls after_frame once and at_exit once, so two runs give 2 of
    // each.
    record.open_persistence = [&](const PersistenceArgs& args) -> kivo::Result<PersistenceService> {
        EXPECT_EQ(args.app_id, "org.example.tiny");
        EXPECT_EQ(args.mode, LaunchMode::Screenshot);
        return PersistenceService{[&] { ++appended; }, [&] { ++compacted; }};
    };
    std::string dark = (dir / "dark.png").string(), light = (dir / "light.png").string();
    EXPECT_EQ(run(record, {"--shot", dark}, "tiny"), 0);
    EXPECT_EQ(run(record, {"--shot", light, "--theme", "light", "--scale", "2"}, "tiny"), 0);
    EXPECT_EQ(appended, 2);
    EXPECT_EQ(compacted, 2);

    auto d = read_png(dark);
    auto l = read_png(light);
    ASSERT_TRUE(d.has_value()) << d.error().message;
    ASSERT_TRUE(l.has_value()) << l.error().message;
    EXPECT_EQ(d->width(), 320);
    EXPECT_EQ(d->height(), 200);
    EXPECT_EQ(l->width(), 640);  // interface scale 2 doubles the pixels
    EXPECT_EQ(l->height(), 400);
    // Sums the three colour channels in the low 24 bits, giving 0 to 765. Below 200 means a dark
    // pixel and above 600 a light one.
    auto luminance = [](uint32_t p) { return ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff); };
    EXPECT_LT(luminance(d->pixel(300, 190)), 200);  // dark window
    EXPECT_GT(luminance(l->pixel(600, 380)), 600);  // light window
    fs::remove_all(dir);
}

// The failing open stops both modes with 1 before make_app, so built stays false.
TEST(Launch, PersistenceFailureStopsBeforeTheApplication) {
    LaunchRecord record = tiny_record();
    bool built = false;
    record.make_app = [&] {
        built = true;
        return std::make_unique<TinyApp>();
    };
    record.open_persistence = [](const PersistenceArgs&) -> kivo::Result<PersistenceService> {
        return kivo::fail("workspace is open in another process");
    };
    std::vector<std::string> shown;
    record.report_startup_error = [&](const std::string& message) { shown.push_back(message); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(record, {"--shot", "/tmp/never.png"}, "tiny"), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("workspace is open in another process"),
              std::string::npos);
    EXPECT_FALSE(built);
    // A screenshot runs from a script: stderr only.
    EXPECT_TRUE(shown.empty());

    // The window's start shows the failure too, for a user who has no terminal.
    testing::internal::CaptureStderr();
    // Empty arguments select the window mode, whose failure also reaches report_startup_error.
    EXPECT_EQ(run(record, {}, "tiny"), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tiny: workspace is open in another process"),
              std::string::npos);
    EXPECT_EQ(shown, std::vector<std::string>{"workspace is open in another process"});
    EXPECT_FALSE(built);
}

// Any store with end_frame and close plugs in without the toolkit knowing it.
struct FakeStore {
    int frames = 0;
    int closes = 0;
    bool failing = false;
    // Counts each call and can be switched to fail, so the test can see which hook ran and how
    // often.
    kivo::Status end_frame() {
        ++frames;
        if (failing) return kivo::fail("disk full");
        return {};
    }
    kivo::Status close() {
        ++closes;
        return {};
    }
};

// The first frame succeeds and prints nothing. The next two fail with the same text, so only the
// first failure is printed. The stderr capture covers just those two calls, before at_exit closes
// the store.
TEST(Launch, PersistenceServiceDrivesAnyStoreAndReportsFailuresOnce) {
    FakeStore store;
    PersistenceService service = persistence_service(store);
    service.after_frame();
    store.failing = true;
    testing::internal::CaptureStderr();
    service.after_frame();
    service.after_frame();
    std::string err = testing::internal::GetCapturedStderr();
    service.at_exit();
    EXPECT_EQ(store.frames, 3);
    EXPECT_EQ(store.closes, 1);
    EXPECT_EQ(err, "cannot save the document: disk full\n");
}

// At scale 2 the button region doubles. A press at (250,50) lies inside it and is Handled, while
// (5,5) hits no region and is Ignored.
TEST(ShotFrame, RegionsOfTheDrawnFrameReceiveEvents) {
    TinyApp app;
    ShotFrame frame(320, 200, Theme::dark(2.0f));
    frame.sync(app);
    ASSERT_TRUE(frame.layout(app).has_value());
    DrawnFrame drawn = frame.draw(app);
    ASSERT_EQ(drawn.regions.size(), 1u);
    EXPECT_EQ(drawn.regions[0].rect, (Rect{240, 40, 120, 60}));
    EXPECT_EQ(frame.send(app, Event::pointer(EventKind::PointerDown, {250, 50}), drawn),
              EventResult::Handled);
    EXPECT_EQ(app.clicked, "tiny.button");
    EXPECT_EQ(frame.send(app, Event::pointer(EventKind::PointerDown, {5, 5}), drawn), EventResult::Ignored);
    EXPECT_EQ(app.updates, 1);
}

// The later region wins where both overlap. A point at x 100 misses "below" because its span is
// [0,100), and it lies left of "above".
TEST(HitTest, LaterRegionsLieAbove) {
    std::vector<HitRegion> regions = {{{0, 0, 100, 100}, "below"}, {{50, 50, 100, 100}, "above"}};
    EXPECT_EQ(hit_test(regions, {60, 60})->target, "above");
    EXPECT_EQ(hit_test(regions, {10, 10})->target, "below");
    EXPECT_EQ(hit_test(regions, {100, 10}), nullptr);  // right edge is exclusive
}

}  // namespace
}  // namespace kivo_ui

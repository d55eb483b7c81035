// The window as a citizen of the desktop, on a private X server and session
// bus: its class, title and icon; the desktop's colour preference followed
// live; a notification sent and its click delivered; a dropped file.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui/fake_desktop_services.h"
#include "platform/ui/test_daemons.h"
#include "platform/ui/window.h"

namespace kivo_ui {
namespace {

using testing_support::FakeDesktopServices;

std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool wait_until(const std::function<bool()>& done, int seconds = 10) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (done()) return true;
        SDL_Delay(20);
    }
    return done();
}

class DesktopApp : public App {
public:
    explicit DesktopApp(FakeDesktopServices& desktop) : m_desktop(desktop) {}
    ~DesktopApp() override {
        if (m_driver.joinable()) m_driver.join();
    }
    std::string_view type_name() const override { return "test::DesktopApp"; }
    std::string window_title() const override { return "(3) #general \u2013 Kivo Chat"; }
    void update(UpdateContext& ctx) override {
        scheme = ctx.theme->scheme;
        if (send_notification.exchange(false) && ctx.desktop) {
            notify_status =
                ctx.desktop->notify({"Ada in #general", "ship it", "c_general"}).has_value() ? 1 : 0;
            ctx.desktop->request_attention();
        }
    }
    void draw(Canvas& canvas, Frame& frame) override {
        canvas.clear(frame.theme->colors.window);
        if (!m_driver.joinable()) m_driver = std::thread([this] { drive(); });
    }
    EventResult handle_event(const Event& e, EventContext&) override {
        if (e.kind == EventKind::NotificationActivated) {
            activated = e.text;
            got_activation = true;
        }
        if (e.kind == EventKind::FileDropped) {
            dropped = e.text;
            got_drop = true;
        }
        return EventResult::Handled;
    }

    std::atomic<Scheme> scheme{Scheme::Light};
    std::atomic<bool> send_notification{false};
    std::atomic<int> notify_status{-1};
    std::string window_class;
    std::string title;
    std::string icon;
    bool saw_dark_first = false;
    bool switched_to_light = false;
    bool switched_back = false;
    std::string activated;  // written on the UI thread, read after the run
    std::string dropped;
    std::atomic<bool> got_activation{false};
    std::atomic<bool> got_drop{false};

private:
    void drive() {
        std::string id = run_command("timeout 10 xdotool search --sync --limit 1 --class '^dev.kivo.test$'");
        if (!id.empty()) {
            window_class = run_command("xprop -id " + id + " WM_CLASS");
            // The title is set in the first update; give the X server a
            // moment. _NET_WM_NAME carries it as UTF-8 whatever the locale.
            // xprop writes non-ASCII bytes as octal escapes outside a UTF-8 locale.
            wait_until(
                [&] {
                    title = run_command("xprop -id " + id + " _NET_WM_NAME");
                    if (size_t at = title.find("\\342\\200\\223"); at != std::string::npos)
                        title.replace(at, 12, "\u2013");
                    return title == "_NET_WM_NAME(UTF8_STRING) = \"" + window_title() + "\"";
                },
                5);
            icon = run_command("xprop -id " + id + " _NET_WM_ICON | head -c 200");
        }
        // The fake portal states no preference: the default, dark.
        saw_dark_first = wait_until([&] { return scheme == Scheme::Dark; });
        m_desktop.set_color_scheme(2);
        switched_to_light = wait_until([&] { return scheme == Scheme::Light; });
        m_desktop.set_color_scheme(1);
        switched_back = wait_until([&] { return scheme == Scheme::Dark; });

        send_notification = true;
        wake_ui_thread();
        auto shown = m_desktop.wait_for_notifications(1);
        if (!shown.empty()) m_desktop.click(shown[0].id);
        // The click travels over the bus to the window's own connection;
        // on a busy machine that can take a while.
        wait_until([&] { return got_activation.load(); });

        SDL_Event drop{};
        drop.type = SDL_DROPFILE;
        drop.drop.file = SDL_strdup("/tmp/a dropped file.png");
        SDL_PushEvent(&drop);
        wait_until([&] { return got_drop.load(); });
        testing_support::end_window_loop();
    }
    FakeDesktopServices& m_desktop;
    std::thread m_driver;
};

// Needs xprop besides xdotool to read the window's properties.
class WindowDesktop : public testing_support::PrivateDesktopTest {
protected:
    WindowDesktop() : PrivateDesktopTest("800x600x24", {"xdotool", "xprop"}) {}
};

TEST_F(WindowDesktop, ClassTitleIconThemeNotificationAndDrop) {
    FakeDesktopServices desktop(bus_address(), 0);
    ASSERT_TRUE(desktop.ok());

    DesktopApp app(desktop);
    WindowOptions options;
    options.title = "kivo-desktop-test";
    options.app_id = "dev.kivo.test";
    options.icon_svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect width='8' height='8' "
        "fill='#6E7BFF'/></svg>";
    options.width = 300;
    options.height = 150;
    options.interface_scale = 1;
    options.scheme_source = SchemeSource::Desktop;
    kivo::Status ran = run_window(app, options);
    ASSERT_TRUE(ran.has_value()) << ran.error().message;

    EXPECT_NE(app.window_class.find("\"dev.kivo.test\""), std::string::npos) << app.window_class;
    EXPECT_EQ(app.title, "_NET_WM_NAME(UTF8_STRING) = \"(3) #general \u2013 Kivo Chat\"");
    EXPECT_NE(app.icon.find("Icon (64 x 64)"), std::string::npos) << app.icon;
    EXPECT_TRUE(app.saw_dark_first);
    EXPECT_TRUE(app.switched_to_light);
    EXPECT_TRUE(app.switched_back);
    EXPECT_EQ(app.notify_status, 1);
    EXPECT_EQ(app.activated, "c_general");
    EXPECT_EQ(app.dropped, "/tmp/a dropped file.png");
}

}  // namespace
}  // namespace kivo_ui

/*
 * Tests DesktopBus against a private dbus-daemon started for each test, with fake portal and
 * notification services placed on that same bus when a test needs them. Inbox polls drain() the
 * way a window loop would, holding extra signals so that each next() returns exactly one. The
 * fixture counts wake callbacks in an atomic, because the bus thread calls them. The last test
 * needs no daemon and checks that an unreachable address fails as an error value.
 */
#include "platform/ui/desktop_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ui/fake_desktop_services.h"
#include "platform/ui/test_daemons.h"

namespace kivo_ui {
namespace {

using testing_support::FakeDesktopServices;
using testing_support::PrivateSessionBus;

// Collects what the bus delivers, as the window's loop would.
class Inbox {
public:
    // Keeps a reference, so the DesktopBus must outlive the Inbox.
    explicit Inbox(DesktopBus& bus) : m_bus(bus) {}
    // Waits up to five seconds for the next signal.
    std::optional<DesktopSignal> next() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls only until something arrives; a signal already buffered returns at once without
        // touching the bus.
        while (m_pending.empty() && std::chrono::steady_clock::now() < deadline) {
            for (DesktopSignal& s : m_bus.drain()) m_pending.push_back(std::move(s));
            // Sleeps only after an empty drain, so a burst of signals is collected without delay.
            if (m_pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_pending.empty()) return std::nullopt;
        // Takes from the front so signals come out oldest first, in the order drain gave them.
        DesktopSignal s = std::move(m_pending.front());
        m_pending.erase(m_pending.begin());
        return s;
    }

private:
    DesktopBus& m_bus;
    std::vector<DesktopSignal> m_pending;
};

class DesktopBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        KIVO_REQUIRE_TOOL("dbus-daemon");
        m_bus = std::make_unique<PrivateSessionBus>();
        // An empty address means the private daemon gave no bus to connect to.
        ASSERT_FALSE(m_bus->address().empty()) << "dbus-daemon did not start";
    }
    std::unique_ptr<DesktopBus> connect() {
        // Captures a pointer to the fixture's atomic, because the wake lambda runs on the bus
        // thread; each test's local bus is destroyed before the fixture, so the pointer stays
        // valid.
        std::atomic<int>* wakes = &m_wakes;
        auto bus =
            DesktopBus::connect({m_bus->address(), "dev.kivo.test", "Kivo Test", [wakes] { ++*wakes; }});
        EXPECT_TRUE(bus.has_value()) << bus.error().message;
        // Returns null on failure so the caller's ASSERT_TRUE(bus) stops the test, after
        // EXPECT_TRUE has printed the error message.
        return bus ? std::move(bus.value()) : nullptr;
    }
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::atomic<int> m_wakes{0};
};

TEST_F(DesktopBusTest, ReadsTheColourPreferenceAndFollowsItsChanges) {
    // The fake starts at value 2, which the first signal is expected to report as Light.
    FakeDesktopServices desktop(m_bus->address(), 2);
    ASSERT_TRUE(desktop.ok());
    auto bus = connect();
    ASSERT_TRUE(bus);
    Inbox inbox(*bus);
    EXPECT_EQ(inbox.next(), DesktopSignal(ColorSchemeChanged{Scheme::Light}));
    // At least one wake must have happened, since a signal reached the inbox.
    EXPECT_GT(m_wakes.load(), 0);

    struct Step {
        uint32_t value;
        std::optional<Scheme> scheme;
    };
    // Each value is mapped as follows: 1 gives Dark, 2 gives Light, and both 0 and the unlisted 7
    // give no preference.
    for (Step step :
         {Step{1, Scheme::Dark}, Step{2, Scheme::Light}, Step{0, std::nullopt}, Step{7, std::nullopt}}) {
        SCOPED_TRACE(step.value);
        desktop.set_color_scheme(step.value);
        EXPECT_EQ(inbox.next(), DesktopSignal(ColorSchemeChanged{step.scheme}));
    }
    // Exactly one read: later changes arrive through SettingChanged signals and must not trigger
    // new reads.
    EXPECT_EQ(desktop.reads(), 1);
}

TEST_F(DesktopBusTest, ANotificationReachesTheServerAndItsClickComesBack) {
    FakeDesktopServices desktop(m_bus->address());
    ASSERT_TRUE(desktop.ok());
    auto bus = connect();
    ASSERT_TRUE(bus);
    Inbox inbox(*bus);
    // The fake's default value 0 arrives as "no preference".
    EXPECT_EQ(inbox.next(), DesktopSignal(ColorSchemeChanged{std::nullopt}));

    ASSERT_TRUE(bus->notify({"Ada in #general", "are we shipping today?", "c_general"}).has_value());
    ASSERT_TRUE(bus->notify({"Grace in #random", "lunch?", "c_random"}).has_value());
    // Blocks until the fake has recorded both requests, which are sent from the bus thread.
    auto shown = desktop.wait_for_notifications(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].summary, "Ada in #general");
    EXPECT_EQ(shown[0].body, "are we shipping today?");
    EXPECT_EQ(shown[0].app_name, "Kivo Test");
    // The application id is expected both as the icon name and as the desktop-entry hint.
    EXPECT_EQ(shown[0].app_icon, "dev.kivo.test");
    EXPECT_EQ(shown[0].desktop_entry, "dev.kivo.test");

    // Clicks on an id this bus never sent are someone else's.
    desktop.click(shown[1].id + 100);
    desktop.click(shown[1].id);
    // Getting c_random first also shows that the click on the foreign id produced no signal.
    EXPECT_EQ(inbox.next(), DesktopSignal(NotificationActivated{"c_random"}));
    desktop.click(shown[0].id);
    EXPECT_EQ(inbox.next(), DesktopSignal(NotificationActivated{"c_general"}));
}

TEST_F(DesktopBusTest, WithoutDesktopServicesNothingArrivesAndNothingHangs) {
    auto bus = connect();
    ASSERT_TRUE(bus);
    // notify only queues, so it succeeds even with no notification server on the bus.
    EXPECT_TRUE(bus->notify({"title", "body", "token"}).has_value());
    // Gives the bus thread time to attempt the portal read and the send, and to fail at both.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(bus->drain().empty());
}

// A plain test with no fixture: nothing listens at this path, and wake is null.
TEST(DesktopBus, AnUnreachableBusFailsAsAValue) {
    auto bus =
        DesktopBus::connect({"unix:path=/nonexistent/kivo-bus", "dev.kivo.test", "Kivo Test", nullptr});
    ASSERT_FALSE(bus.has_value());
    EXPECT_NE(bus.error().message.find("cannot reach the session bus"), std::string::npos);
}

}  // namespace
}  // namespace kivo_ui

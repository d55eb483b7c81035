// The save dialog asked through a fake file-chooser portal on a private
// session bus: what the portal is told, each way the user can answer, and
// each way no answer comes.
#include "platform/ui/file_chooser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/ui/fake_file_chooser.h"
#include "platform/ui/test_daemons.h"

namespace kivo_ui {
namespace {

using testing_support::ChooserReply;
using testing_support::FakeFileChooser;
using testing_support::PrivateSessionBus;

// Every case sends this request, and each one checks that its title, name and folder reached the
// portal unchanged.
const SaveFileRequest report{"Save as…", "Q3 report.pdf", "/home/ada/Downloads", ""};

TEST(FileChooser, TheUsersAnswerComesBackAsAPathACancelOrAFailure) {
    KIVO_REQUIRE_TOOL("dbus-daemon");
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    struct Case {
        ChooserReply reply;
        std::string uri;
        std::optional<std::string> path;  // nullopt: cancelled
        bool fails;
    };
    // One percent-escaped URI must come back decoded into a path with a space and accented
    // letters; a cancel succeeds with no path; a portal failure and a URI with no local path both
    // fail.
    const Case cases[] = {
        {ChooserReply::Choose, "file:///home/ada/My%20Files/r%C3%A9sum%C3%A9.pdf",
         "/home/ada/My Files/résumé.pdf", false},
        {ChooserReply::Cancel, "", std::nullopt, false},
        {ChooserReply::Fail, "", std::nullopt, true},
        // Somewhere not on this machine's file system.
        {ChooserReply::Choose, "sftp://host/report.pdf", std::nullopt, true},
    };
    std::atomic<bool> stop{false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri.empty() ? std::to_string(int(c.reply)) : c.uri);
        // Each case builds its own fake with that case's reply and destroys it at the end of the
        // iteration.
        FakeFileChooser portal(bus.address(), c.reply, c.uri);
        ASSERT_TRUE(portal.ok());
        auto answer = choose_save_file(report, {bus.address()}, stop);
        ASSERT_EQ(answer.has_value(), !c.fails) << (answer ? "" : answer.error().message);
        if (answer) {
            ASSERT_EQ(answer->has_value(), c.path.has_value());
            if (c.path) {
                EXPECT_EQ(answer->value(), std::filesystem::path(*c.path));
            }
        }
        // The fake records SaveFile only after answering it, so the record may trail the answer;
        // waiting here avoids reading it too early.
        auto calls = portal.wait_for_calls(1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].title, "Save as…");
        EXPECT_EQ(calls[0].current_name, "Q3 report.pdf");
        EXPECT_EQ(calls[0].current_folder, "/home/ada/Downloads");
    }
}

TEST(FileChooser, NoBusNoPortalOrASilentPortalFailsSoTheCallerCanFallBack) {
    KIVO_REQUIRE_TOOL("dbus-daemon");
    std::atomic<bool> stop{false};
    // An empty address fails before any connection is tried, and a socket path that does not exist
    // fails when connecting.
    EXPECT_FALSE(choose_save_file(report, {""}, stop).has_value());
    EXPECT_FALSE(choose_save_file(report, {"unix:path=/nonexistent/kivo-bus"}, stop).has_value());

    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    auto started = std::chrono::steady_clock::now();
    // On a bus where nobody owns the portal's name, the SaveFile call itself fails, which gives
    // the "no file chooser answered" message.
    auto nobody = choose_save_file(report, {bus.address()}, stop);
    ASSERT_FALSE(nobody.has_value());
    EXPECT_NE(nobody.error().message.find("no file chooser answered"), std::string::npos)
        << nobody.error().message;

    FakeFileChooser silent(bus.address(), ChooserReply::NoReply);
    ASSERT_TRUE(silent.ok());
    // Against a portal that never replies, the 300 ms call timeout ends the wait; the five-second
    // bound counts from before the portal-less call as well.
    auto timed_out = choose_save_file(report, {bus.address(), 300}, stop);
    EXPECT_FALSE(timed_out.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(FileChooser, AnOpenDialogIsClosedOnStopAndAVanishedPortalEndsTheWait) {
    KIVO_REQUIRE_TOOL("dbus-daemon");
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    {
        FakeFileChooser portal(bus.address(), ChooserReply::StayOpen);
        ASSERT_TRUE(portal.ok());
        std::atomic<bool> stop{false};
        // Under StayOpen the call is recorded once the Request object exists, so stop is set while
        // the dialog is open; within the 100 ms tick the client sees it and sends Close.
        std::thread stopper([&] {
            portal.wait_for_calls(1);
            stop = true;
        });
        auto answer = choose_save_file(report, {bus.address()}, stop);
        stopper.join();
        EXPECT_FALSE(answer.has_value());
        EXPECT_EQ(portal.wait_for_closes(1), 1) << "the dialog was left on the screen";
    }
    {
        // An optional lets the other thread destroy the fake in the middle of the dialog; the test
        // expects the resulting "went away" failure rather than a hang.
        std::optional<FakeFileChooser> portal(std::in_place, bus.address(), ChooserReply::StayOpen);
        ASSERT_TRUE(portal->ok());
        std::atomic<bool> stop{false};
        std::thread crasher([&] {
            portal->wait_for_calls(1);
            portal.reset();
        });
        auto answer = choose_save_file(report, {bus.address()}, stop);
        crasher.join();
        ASSERT_FALSE(answer.has_value());
        EXPECT_NE(answer.error().message.find("went away"), std::string::npos) << answer.error().message;
    }
}

}  // namespace
}  // namespace kivo_ui

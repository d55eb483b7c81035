// The window's decisions about the desktop around it: its title, the clock
// it labels messages by, which arrivals notify, links, dropped files and
// attachments handed out, and the save banner.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "apps/chat/src/app/chat_app.h"
#include "apps/chat/src/app/desktop_jobs.h"
#include "apps/chat/src/app/notification_rules.h"
#include "apps/chat/src/app/save_banner.h"
#include "apps/chat/src/app/test_tick.h"
#include "apps/chat/src/app/test_window.h"
#include "apps/chat/src/app/window_title.h"
#include "apps/chat/src/attachments/test_folder.h"
#include "platform/blobstore/global_store.h"
#include "platform/ui/fake_file_chooser.h"
#include "platform/ui/test_daemons.h"

namespace chat::app {
namespace {

using attachments::testing::TestFolder;
using testing::tick;

// A desktop that records what the window asks of it.
class RecordingDesktop final : public kivo_ui::Desktop {
public:
    // Records each notification and always reports success, so the app never sees a failed notify.
    kivo::Status notify(kivo_ui::Notification n) override {
        shown.push_back(std::move(n));
        return {};
    }
    // Counts attention requests; the notification test expects exactly one after a notifying
    // arrival.
    void request_attention() override { ++attention; }
    // has_focus starts false, so by default the window counts as unfocused.
    bool focused() const override { return has_focus; }

    std::vector<kivo_ui::Notification> shown;
    int attention = 0;
    bool has_focus = false;
};

// Runs one update with a dark theme, a 1280x800 window and the given desktop, so notification code
// has a desktop to talk to.
void tick_on(ChatApp& app, kivo_ui::Desktop& desktop, double now = 1) {
    kivo_ui::Theme theme = kivo_ui::Theme::dark();
    kivo_ui::UpdateContext ctx;
    ctx.now = now;
    ctx.window = {0, 0, 1280, 800};
    ctx.theme = &theme;
    ctx.desktop = &desktop;
    app.update(ctx);
}

// Polls for work done on background threads: up to 500 updates 10 ms apart, about five seconds. It
// returns false on timeout so callers can ASSERT on it.
bool settle(ChatApp& app, const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        tick(app);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Dispatches a SendMessage with a constant timestamp so results do not depend on the real clock.
void post(ChatApp& app, std::string channel, std::string id, std::string author, std::string text = "hi",
          std::vector<Mention> mentions = {}) {
    ChatAction::SendMessage send{std::move(channel), std::move(id), std::move(author), 1782476000,
                                 std::move(text)};
    send.mentions = std::move(mentions);
    app.dispatch({send});
}

// --- Title --------------------------------------------------------------

TEST(WindowTitle, NamesTheChannelAndCountsUnreadElsewhere) {
    ChatApp app;
    tick(app);
    // The demo opens on c_crit; the title is built from its name and the unread total.
    ASSERT_EQ(app.state().current_channel, "c_crit");
    std::string channel = app.state().find_channel("c_crit")->info.name;
    std::uint64_t unread = total_unread(app.state());
    std::string expected = "#" + channel + " – Kivo Chat";
    // The count prefix appears only when something is unread. For example, 3 unread gives "(3)
    // #name – Kivo Chat".
    if (unread > 0) expected = "(" + std::to_string(unread) + ") " + expected;
    EXPECT_EQ(app.window_title(), expected);

    // A new message in another text channel adds one.
    std::string other;
    // Any unarchived text channel of the same workspace other than c_crit will do; the last one
    // found wins.
    for (const ChannelRow& row : app.state().channels)
        if (row.info.id != "c_crit" && row.info.kind == ChannelKind::Text && !row.info.archived &&
            row.info.workspace == "ws_acme")
            other = row.info.id;
    ASSERT_FALSE(other.empty());
    post(app, other, "m_title_1", "u_lena");
    tick(app);
    // One message in that channel raises the count by exactly one.
    EXPECT_EQ(app.window_title(), "(" + std::to_string(unread + 1) + ") #" + channel + " – Kivo Chat");

    ChatState none;
    none.current_channel.clear();
    // With no current channel, only the application name remains.
    EXPECT_EQ(window_title(none), "Kivo Chat");
}

// --- Clock --------------------------------------------------------------

class LocalZone : public ::testing::Test {
protected:
    // Saves TZ so TearDown can restore it, then pins the zone to Europe/Berlin and reloads it with
    // tzset.
    void SetUp() override {
        const char* tz = ::getenv("TZ");
        if (tz) saved = tz;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    void TearDown() override {
        // TZ is unset again if it was unset before, so later tests see the environment unchanged.
        if (saved)
            ::setenv("TZ", saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> saved;
};

TEST_F(LocalZone, TheLiveClockReadsLocalTimeAndCountsFromItsOwnToday) {
    // 2026-06-26 15:01 UTC, 17:01 in Berlin (summer time).
    const std::int64_t now = 1782486060;
    // local follows the clock; the default-built clock further down does not.
    ListClock local = ListClock::local(now);
    EXPECT_TRUE(local.follows_clock());
    // 17:01 is 15:01 UTC plus two hours of summer time.
    EXPECT_EQ(local.time_of_day(now), "17:01");
    // 86400 seconds, exactly one day earlier, reads Yesterday.
    EXPECT_EQ(local.day_label(now - 86400), "Yesterday");
    // 23:30 Berlin (21:30 UTC) on the 26th is today...
    EXPECT_EQ(local.day_label(1782509400), "Today");
    // ...and 00:30 Berlin on the 26th is 22:30 UTC on the 25th, yet today.
    EXPECT_EQ(local.day_label(1782426600), "Today");
    // A week later the same message reads seven days ago.
    local.advance(now + 7 * 86400);
    EXPECT_EQ(local.day_label(now), "7 days ago");

    // Screenshots and tests keep UTC and the fixed reference day, whatever TZ says.
    ListClock fixed;
    EXPECT_FALSE(fixed.follows_clock());
    // UTC, hence 15:01 rather than 17:01.
    EXPECT_EQ(fixed.time_of_day(now), "15:01");
    fixed.advance(now + 7 * 86400);
    // advance does not move this clock: yesterday is still counted from reference_instant.
    EXPECT_EQ(fixed.day_label(reference_instant - 86400), "Yesterday");
    // Even after advance, it equals a freshly made default clock.
    EXPECT_EQ(fixed, ListClock());
}

// --- Notifications ------------------------------------------------------

TEST(NotificationRules, DecideByAuthorMentionScreenFocusAndAccess) {
    struct Case {
        ArrivalFacts facts;
        // notify is the expected answer of should_notify for those facts.
        bool notify;
    };
    // from_reader, mentions_reader, channel_on_screen, window_focused, view_only
    const Case cases[] = {
        {{true, true, false, false, false}, false},   // the reader's own, even mentioning themselves
        {{true, false, false, false, false}, false},  // the reader's own elsewhere
        {{false, true, false, true, false}, true},    // a mention in another channel
        {{false, true, true, false, false}, true},    // a mention on screen while away
        {{false, true, true, true, false}, false},    // a mention the reader is looking at
        {{false, true, false, false, true}, true},    // a mention reaches a view-only reader too
        {{false, false, false, false, false}, true},  // another channel while away
        {{false, false, true, false, false}, false},  // the channel on screen
        {{false, false, false, true, false}, false},  // another channel while the window has focus
        {{false, false, false, false, true}, false},  // view-only: channels are muted
    };
    for (const Case& c : cases) {
        // Prints the five facts as digits so a failing case can be told apart.
        SCOPED_TRACE(::testing::Message()
                     << c.facts.from_reader << c.facts.mentions_reader << c.facts.channel_on_screen
                     << c.facts.window_focused << c.facts.view_only);
        EXPECT_EQ(should_notify(c.facts), c.notify);
    }
}

TEST(NotificationRules, TextIsCutOnACharacterAndNamesTheChannel) {
    MessageInfo m;
    m.channel = "c_1";
    // 199 ASCII bytes then the two-byte é. The expected body shows the cut drops the é whole and
    // adds an ellipsis rather than splitting it.
    m.text = std::string(199, 'a') + "é and more";
    kivo_ui::Notification n = notification_for(m, "Lena", "general", true);
    // true marks a mention, which changes the title's wording.
    EXPECT_EQ(n.title, "Lena mentioned you in #general");
    EXPECT_EQ(n.body, std::string(199, 'a') + "…");
    // The token is the channel id, which activating the notification later uses to open the
    // channel.
    EXPECT_EQ(n.token, "c_1");
    EXPECT_EQ(notification_for(m, "Lena", "general", false).title, "Lena in #general");
}

class AppNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        // Turns on live mode and sets a local user, so arrivals are judged for notifications.
        app.state().live = true;
        app.state().open_thread.reset();
        app.state().local_user = "u_me";
        tick_on(app, desktop);  // seeds the home workspace
        const ChannelRow* current = app.state().find_channel(app.state().current_channel);
        ASSERT_NE(current, nullptr);
        // Creates a second text channel, other, so messages can land off screen.
        app.dispatch({ChatAction::CreateChannel{current->info.workspace, current->info.category, other,
                                                "random", ChannelKind::Text}});
        // Posted during setup; the update that follows records it as already there, so it must
        // never notify.
        post(app, app.state().current_channel, "m_history", "u_lena", "old news");
        tick_on(app, desktop);  // the watch notes what is there
    }
    ChatApp app;
    RecordingDesktop desktop;
    std::string other = "c_other";
};

TEST_F(AppNotifications, HistoryIsQuietAndAMessageElsewhereNotifiesAndItsClickOpensTheChannel) {
    // The setup's history message produced nothing.
    EXPECT_TRUE(desktop.shown.empty());
    post(app, other, "m_n1", "u_lena", "lunch?");
    tick_on(app, desktop);
    // Expects one notification with the message text, the channel as token, and one attention
    // request.
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].body, "lunch?");
    EXPECT_EQ(desktop.shown[0].token, other);
    EXPECT_EQ(desktop.attention, 1);

    kivo_ui::EventContext ctx;
    // Activating with the channel token switches to that channel and asks to raise the window.
    app.handle_event(kivo_ui::Event::with_text(kivo_ui::EventKind::NotificationActivated, other), ctx);
    EXPECT_EQ(app.state().current_channel, other);
    EXPECT_TRUE(app.take_raise_request());
}

TEST_F(AppNotifications, OwnMessagesAndFocusedReadingStayQuiet) {
    // u_me is the local user, so this message counts as the reader's own and stays quiet even
    // though the window is unfocused.
    post(app, other, "m_n2", "u_me", "from my other machine");
    tick_on(app, desktop);
    // With focus, an ordinary arrival elsewhere is quiet, and so is a mention in the channel on
    // screen.
    desktop.has_focus = true;
    post(app, other, "m_n3", "u_lena", "while you look");
    post(app, app.state().current_channel, "m_n4", "u_lena", "@You here", {{"u_me", 0, 4, false}});
    tick_on(app, desktop);
    EXPECT_TRUE(desktop.shown.empty());
    // The same mention elsewhere notifies even with the focus.
    post(app, other, "m_n5", "u_lena", "@You there", {{"u_me", 0, 4, false}});
    tick_on(app, desktop);
    ASSERT_EQ(desktop.shown.size(), 1u);
    // The title's wording marks it as a mention.
    EXPECT_NE(desktop.shown[0].title.find("mentioned you"), std::string::npos);
}

// --- View-only ----------------------------------------------------------

TEST(ViewOnly, TheLiveWindowWritesNothing) {
    ChatApp app;
    tick(app);  // the demo, written by a permissive window
    // heads() is compared afterwards, so any write to the document fails the test.
    std::vector<crdt::Hash> before = app.document().heads();
    std::size_t unread_before = total_unread(app.state());
    app.state().live = true;
    app.state().repair_done = false;
    app.state().permissions = kivo_ui::PermissionContext::view_only();
    tick(app);
    // No person upserted, no read count, no repair.
    EXPECT_EQ(app.document().heads(), before);
    // Dispatch refuses whatever asks.
    post(app, "c_crit", "m_refused", "u_me");
    tick(app);
    EXPECT_EQ(app.document().heads(), before);
    // The refused message never reaches state, and the unread counts do not change.
    EXPECT_EQ(app.state().find_message("m_refused"), nullptr);
    EXPECT_EQ(total_unread(app.state()), unread_before);
    // A dropped file is refused as well.
    EXPECT_FALSE(app.share_dropped_file("/etc/hostname"));
}

// --- Save banner --------------------------------------------------------

TEST(SaveBanner, ShowsTheMostUrgentReport) {
    SaveStatus none;
    // An empty status shows no banner.
    EXPECT_FALSE(save_banner(none));
    // An error text gives a Problem banner that cannot be dismissed, even when a notice is also
    // present.
    SaveStatus full{"Not saved: the disk is full", "an interrupted save was dropped", false, true};
    EXPECT_EQ(save_banner(full), (Banner{"Not saved: the disk is full", BannerTone::Problem, false}));
    // Without an error, the notice shows and can be dismissed.
    SaveStatus repaired{"", "an interrupted save was dropped", false, true};
    std::optional<Banner> notice = save_banner(repaired);
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->text.find("an interrupted save was dropped"), std::string::npos);
    EXPECT_TRUE(notice->dismissible);
    repaired.notice_dismissed = true;
    // Once the notice is dismissed, the rest of the status gives the non-dismissible progress
    // banner.
    EXPECT_EQ(save_banner(repaired), (Banner{"Saving…", BannerTone::Progress, false}));
    Toast toast{"Saved a.pdf to /tmp", false, 10};
    // A toast built with 10 as its third field shows at time 9 and is gone at 10.
    EXPECT_EQ(save_banner(none, toast, 9)->text, "Saved a.pdf to /tmp");
    EXPECT_FALSE(save_banner(none, toast, 10));
}

TEST(SaveBanner, TheRepairNoticeIsDrawnUntilDismissed) {
    testing::Window w;
    // Setting the notice directly and redrawing puts a dismiss button on screen.
    w.app.state().save.notice = "an interrupted save was dropped";
    w.redraw();
    w.click(target::dismiss_notice);
    EXPECT_TRUE(w.app.state().save.notice_dismissed);
    // After the click, the button is no longer drawn.
    EXPECT_EQ(w.region(target::dismiss_notice), nullptr);
}

// --- Links --------------------------------------------------------------

TEST(MessageLinksInTheList, AClickOpensTheLinkAndTheTextStaysAsWritten) {
    testing::Window w;
    std::vector<std::string> opened;
    // Records URIs instead of handing them to the desktop.
    w.app.services().openers.open_uri = [&](const std::string& uri) {
        opened.push_back(uri);
        return kivo::Status{};
    };
    // The expected URIs below show that the comma after the https link, and the ")." after the
    // mailto link, are left out of the links.
    std::string text = "see https://example.org/a?b=1, or mail ada@x (mailto:ada@example.org).";
    post(w.app, w.app.state().current_channel, "m_link", "u_lena", text);
    w.app.scroll_to_latest();
    tick(w.app);
    w.redraw();
    EXPECT_EQ(w.app.state().find_message("m_link")->text, text);
    // The second link, index 1, has its own clickable region.
    ASSERT_NE(w.region("chat.link:1:m_link"), nullptr);
    EXPECT_EQ(w.label("chat.link:0:m_link"), "Open link https://example.org/a?b=1");
    // Clicked in reverse order, so the recorded order shows that each region opens its own link.
    w.click("chat.link:1:m_link");
    w.click("chat.link:0:m_link");
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:ada@example.org", "https://example.org/a?b=1"}));
}

// --- Files --------------------------------------------------------------

TEST(SafeFileName, KeepsOnlyAHarmlessLastPart) {
    // Each pair is an input and its expected name. The last input is 174 bytes and is cut to 160,
    // losing its extension.
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", "bashrc"},
        {"a/b\\c.txt", "c.txt"},
        {"..", "attachment"},
        {"", "attachment"},
        {"bell\a.txt", "bell_.txt"},
        {std::string(170, 'x') + ".png", std::string(160, 'x')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safe_file_name(in), out) << in;
    // Launchers and scripts are refused whatever their case, while an ordinary picture is allowed.
    EXPECT_FALSE(may_open_received("run.desktop"));
    EXPECT_FALSE(may_open_received("Install.SH"));
    EXPECT_TRUE(may_open_received("photo.jpg"));
}

class AppFiles : public ::testing::Test {
protected:
    // Most tests run with no chooser bus, so saves go straight to Downloads.
    void SetUp() override { start(""); }
    // `chooser_bus`: the bus of the save dialog's portal; empty: none.
    void start(const std::string& chooser_bus) {
        ::setenv("KIVO_CHAT_ATTACH_DIR", confined.path().c_str(), 1);
        // A file-system blob store in its own folder holds the shared bytes, so exports can read
        // them back.
        blobstore::set_store(std::make_shared<blobstore::FsBlobStore>(blobs.path(), blobstore::BlobLimits{}));
        app = std::make_unique<ChatApp>();
        ChatServices& services = app->services();
        // Replaces the app's DesktopJobs with one that writes into test folders, using the app's
        // own executor.
        services.desktop_jobs = std::make_unique<DesktopJobs>(
            *services.executor, ExportFolders{out.path() / "open", out.path() / "Downloads", chooser_bus});
        // Records opened paths instead of launching a handler.
        services.openers.open_file = [this](const std::string& path) {
            opened.push_back(path);
            return kivo::Status{};
        };
        tick(*app);
    }
    void TearDown() override {
        // The app is destroyed while the blob store is still set.
        app.reset();
        blobstore::set_store(nullptr);
        ::unsetenv("KIVO_CHAT_ATTACH_DIR");
    }
    // Drops a new file on the window and answers the id of the message
    // that shares it.
    std::string share_dropped(const std::string& name, const std::string& text) {
        // The file is written outside the folder named by KIVO_CHAT_ATTACH_DIR.
        std::filesystem::path file = elsewhere.write(name, text);
        std::size_t before = app->state().messages.size();
        kivo_ui::EventContext ctx;
        app->handle_event(kivo_ui::Event::with_text(kivo_ui::EventKind::FileDropped, file), ctx);
        // An empty id tells the caller that the share never arrived.
        if (!settle(*app, [&] { return app->state().messages.size() == before + 1; })) return "";
        return app->state().messages.back().id;
    }
    TestFolder confined, blobs, elsewhere, out;
    std::unique_ptr<ChatApp> app;
    std::vector<std::string> opened;
};

TEST_F(AppFiles, ADroppedFileFromOutsideTheFolderIsSharedAndCanBeOpenedAndSaved) {
    // The file lies outside the attachment folder, yet a drop still shares it.
    std::filesystem::path file = elsewhere.write("Plan Q3.txt", "the plan");
    std::size_t before = app->state().messages.size();
    kivo_ui::EventContext ctx;
    EXPECT_EQ(app->handle_event(kivo_ui::Event::with_text(kivo_ui::EventKind::FileDropped, file), ctx),
              kivo_ui::EventResult::Handled);
    ASSERT_TRUE(settle(*app, [&] { return app->state().messages.size() == before + 1; }));
    const MessageInfo* shared = &app->state().messages.back();
    ASSERT_TRUE(shared->attachment);
    EXPECT_EQ(shared->attachment->name(), "Plan Q3.txt");
    EXPECT_EQ(app->state().toast->text, "Attachment shared");
    std::string id = shared->id;

    // Two saves with no chooser bus both go through write_new_file into Downloads.
    app->activate(target::SaveAttachment{id});
    app->activate(target::SaveAttachment{id});
    // Waits until both save jobs have reported.
    ASSERT_TRUE(settle(*app, [&] { return !app->services().desktop_jobs->busy(); }));
    std::ifstream first(out.path() / "Downloads" / "Plan Q3.txt");
    // The second copy gets the numbered name instead of replacing the first.
    std::ifstream second(out.path() / "Downloads" / "Plan Q3 (1).txt");
    std::string a, b;
    std::getline(first, a);
    std::getline(second, b);
    EXPECT_EQ(a, "the plan");
    EXPECT_EQ(b, "the plan") << "a second save never replaces the first";

    app->activate(target::OpenAttachment{id});
    ASSERT_TRUE(settle(*app, [&] { return opened.size() == 1; }));
    // Opening writes a copy into the open folder and hands that path to the opener.
    EXPECT_EQ(std::filesystem::path(opened[0]).parent_path(), out.path() / "open");
}

TEST_F(AppFiles, AnOversizedOrMissingDropFailsWithTheImportTexts) {
    std::size_t before = app->state().messages.size();
    kivo_ui::EventContext ctx;
    // A path that does not exist fails inside the job.
    app->handle_event(
        kivo_ui::Event::with_text(kivo_ui::EventKind::FileDropped, (elsewhere.path() / "gone.txt").string()),
        ctx);
    ASSERT_TRUE(settle(*app, [&] { return !app->state().sharing.pending_import; }));
    EXPECT_EQ(app->state().toast->text, "Attachment import failed: file is unavailable");
    EXPECT_TRUE(app->state().toast->problem);

    std::filesystem::path big = elsewhere.path() / "big.bin";
    // 33,554,433 bytes is 32 MiB (33,554,432) plus one byte, just over the limit named in the
    // message.
    std::filesystem::resize_file(elsewhere.write("big.bin", ""), 33'554'433);
    app->handle_event(kivo_ui::Event::with_text(kivo_ui::EventKind::FileDropped, big.string()), ctx);
    ASSERT_TRUE(settle(*app, [&] { return !app->state().sharing.pending_import; }));
    EXPECT_EQ(app->state().toast->text, "Attachment import failed: file is not shareable or exceeds 32 MiB");
    // Neither failure added a message.
    EXPECT_EQ(app->state().messages.size(), before);
}

TEST_F(AppFiles, CtrlVSharesAPictureOnlyWhenNoTextIsThereToPaste) {
    kivo_ui::MemoryClipboard clipboard;
    kivo_ui::EventContext ctx;
    ctx.clipboard = &clipboard;
    clipboard.set_text("words");
    // With text on the clipboard, Ctrl+V pastes the text and starts no import.
    app->handle_event(kivo_ui::Event::chord('v', {.ctrl = true}), ctx);
    EXPECT_FALSE(app->state().sharing.pending_import) << "text goes to the composer";
    // With the text emptied, the same chord is handled by asking for the clipboard's picture.
    clipboard.set_text("");
    EXPECT_EQ(app->handle_event(kivo_ui::Event::chord('v', {.ctrl = true}), ctx),
              kivo_ui::EventResult::Handled);
    EXPECT_TRUE(app->state().sharing.pending_import) << "the clipboard's picture is asked for";
}

// "Save as…" on a desktop with a save dialog: the portal runs on a private
// session bus and answers as each case says.
class AppSaveDialog : public AppFiles {
protected:
    // Does not start the app; each test starts it once the private bus is up.
    void SetUp() override {}
};

TEST_F(AppSaveDialog, TheFileGoesWhereTheUserSaysNowhereOnCancelAndToDownloadsWithoutADialog) {
    KIVO_REQUIRE_TOOL("dbus-daemon");
    kivo_ui::testing_support::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    // Starts the app with the private bus as its chooser bus, so saves ask the dialog.
    start(bus.address());
    // Shares the file through a drop and waits for its message.
    std::string id = share_dropped("Plan Q3.txt", "the plan");
    ASSERT_FALSE(id.empty());
    namespace fs = std::filesystem;
    fs::path chosen = out.path() / "Chosen" / "my plan.txt";
    fs::create_directories(chosen.parent_path());
    auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    using kivo_ui::testing_support::ChooserReply;
    struct Case {
        std::optional<ChooserReply> portal;  // nullopt: nobody owns the portal's name
        fs::path written;                    // empty: nothing anywhere
        std::string toast;                   // empty: none
    };
    const Case cases[] = {
        // The user agreed to replace the file that is there.
        {ChooserReply::Choose, chosen, "Saved Plan Q3.txt to " + chosen.parent_path().string()},
        {ChooserReply::Cancel, {}, ""},
        {std::nullopt, out.path() / "Downloads" / "Plan Q3.txt",
         "Saved Plan Q3.txt to " + (out.path() / "Downloads").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.string());
        // Each case starts with older content in the chosen file, so a replacement can be told
        // from no replacement.
        std::ofstream(chosen) << "an older plan";
        std::optional<kivo_ui::testing_support::FakeFileChooser> portal;
        if (c.portal) {
            // The fake portal answers with the file URI of "my plan.txt", with the space written
            // as %20.
            portal.emplace(bus.address(), *c.portal,
                           "file://" + (out.path() / "Chosen" / "my%20plan.txt").string());
            ASSERT_TRUE(portal->ok());
        }
        app->state().toast.reset();
        app->activate(target::SaveAttachment{id});
        // A dialog job counts in asking_user, not busy, so that is what the test waits on.
        ASSERT_TRUE(settle(*app, [&] { return !app->services().desktop_jobs->asking_user(); }));
        if (portal) {
            // The portal was called once, proposing the cleaned name and the Downloads folder.
            auto calls = portal->wait_for_calls(1);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].current_name, "Plan Q3.txt");
            EXPECT_EQ(calls[0].current_folder, (out.path() / "Downloads").string());
        }
        // The chosen file holds the new bytes only in the Choose case.
        EXPECT_EQ(read(chosen), c.written == chosen ? "the plan" : "an older plan");
        fs::path downloaded = out.path() / "Downloads" / "Plan Q3.txt";
        // Downloads gets a copy only when nobody owns the portal's name.
        EXPECT_EQ(fs::exists(downloaded), c.written == downloaded);
        if (c.written == downloaded) {
            EXPECT_EQ(read(downloaded), "the plan");
        }
        // Only the chosen file and nothing half-written beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(chosen.parent_path()), fs::directory_iterator()), 1);
        if (c.toast.empty()) {
            EXPECT_FALSE(app->state().toast) << app->state().toast->text;
        } else {
            ASSERT_TRUE(app->state().toast);
            // Choose names the chosen folder and the fallback names Downloads; neither is a
            // problem toast.
            EXPECT_EQ(app->state().toast->text, c.toast);
            EXPECT_FALSE(app->state().toast->problem);
        }
    }
}

TEST(WriteChosenFile, ReplacesWholeOrLeavesTheOldFileWhole) {
    TestFolder folder;
    std::filesystem::path path = folder.write("kept.txt", "old");
    // A private mode set beforehand, to check that replacing keeps it.
    std::filesystem::permissions(path, std::filesystem::perms(0600));
    // Takes the temporary-and-rename path, since the folder accepts new files.
    auto written = write_chosen_file(path, {'n', 'e', 'w'});
    ASSERT_TRUE(written.has_value()) << written.error().message;
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "new");
    // 0600 survives because the temporary is given the old file's mode before the rename.
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600))
        << "the mode is kept";
    // A folder that is not there: a failure, and nothing made.
    EXPECT_FALSE(write_chosen_file(folder.path() / "gone" / "x.txt", {'x'}).has_value());
    // Only kept.txt remains, so neither call left a temporary behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace chat::app

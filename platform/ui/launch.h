#pragma once

// Start-up of a toolkit application: the launch record an entry point fills,
// the command line, and run_or_exit, which owns the process from then on.
//
//   kivo-chat                      opens the window
//   kivo-chat --shot out.png [--scenario NAME] [--size WxH] [--theme light|dark] [--scale S]
//   kivo-chat --list-scenarios
//   kivo-chat --help

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/result.h"
#include "platform/ui/app.h"
#include "platform/ui/theme.h"

namespace kivo_ui {

enum class ThemeChoice { Default, Light, Dark };

struct ShotSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const ShotSize&) const = default;
};

// A screenshot request as the command line gives it.
struct ShotRequest {
    std::optional<std::string> output;
    std::optional<std::string> scenario;
    std::optional<ShotSize> size;
    ThemeChoice theme = ThemeChoice::Default;
    float scale = 1.0f;  // interface scale
    bool operator==(const ShotRequest&) const = default;
};

enum class LaunchMode { Window, Screenshot };

// What the toolkit passes to the application's persistence callback. A
// screenshot only reads: it must not lock or change the user's document.
struct PersistenceArgs {
    std::string app_id;
    LaunchMode mode = LaunchMode::Window;
    std::optional<std::string> path;  // a document file chosen by the caller, else the default location
};

// The opened document store as the frame loop sees it, whatever the document
// type: the callback that opened it captures the store, and the application
// factory reaches the same store. after_frame appends what the frame changed;
// at_exit compacts.
struct PersistenceService {
    std::function<void()> after_frame;
    std::function<void()> at_exit;
};

// Hooks for any store with `kivo::Status end_frame()` (save what the frame
// changed) and `kivo::Status close()` (save and compact). The store must
// outlive the run; failures are reported on stderr, a repeated one once.
template <typename Store>
PersistenceService persistence_service(Store& store) {
    auto last_error = std::make_shared<std::string>();
    auto report = [last_error](const kivo::Status& status) {
        if (status) return;
        if (status.error().message == *last_error) return;
        *last_error = status.error().message;
        std::fprintf(stderr, "cannot save the document: %s\n", last_error->c_str());
    };
    return {[&store, report] { report(store.end_frame()); }, [&store, report] { report(store.close()); }};
}

struct LaunchRecord {
    // Also the window class and the name of the desktop entry.
    std::string app_id;
    // The window title when the application names none; empty: its name().
    std::string title;
    // The window icon as SVG text; empty: none.
    std::string icon_svg;
    // Shows a failure that stops the window from starting (a damaged or
    // locked workspace) to someone who may not see stderr; the text goes to
    // stderr as well. Absent: stderr only.
    std::function<void(const std::string& message)> report_startup_error;
    // Declared integrations; kept for the toolkit's own use and may be empty.
    std::vector<std::string> url_schemes;
    std::vector<std::string> mime_types;
    std::vector<std::string> file_extensions;
    std::vector<std::string> extra_args;
    std::vector<std::string> shot_scenarios;
    // A --scenario name outside shot_scenarios is a usage error (exit 2)
    // unless this is set; then the application renders it, as its base state.
    bool unknown_scenario_is_base = false;

    std::function<std::unique_ptr<App>()> make_app;
    // Renders one screenshot; absent: the toolkit's own renderer (render_default_shot).
    std::function<kivo::Status(const ShotRequest&)> render_shot;
    std::function<void(App&)> register_actions;
    std::function<ShotSize()> default_size;
    // Whether closing the last window quits the process.
    std::function<bool()> quit_on_close;
    std::function<kivo::Result<PersistenceService>(const PersistenceArgs&)> open_persistence;

    bool fullscreen = false;
    bool borderless = false;
    bool resizable = true;
    bool high_dpi = true;
};

// The parsed command line.
struct RunWindow {};
struct ListScenarios {};
struct ShowHelp {};
struct UsageError {
    std::string message;
};
using Command = std::variant<RunWindow, ShotRequest, ListScenarios, ShowHelp, UsageError>;

// Arguments after the program name. Any screenshot option makes the command a
// screenshot request, with or without --shot (the renderer then reports the
// missing output).
Command parse_command_line(const std::vector<std::string>& args);
std::string usage_text(const std::string& program);

// The theme a screenshot request asks for (dark by default) at its scale.
Theme shot_theme(const ShotRequest& request);

// Runs the command and returns the process exit status: 0 on success, 1 when
// a screenshot or the window fails (the failure text goes to stderr), 2 for a
// bad command line (with the usage text).
int run(const LaunchRecord& record, const std::vector<std::string>& args,
        const std::string& program = "kivo-chat");

// Reads the process arguments, runs, and exits the process with run's status
// unless it is 0, in which case it returns.
void run_or_exit(const LaunchRecord& record, int argc = 0, char** argv = nullptr);

// The toolkit's screenshot: builds the application, syncs, lays out, draws
// and writes the PNG. Used when the record has no render_shot of its own.
kivo::Status render_default_shot(const LaunchRecord& record, const ShotRequest& request);

}  // namespace kivo_ui

/*
 * Turns the process arguments into a Command and carries it out. run_or_exit gathers the
 * arguments, from argv or else from /proc/self/cmdline, drops the program name and calls run. run
 * parses with parse_command_line and answers usage errors, help and the scenario listing at once.
 * It then opens the record's persistence before anything is built, and either renders one
 * screenshot or builds the App and runs the window. Once persistence is open, every path returns
 * through finish, which calls at_exit before reporting the outcome and choosing the exit status.
 */
#include "platform/ui/launch.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/ui/shot_frame.h"
#include "platform/ui/window.h"

namespace kivo_ui {

namespace {

// Largest width or height that --size accepts, so "99999x10" is a usage error.
constexpr uint32_t max_shot_side = 16384;

// Accepts only a whole string of decimal digits that fits in uint32_t. from_chars stops at the
// first character it cannot use, so "10x" fails the end check. A leading sign fails because the
// target is unsigned, and overflow sets an error code. The empty string is refused before
// from_chars runs.
bool parse_uint(std::string_view s, uint32_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Splits at the first x or X: "640x480" gives 640 and 480. "640" has no separator, "0x10" splits
// into "0" and "10" and then fails the zero check, and "10x-3" fails in parse_uint.
std::optional<ShotSize> parse_size(std::string_view s) {
    size_t x = s.find_first_of("xX");
    if (x == std::string_view::npos) return std::nullopt;
    ShotSize size;
    if (!parse_uint(s.substr(0, x), size.width) || !parse_uint(s.substr(x + 1), size.height))
        return std::nullopt;
    if (size.width == 0 || size.height == 0 || size.width > max_shot_side || size.height > max_shot_side)
        return std::nullopt;
    return size;
}

std::optional<float> parse_scale(const std::string& s) {
    char* end = nullptr;
    float v = std::strtof(s.c_str(), &end);
    // strtof must consume the whole string, so "2x" stops at the x and is refused. The empty
    // string passes the end check, so it is refused separately. The negated range test also
    // refuses NaN; "0" and "9" fall outside [0.5, 4].
    if (s.empty() || end != s.c_str() + s.size() || !(v >= 0.5f && v <= 4.0f)) return std::nullopt;
    return v;
}

// Rebuilds argv from Linux's /proc/self/cmdline, where each argument ends in a NUL:
// "kivo\0--help\0" gives {"kivo", "--help"}. A final piece without a NUL is still kept. A file
// that cannot be read gives an empty vector.
std::vector<std::string> process_args() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// Uses the record's size only when the callback exists and both sides are nonzero, else 1280x800.
// Both the screenshot and the window start from this size.
ShotSize default_size(const LaunchRecord& record) {
    if (record.default_size) {
        ShotSize s = record.default_size();
        if (s.width && s.height) return s;
    }
    return {1280, 800};
}

// Keeps the text after the last slash: "/usr/bin/kivo-chat" gives "kivo-chat".
std::string program_name(const std::string& argv0) {
    size_t slash = argv0.rfind('/');
    return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

}  // namespace

// One pass over args. The first bad or unknown argument returns a UsageError at once, and so does
// help when it is reached. --list-scenarios is only remembered here, so the clash with screenshot
// options is checked after the loop in any order. Empty args mean the plain window.
Command parse_command_line(const std::vector<std::string>& args) {
    if (args.empty()) return RunWindow{};
    ShotRequest shot;
    bool any_shot_option = false;
    bool list = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inline_value;
        // Only arguments that start with "--" split at their first "=": "--scale=2" becomes
        // "--scale" with the inline value "2". "-h=x" stays whole and becomes an unknown argument.
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // Prefers the inline value. Otherwise it consumes the next argument by advancing i, so the
        // loop skips that argument. It returns false when nothing is left.
        auto value = [&](std::string& out) -> bool {
            if (inline_value) {
                out = *inline_value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") return ShowHelp{};
        if (arg == "--list-scenarios") {
            if (inline_value) return UsageError{"--list-scenarios takes no value"};
            list = true;
        } else if (arg == "--shot") {
            // An empty path, as from "--shot=", counts as missing.
            if (!value(v) || v.empty()) return UsageError{"--shot needs an output path"};
            shot.output = v;
            any_shot_option = true;
        } else if (arg == "--scenario") {
            if (!value(v)) return UsageError{"--scenario needs a name"};
            // The name is not checked here; run compares it with the record's scenarios.
            shot.scenario = v;
            any_shot_option = true;
        } else if (arg == "--size") {
            if (!value(v)) return UsageError{"--size needs WIDTHxHEIGHT"};
            auto size = parse_size(v);
            if (!size)
                return UsageError{
                    fmt::format("bad --size \"{}\": expected WIDTHxHEIGHT, each 1 to {}", v, max_shot_side)};
            shot.size = size;
            any_shot_option = true;
        } else if (arg == "--theme") {
            if (!value(v)) return UsageError{"--theme needs light or dark"};
            if (v == "light")
                shot.theme = ThemeChoice::Light;
            else if (v == "dark")
                shot.theme = ThemeChoice::Dark;
            else
                return UsageError{fmt::format("bad --theme \"{}\": expected light or dark", v)};
            any_shot_option = true;
        } else if (arg == "--scale") {
            if (!value(v)) return UsageError{"--scale needs a number"};
            auto scale = parse_scale(v);
            if (!scale)
                return UsageError{fmt::format("bad --scale \"{}\": expected a number from 0.5 to 4", v)};
            shot.scale = *scale;
            any_shot_option = true;
        } else {
            // Catches bare words such as "extra" and any single-dash option other than -h. The
            // message quotes the argument as typed, including its "=value".
            return UsageError{fmt::format("unknown argument \"{}\"", args[i])};
        }
    }
    if (list) {
        if (any_shot_option) return UsageError{"--list-scenarios cannot be combined with screenshot options"};
        return ListScenarios{};
    }
    // Any screenshot option makes this a ShotRequest even without --shot. output then stays empty,
    // and render_default_shot reports it as missing.
    return shot;
}

std::string usage_text(const std::string& program) {
    return fmt::format(
        "usage: {0}                 open the window\n"
        "       {0} --shot PATH [--scenario NAME] [--size WxH] [--theme light|dark] [--scale S]\n"
        "                           render one screenshot to a PNG file\n"
        "       {0} --list-scenarios  print the screenshot scenario names\n"
        "       {0} --help            print this text\n",
        program);
}

Theme shot_theme(const ShotRequest& request) {
    // Only an explicit light choice gives Light; both Default and Dark give Dark.
    return Theme::of(request.theme == ThemeChoice::Light ? Scheme::Light : Scheme::Dark, request.scale);
}

// The output path and the factory are checked before anything is built. After that the steps run
// in a fixed order: sync, layout, draw, floating surfaces, then the PNG. A failed layout returns
// before anything is drawn or written.
kivo::Status render_default_shot(const LaunchRecord& record, const ShotRequest& request) {
    if (!request.output) return kivo::fail("missing screenshot output");
    if (!record.make_app) return kivo::fail("the application cannot be built");
    std::unique_ptr<App> app = record.make_app();
    if (!app) return kivo::fail("the application cannot be built");
    if (record.register_actions) record.register_actions(*app);
    ShotSize size = request.size.value_or(default_size(record));
    ShotFrame frame(size.width, size.height, shot_theme(request));
    frame.sync(*app);
    if (auto laid = frame.layout(*app); !laid) return laid;
    DrawnFrame drawn = frame.draw(*app);
    frame.draw_floating_surfaces(*app, drawn);
    return frame.write_png(drawn, *request.output);
}

// Exits with 2 for a usage error or an unknown scenario, before persistence is opened or an App is
// built. Help and the scenario listing exit with 0 and touch nothing else.
int run(const LaunchRecord& record, const std::vector<std::string>& args, const std::string& program) {
    Command command = parse_command_line(args);
    if (auto* bad = std::get_if<UsageError>(&command)) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), bad->message.c_str(),
                     usage_text(program).c_str());
        return 2;
    }
    if (std::holds_alternative<ShowHelp>(command)) {
        std::fputs(usage_text(program).c_str(), stdout);
        return 0;
    }
    if (std::holds_alternative<ListScenarios>(command)) {
        for (const std::string& name : record.shot_scenarios) std::printf("%s\n", name.c_str());
        return 0;
    }
    // A scenario is refused only when the record lists scenarios and does not treat unknown ones
    // as its base state. With an empty list, any name reaches the renderer.
    if (auto* shot = std::get_if<ShotRequest>(&command);
        shot && shot->scenario && !record.unknown_scenario_is_base && !record.shot_scenarios.empty() &&
        std::find(record.shot_scenarios.begin(), record.shot_scenarios.end(), *shot->scenario) ==
            record.shot_scenarios.end()) {
        std::fprintf(stderr, "%s: unknown scenario \"%s\" (see --list-scenarios)\n%s", program.c_str(),
                     shot->scenario->c_str(), usage_text(program).c_str());
        return 2;
    }

    LaunchMode mode =
        std::holds_alternative<ShotRequest>(command) ? LaunchMode::Screenshot : LaunchMode::Window;
    // Failures always go to stderr, prefixed with the program name. Only the window mode also
    // passes them to report_startup_error.
    auto report = [&](const std::string& message) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
        if (mode == LaunchMode::Window && record.report_startup_error) record.report_startup_error(message);
    };
    // Starts with empty hooks, which finish and the shot path test before calling. Opening happens
    // before make_app, so a failed open exits with 1 without building the application.
    PersistenceService persistence;
    if (record.open_persistence) {
        auto opened = record.open_persistence(PersistenceArgs{record.app_id, mode, std::nullopt});
        if (!opened) {
            report(opened.error().message);
            return 1;
        }
        persistence = std::move(opened.value());
    }
    // Calls at_exit whatever the status, so the store is closed even after a failed shot or
    // window.
    auto finish = [&](kivo::Status status) {
        if (persistence.at_exit) persistence.at_exit();
        if (!status) {
            report(status.error().message);
            return 1;
        }
        return 0;
    };

    if (auto* shot = std::get_if<ShotRequest>(&command)) {
        // With the record's own renderer, run never calls after_frame; only at_exit runs, through
        // finish.
        if (record.render_shot) return finish(record.render_shot(*shot));
        kivo::Status status = render_default_shot(record, *shot);
        // after_frame runs only when the default shot succeeded, once per run.
        if (status && persistence.after_frame) persistence.after_frame();
        return finish(status);
    }

    if (!record.make_app) return finish(kivo::fail("the application cannot be built"));
    std::unique_ptr<App> app = record.make_app();
    if (!app) return finish(kivo::fail("the application cannot be built"));
    if (record.register_actions) record.register_actions(*app);
    WindowOptions options;
    // An empty record title falls back to the application's own name().
    options.title = record.title.empty() ? std::string(app->name()) : record.title;
    options.app_id = record.app_id;
    options.icon_svg = record.icon_svg;
    ShotSize size = default_size(record);
    options.width = int(size.width);
    options.height = int(size.height);
    options.resizable = record.resizable;
    options.high_dpi = record.high_dpi;
    options.fullscreen = record.fullscreen;
    options.borderless = record.borderless;
    // The window receives after_frame for its frame loop; at_exit is left for finish.
    options.after_frame = persistence.after_frame;
    // KIVO_UI_THEME=light or dark fixes the scheme; otherwise the window
    // follows the desktop's preference, dark when it states none.
    std::string_view chosen = std::getenv("KIVO_UI_THEME") ? std::getenv("KIVO_UI_THEME") : "";
    // With "light" the result is Light and Fixed, and with "dark" it is Dark and Fixed. Unset or
    // any other value gives Dark with the Desktop source, so Dark is only the starting scheme.
    options.scheme = chosen == "light" ? Scheme::Light : Scheme::Dark;
    options.scheme_source =
        chosen == "light" || chosen == "dark" ? SchemeSource::Fixed : SchemeSource::Desktop;
    kivo::Status status = run_window(*app, options);
    // Destroys the application before finish, so at_exit compacts the store after the App is gone.
    app.reset();
    return finish(status);
}

void run_or_exit(const LaunchRecord& record, int argc, char** argv) {
    std::vector<std::string> all;
    // Prefers the given argv and falls back to /proc when argc is 0 or argv is null, which are the
    // defaults.
    if (argc > 0 && argv)
        all.assign(argv, argv + argc);
    else
        all = process_args();
    std::string program = all.empty() ? std::string("kivo") : program_name(all.front());
    // The arguments after the program name; with nothing read, the list is empty and the window
    // opens.
    std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
    // Flushing stdout before run keeps earlier buffered output ahead of whatever run writes to
    // stderr. The second flush writes out help or the listing before the return or the exit.
    std::fflush(stdout);
    int status = run(record, args, program);
    std::fflush(stdout);
    // A zero status returns to the caller instead of ending the process.
    if (status != 0) std::exit(status);
}

}  // namespace kivo_ui

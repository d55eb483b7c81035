/*
 * Measures and paints the agent work block under a message. agent_work_height and draw_agent_work
 * both start from metrics_for, so the space the layout pass reserves matches what drawing fills.
 * The summary line is always drawn and registered as the toggle region. When the message id is in
 * expanded_work, the reasoning text and one line per step follow it. Small visitors map each state
 * and outcome variant to a phrase, a mark and a theme colour.
 */
#include "apps/chat/src/app/agent_work_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/text_fit.h"
#include "apps/chat/src/app/view_common.h"
#include "platform/ui/surface.h"

namespace chat::app {

namespace {

namespace surface = kivo_ui::surface;
using kivo_ui::Color;
using kivo_ui::Rect;

constexpr double text_size = 12.5;
constexpr double max_width = 560;
// The same lift goes to surface::card and to c.lift, so text contrast is judged against the card's
// actual fill.
constexpr double card_lift = 0.35;

// The geometry both the height and the drawing are taken from, so the two
// never disagree.
struct Metrics {
    double width = 0;    // the card's width
    double inner = 0;    // the text width inside it
    double summary = 0;  // the summary line's height
    double step = 0;     // one step line's height
    double pad = 0;      // inside the card, left and right
};

// Card width is capped at 560 scaled pixels, and inner width never drops below 40*s. For example,
// width 800 at s=1 gives width 560, pad 12 and inner 536. Line heights have floors of 30*s and
// 22*s, so a small font still leaves room for the dot and marks.
Metrics metrics_for(kivo_ui::TextRenderer& text, double width, double s) {
    Metrics m;
    m.width = std::min(width, max_width * s);
    m.pad = 12 * s;
    m.inner = std::max(m.width - 2 * m.pad, 40 * s);
    double line = text.line_height(text_size);
    m.summary = std::max(line + 12 * s, 30 * s);
    m.step = std::max(line + 6 * s, 22 * s);
    return m;
}

std::string reasoning_text(const AgentReasoning& reasoning) {
    // Any route other than Model reads as Floor.
    std::string_view route = reasoning.route == AgentRoute::Model ? "Model" : "Floor";
    // An empty why leaves only the route, e.g. "Model route".
    if (reasoning.why.empty()) return fmt::format("{} route", route);
    return fmt::format("{} route: {}", route, reasoning.why);
}

// For example, "Agent · Done: pinned the stage notes · since <time> · 1 step". The step count is
// left out for an empty trace, and it reads singular only for exactly one step.
std::string summary_line(const AgentWork& work) {
    std::string line =
        fmt::format("Agent · {} · since {}", agent_state_summary(work.state), time_of_day(work.since));
    if (!work.trace.empty())
        line += fmt::format(" · {} {}", work.trace.size(), work.trace.size() == 1 ? "step" : "steps");
    return line;
}

// Taken and Doing share the accent colour. The result is passed through contrast_fix before
// drawing.
Color state_colour(const kivo_ui::Colors& c, const AgentWorkState& state) {
    return std::visit(Overloaded{
                          [&](const AgentWorkState::Taken&) { return c.accent; },
                          [&](const AgentWorkState::Waiting&) { return c.warning; },
                          [&](const AgentWorkState::Doing&) { return c.accent; },
                          [&](const AgentWorkState::Done&) { return c.success; },
                          [&](const AgentWorkState::Refused&) { return c.danger; },
                      },
                      state.value);
}

// NoChange uses the muted text colour, so steps that changed nothing recede beside the others.
Color outcome_colour(const kivo_ui::Colors& c, const AgentStepOutcome& outcome) {
    return std::visit(Overloaded{
                          [&](const AgentStepOutcome::Asked&) { return c.warning; },
                          [&](const AgentStepOutcome::Applied&) { return c.success; },
                          [&](const AgentStepOutcome::NoChange&) { return c.text_muted; },
                          [&](const AgentStepOutcome::Refused&) { return c.danger; },
                      },
                      outcome.value);
}

}  // namespace

// Optional parts are dropped when empty: Waiting with no app is just "Waiting", and Doing adds ":
// did" and " · about" only when each is non-empty.
std::string agent_state_summary(const AgentWorkState& state) {
    return std::visit(
        Overloaded{
            [](const AgentWorkState::Taken&) { return std::string("Taken"); },
            [](const AgentWorkState::Waiting& w) {
                return w.app.empty() ? std::string("Waiting") : fmt::format("Waiting for {}", w.app);
            },
            [](const AgentWorkState::Doing& d) {
                std::string out = d.did.empty() ? std::string("Doing") : fmt::format("Doing: {}", d.did);
                if (!d.about.empty()) out += fmt::format(" · {}", d.about);
                return out;
            },
            [](const AgentWorkState::Done& d) {
                return d.did.empty() ? std::string("Done") : fmt::format("Done: {}", d.did);
            },
            [](const AgentWorkState::Refused&) { return std::string("Refused"); },
        },
        state.value);
}

std::string_view outcome_mark(const AgentStepOutcome& outcome) {
    return std::visit(Overloaded{
                          [](const AgentStepOutcome::Asked&) { return std::string_view("?"); },
                          [](const AgentStepOutcome::Applied&) { return std::string_view("✓"); },
                          [](const AgentStepOutcome::NoChange&) { return std::string_view("="); },
                          [](const AgentStepOutcome::Refused&) { return std::string_view("✕"); },
                      },
                      outcome.value);
}

// A Refused step with no reason reads only "Refused".
std::string outcome_text(const AgentStepOutcome& outcome) {
    return std::visit(Overloaded{
                          [](const AgentStepOutcome::Asked&) { return std::string("Asked"); },
                          [](const AgentStepOutcome::Applied&) { return std::string("Applied"); },
                          [](const AgentStepOutcome::NoChange&) { return std::string("No change"); },
                          [](const AgentStepOutcome::Refused& r) {
                              return r.why.empty() ? std::string("Refused")
                                                   : fmt::format("Refused: {}", r.why);
                          },
                      },
                      outcome.value);
}

// Collapsed, the height is the summary plus a 6*s gap. Expanded, it adds 4*s, then the wrapped
// reasoning plus 6*s if there is reasoning, then one step line per trace entry plus 8*s. For
// example, at s=1 with a 16 px line: summary 30, step 22, and four steps without reasoning give
// 30+4+88+8+6 = 136.
double agent_work_height(kivo_ui::TextRenderer& text, const AgentWork& work, bool expanded, double width,
                         double s) {
    Metrics m = metrics_for(text, width, s);
    double h = m.summary;
    if (expanded) {
        h += 4 * s;
        if (work.reasoning)
            h += text.measure(reasoning_text(*work.reasoning), text_size, m.inner).height + 6 * s;
        h += m.step * static_cast<double>(work.trace.size()) + 8 * s;
    }
    return h + 6 * s;
}

void draw_agent_work(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                     const MessageInfo& message, kivo_ui::Point origin, double width) {
    // A message without a record draws nothing and registers no region.
    if (!message.work) return;
    const AgentWork& work = *message.work;
    const kivo_ui::Theme& theme = *frame.theme;
    const kivo_ui::Colors& c = theme.colors;
    double s = theme.interface_scale;
    bool expanded = state.expanded_work.contains(message.id);
    Metrics m = metrics_for(*frame.text, width, s);
    // The trailing 6*s gap belongs to the row, not the card, so it is taken off the card height.
    double height = agent_work_height(*frame.text, work, expanded, width, s) - 6 * s;
    Rect card{origin.x, origin.y, m.width, height};
    surface::card(canvas, theme, card, 10 * s, card_lift);
    Color surface_colour = c.lift(card_lift);
    // Text colours are checked against the lifted fill with a 4.5 target. The state dot uses a
    // looser 3.0.
    Color text_colour = contrast_fix(c.text, surface_colour, 4.5);
    Color muted = contrast_fix(c.text_muted, surface_colour, 4.5);

    // The summary line: a dot in the state's colour, the state and its
    // start, the number of steps, and the chevron that tells it opens.
    Rect summary{card.left(), card.top(), card.width, m.summary};
    double cy = summary.center().y;
    canvas.fill_circle({summary.left() + m.pad + 4 * s, cy}, 4 * s,
                       contrast_fix(state_colour(c, work.state), surface_colour, 3.0));
    std::string_view chevron = expanded ? "▾" : "▸";
    double chevron_w = text_width(frame, chevron, text_size);
    // Text starts 16*s past the pad to clear the 8*s dot, and it ends 8*s before the chevron so
    // the ellipsis never touches it.
    double text_x = summary.left() + m.pad + 16 * s;
    double text_end = summary.right() - m.pad - chevron_w - 8 * s;
    text_at(canvas, frame,
            fit_ellipsis(*frame.text, summary_line(work), text_size, 2, std::max(text_end - text_x, 0.0)),
            text_x, cy, text_size, 2, text_colour);
    text_at(canvas, frame, chevron, summary.right() - m.pad - chevron_w, cy, text_size, 0, muted);
    // The region is registered in both states, so a click on the summary can open and close the
    // record.
    frame.add_region(canvas, summary, target::with(target::agent_work, message.id));
    // A collapsed record stops here, matching the collapsed case of agent_work_height.
    if (!expanded) return;

    double y = summary.bottom() + 4 * s;
    double x = card.left() + m.pad;
    if (work.reasoning) {
        std::string why = reasoning_text(*work.reasoning);
        // The reasoning is measured at m.inner, the same width agent_work_height used, so the y
        // advance matches the reserved height.
        double h = frame.text->measure(why, text_size, m.inner).height;
        frame.text->draw_text(canvas, why, {x, y}, text_size, muted, m.inner);
        y += h + 6 * s;
    }
    for (const AgentStep& step : work.trace) {
        // Each step is vertically centred in its own m.step band.
        double sy = y + m.step / 2;
        std::string_view mark = outcome_mark(step.outcome);
        Color mark_colour = contrast_fix(outcome_colour(c, step.outcome), surface_colour, 4.5);
        text_at(canvas, frame, mark, x, sy, text_size, 2, mark_colour);
        double label_x = x + 18 * s;
        // The resource at the right, muted, takes at most a third of the line.
        double resource_w = std::min(text_width(frame, step.resource, text_size), m.inner / 3);
        std::string resource = fit_ellipsis(*frame.text, step.resource, text_size, 0, resource_w);
        // The right edge is aligned using the width of the fitted, possibly ellipsized string, so
        // short resources sit flush right.
        double resource_x = card.right() - m.pad - text_width(frame, resource, text_size);
        text_at(canvas, frame, resource, resource_x, sy, text_size, 0, muted);
        std::string line = fmt::format("{} — {}", step.label, outcome_text(step.outcome));
        // The label and outcome get the space left of the resource, less a 10*s gap. The value is
        // clamped at zero so a crowded line never yields a negative width.
        double room = std::max(resource_x - 10 * s - label_x, 0.0);
        text_at(canvas, frame, fit_ellipsis(*frame.text, line, text_size, 0, room), label_x, sy, text_size, 0,
                text_colour);
        y += m.step;
    }
}

}  // namespace chat::app

#pragma once

// The right panel: the people of the current workspace, or the open thread
// with its reply composer. These are the rules its drawing follows, kept
// apart so that they can be checked without pixels.

#include <optional>
#include <string>
#include <vector>

#include "apps/chat/src/doc/read_model.h"
#include "platform/ui/geometry.h"

namespace chat::app {

struct ChatState;

struct PersonRow {
    PersonInfo person;
    std::optional<std::string> voice_channel;  // the name of the voice channel the person is in
    bool operator==(const PersonRow&) const = default;
};

// People in a voice channel first, then Online, Idle, Do not disturb,
// Offline, then by name; ties keep their order.
std::vector<PersonRow> sorted_people(const ChatState& state);

// "People" / "Collaborators" and "{n} {noun} · {workspace}".
std::string people_title(const std::vector<PersonRow>& rows);
std::string people_subtitle(const std::vector<PersonRow>& rows, const std::string& workspace);

// The thread header's close control: its rectangle in the panel and label,
// and the title's left edge. A compact window at scale up to 1.25 gets a
// "← Back" button at the top left and the title moved past it.
struct ThreadHeader {
    kivo_ui::Rect close;
    std::string close_label;
    double title_x = 0;
    bool operator==(const ThreadHeader&) const = default;
};
ThreadHeader thread_header(const kivo_ui::Rect& panel, bool compact, double scale);

}  // namespace chat::app

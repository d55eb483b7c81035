#pragma once

// A modal error box for failures that end the program before its window
// opens: someone who started it from a desktop menu never sees stderr.

#include <string>

namespace kivo_ui {

// Shows `message` in the desktop's error dialog titled `title` and waits
// until it is dismissed. Does nothing (quickly) without a display.
void show_error_dialog(const std::string& title, const std::string& message);

}  // namespace kivo_ui

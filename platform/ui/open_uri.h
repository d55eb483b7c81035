#pragma once

// Hands links and files to the desktop's default application for them (the
// browser, the mail program, the image viewer), as the user has set it up.

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace kivo_ui {

// True for the links a message may carry and a click may open: http, https
// and mailto. Anything else (file:, or a scheme that some installed program
// registered) could run or open local things on a stranger's say-so.
bool is_web_link(std::string_view uri);

// Opens `uri` with the desktop's handler for its scheme or type. Returns
// once the handler has been started, not when it is done; failure names the
// reason (no handler, malformed URI).
kivo::Status open_uri(const std::string& uri);

// Opens a local file (an absolute path) with the desktop's handler for its
// type.
kivo::Status open_file(const std::string& path);

}  // namespace kivo_ui

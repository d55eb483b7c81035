#pragma once

#include <string>
#include <string_view>

namespace kivo_actions {

// A readable label from a code identifier: "SendMessage" -> "Send message",
// "mark_read" -> "Mark read", "HTTPRequest" -> "Http request". Words split at
// lower-to-upper case changes, at the last capital of a capital run that is
// followed by a lower-case letter, at digits, and at '_', '-', '.' and
// spaces. The first word is capitalised, the rest lower-cased. Non-ASCII
// bytes are kept as they are.
std::string humanize_identifier(std::string_view identifier);

}  // namespace kivo_actions

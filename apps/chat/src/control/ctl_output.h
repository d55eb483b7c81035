#pragma once

// How `kivo-chat ctl` shows answers to a person: the resource tree
// indented, search hits one a line, messages with their time and author.

#include <cstdio>

#include "apps/chat/src/control/protocol.h"

namespace chat::control {

void print_result(std::FILE* out, Verb verb, const Json& result);
// One "changed" event line.
void print_event(std::FILE* out, const Json& event);

}  // namespace chat::control

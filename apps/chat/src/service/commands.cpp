/*
 * Maps a command-line verb to its handler. Any other verb, including an empty one, gives null.
 */
#include "apps/chat/src/service/commands.h"

namespace chat::service {

Command find_command(std::string_view verb) {
    if (verb == "serve") return serve_command;
    if (verb == "invite") return invite_command;
    if (verb == "join") return join_command;
    return nullptr;
}

}  // namespace chat::service

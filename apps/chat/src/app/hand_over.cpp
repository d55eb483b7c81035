/*
 * Asks the instance at the control socket to raise its window and maps the answer to a hand-over
 * outcome: success, nobody listening, or a failure logged on stderr.
 */
#include "apps/chat/src/app/hand_over.h"

#include <cstdio>

#include "apps/chat/src/control/control_client.h"

namespace chat::app {

HandOver hand_over_to_running(const std::string& socket_path, int timeout_ms) {
    auto raised = control::ask_instance(socket_path, control::Verb::Raise, Json::object(), timeout_ms);
    if (raised) return HandOver::Done;
    if (raised.error().no_instance) return HandOver::NoInstance;
    std::fprintf(stderr, "kivo-chat: the running instance did not come to the front: %s\n",
                 raised.error().message.c_str());
    return HandOver::Failed;
}

}  // namespace chat::app

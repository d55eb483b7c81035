#include "apps/chat/src/app/hand_over.h"

#include <cstdio>

#include "apps/chat/src/control/control_client.h"
#include "apps/chat/src/control/protocol.h"

namespace chat::app {

HandOver hand_over_to_running(const std::string& socket_path, int timeout_ms) {
    auto client = control::ControlClient::connect(socket_path);
    if (!client) {
        if (client.error().no_instance) return HandOver::NoInstance;
        std::fprintf(stderr, "kivo-chat: %s\n", client.error().message.c_str());
        return HandOver::Failed;
    }
    if (auto sent = client->send_line(control::request_line(1, control::Verb::Raise)); !sent) {
        std::fprintf(stderr, "kivo-chat: %s\n", sent.error().message.c_str());
        return HandOver::Failed;
    }
    auto line = client->read_line(timeout_ms);
    if (!line || !*line) {
        std::fprintf(stderr, "kivo-chat: the running instance did not answer\n");
        return HandOver::Failed;
    }
    auto answer = parse_json(**line);
    if (!answer || !answer->is_object() || answer->value("ok", false) != true) {
        std::string why = answer && answer->is_object() ? answer->value("error", std::string("no answer"))
                                                        : std::string("a malformed answer");
        std::fprintf(stderr, "kivo-chat: the running instance refused: %s\n", why.c_str());
        return HandOver::Failed;
    }
    return HandOver::Done;
}

}  // namespace chat::app

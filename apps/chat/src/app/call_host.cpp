#include "apps/chat/src/app/call_host.h"

#include "apps/chat/src/app/chat_app.h"

namespace chat::app {

void ChatCallHost::dispatch(const ChatAction& action) {
    m_app.dispatch(action);
}

bool ChatCallHost::may_write() const {
    return m_app.state().may_write();
}

const std::string& ChatCallHost::local_user() const {
    return m_app.state().local_user;
}

std::string ChatCallHost::current_workspace() const {
    return m_app.state().current_workspace;
}

std::vector<ChannelInfo> ChatCallHost::channels() const {
    return list_channels(m_app.document());
}

// Read from the document rather than the last refresh, so that a join and
// the peer connection right after it see the same roster.
std::vector<CallParticipant> ChatCallHost::participants(std::string_view channel) const {
    return list_presence(m_app.document(), channel);
}

void ChatCallHost::set_status(std::string text) {
    m_app.state().status_line = std::move(text);
}

// Every call change is state the next frame draws, and a call keeps frames
// coming while it runs.
void ChatCallHost::request_redraw() {}

MediaTransport* ChatCallHost::transport() {
    return m_app.services().media.get();
}

MediaTransport* ChatCallHost::open_transport() {
    ChatServices& services = m_app.services();
    if (!services.media && services.make_media) services.media = services.make_media();
    return services.media.get();
}

void ChatCallHost::close_transport() {
    m_app.services().media.reset();
}

CallMedia& ChatCallHost::media() {
    return *m_app.services().call_media;
}

SequenceTable& ChatCallHost::sequences() {
    return m_app.services().media_sequences;
}

}  // namespace chat::app

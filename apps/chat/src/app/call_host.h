#pragma once

// The application as the call logic sees it: the document for writes and
// rosters, the permission, the status line, and the media services.

#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/media/call_state.h"

namespace chat::app {

class ChatApp;

class ChatCallHost final : public CallHost {
public:
    explicit ChatCallHost(ChatApp& app) : m_app(app) {}

    void dispatch(const ChatAction& action) override;
    bool may_write() const override;
    const std::string& local_user() const override;
    std::string current_workspace() const override;
    std::vector<ChannelInfo> channels() const override;
    std::vector<CallParticipant> participants(std::string_view channel) const override;
    void set_status(std::string text) override;
    void request_redraw() override;
    MediaTransport* transport() override;
    MediaTransport* open_transport() override;
    void close_transport() override;
    CallMedia& media() override;
    SequenceTable& sequences() override;

private:
    ChatApp& m_app;
};

}  // namespace chat::app

#pragma once

// The one way call media leaves and enters this instance. Two kinds exist:
// PeerMediaTransport sends to other machines over the peer-to-peer endpoint;
// SimulatedMediaTransport only loops frames back locally.
//
// Every operation is called on the UI thread and never waits on the network.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/chat/src/media/media_frame.h"

namespace chat {

// The protocol identifier (ALPN) of media connections.
inline constexpr const char* media_alpn = "kivo-chat-media/0";
// At most this many frames leave `poll` per call.
inline constexpr std::size_t max_polled_frames = 64;
// Capacity of the incoming queue and of each peer's outgoing queue.
inline constexpr std::size_t media_queue_capacity = 128;

class MediaTransport {
public:
    virtual ~MediaTransport() = default;

    virtual bool is_networked() const = 0;
    virtual std::optional<std::string> ticket() const = 0;
    virtual bool connect(const std::string& ticket) = 0;
    // Bookkeeping only: sending does not consult the published kinds.
    virtual void publish_kind(MediaKind kind);
    virtual void unpublish_kind(MediaKind kind);
    virtual void add_peer(const std::string& user);
    // False when the frame is invalid or (peer transport) no peer took it.
    virtual bool send(const MediaFrame& frame) = 0;
    virtual std::vector<MediaFrame> poll() = 0;

    const std::vector<MediaKind>& published_kinds() const { return m_published; }
    const std::vector<std::string>& peers() const { return m_peers; }

private:
    std::vector<MediaKind> m_published;
    std::vector<std::string> m_peers;
};

// Loops frames back to this instance: at most 128 wait to be polled.
class SimulatedMediaTransport final : public MediaTransport {
public:
    bool is_networked() const override { return false; }
    std::optional<std::string> ticket() const override { return "sim://local"; }
    bool connect(const std::string&) override { return true; }
    bool send(const MediaFrame& frame) override;
    std::vector<MediaFrame> poll() override;

private:
    std::vector<MediaFrame> m_loop;
};

// The transport for this process: a peer transport on a desktop session
// (DBUS_SESSION_BUS_ADDRESS or WAYLAND_DISPLAY set) unless it cannot start,
// otherwise the simulated one.
std::unique_ptr<MediaTransport> create_media_transport();

}  // namespace chat

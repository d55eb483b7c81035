/*
 * Keeps the base transport's published kinds and peers as duplicate-free lists, implements the
 * loopback transport as a bounded first-in-first-out queue, and picks the transport this process
 * uses.
 */
#include "apps/chat/src/media/media_transport.h"

#include <algorithm>
#include <cstdlib>

#include "apps/chat/src/media/peer_media_transport.h"

namespace chat {

void MediaTransport::publish_kind(MediaKind kind) {
    if (std::find(m_published.begin(), m_published.end(), kind) == m_published.end())
        m_published.push_back(kind);
}

void MediaTransport::unpublish_kind(MediaKind kind) {
    m_published.erase(std::remove(m_published.begin(), m_published.end(), kind), m_published.end());
}

void MediaTransport::add_peer(const std::string& user) {
    if (std::find(m_peers.begin(), m_peers.end(), user) == m_peers.end()) m_peers.push_back(user);
}

bool SimulatedMediaTransport::send(const MediaFrame& frame) {
    // A full loop refuses the new frame rather than dropping an older one.
    if (!validate_media_frame(frame) || m_loop.size() >= media_queue_capacity) return false;
    m_loop.push_back(frame);
    return true;
}

std::vector<MediaFrame> SimulatedMediaTransport::poll() {
    // Oldest first: with 100 waiting, one poll returns 64 and leaves 36.
    std::size_t count = std::min(m_loop.size(), max_polled_frames);
    std::vector<MediaFrame> out(std::make_move_iterator(m_loop.begin()),
                                std::make_move_iterator(m_loop.begin() + static_cast<std::ptrdiff_t>(count)));
    m_loop.erase(m_loop.begin(), m_loop.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

std::unique_ptr<MediaTransport> create_media_transport() {
    const bool desktop = std::getenv("DBUS_SESSION_BUS_ADDRESS") || std::getenv("WAYLAND_DISPLAY");
    if (!desktop) return std::make_unique<SimulatedMediaTransport>();
    auto peer = PeerMediaTransport::create();
    // A peer transport that fails to start falls back to loopback.
    if (!peer) return std::make_unique<SimulatedMediaTransport>();
    return std::move(*peer);
}

}  // namespace chat

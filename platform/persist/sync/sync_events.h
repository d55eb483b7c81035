#pragma once

// What crosses between the sync service's network thread and the thread
// that owns the document. Both directions are bounded queues.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/crdt/change.h"
#include "platform/crdt/document.h"
#include "platform/p2p/node_id.h"
#include "platform/persist/sync/sync_wire.h"

namespace kivo::sync {

// Network thread -> document thread.
struct SessionOpened {
    std::uint64_t session = 0;
    p2p::NodeId peer;
};
struct PeerVersion {
    std::uint64_t session = 0;
    crdt::VersionVector version;
};
struct Received {
    std::uint64_t session = 0;
    std::vector<crdt::Change> changes;  // decoded and hash-checked, not yet applied
};
struct SessionClosed {
    std::uint64_t session = 0;
};
struct JoinRefused {
    std::string reason;
};
// The session's outgoing queue ran low while backlog frames were being
// sent: room for more of the backlog.
struct Writable {
    std::uint64_t session = 0;
};
using Inbound = std::variant<SessionOpened, PeerVersion, Received, SessionClosed, JoinRefused, Writable>;
// Shared, because a queue that is full consumes the value offered to it:
// the network side keeps its own reference and offers the event again later.
using InboundItem = std::shared_ptr<Inbound>;

// Document thread -> network thread.
struct SendFrame {
    std::uint64_t session = 0;
    Bytes frame;
    // Part of a backlog: the network side answers with Writable once the
    // session's queue runs low, and only then is more of it made.
    bool backlog = false;
};
struct CloseSession {
    std::uint64_t session = 0;
    std::string reason;
};
using Outbound = std::variant<SendFrame, CloseSession>;
// Shared for the same reason as InboundItem.
using OutboundItem = std::shared_ptr<Outbound>;

inline constexpr std::size_t inbound_capacity = 16;
// A session asks for more of a backlog while less than this waits in its
// queue; the document thread then makes a few frames more.
inline constexpr std::size_t backlog_low_water = 1024 * 1024;
inline constexpr std::size_t backlog_frames_per_room = 4;
inline constexpr std::size_t outbound_capacity = 512;

}  // namespace kivo::sync

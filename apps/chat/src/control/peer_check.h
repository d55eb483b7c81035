#pragma once

// Only the user who runs the instance may drive it: the kernel tells who is
// at the other end of a Unix socket, and anyone else is turned away before
// a byte of theirs is read.

#include <sys/types.h>

#include "platform/base/result.h"

namespace chat::control {

struct PeerCredential {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const PeerCredential&) const = default;
};

// The credential of the process connected on `fd` (SO_PEERCRED).
kivo::Result<PeerCredential> peer_credential(int fd);

// Accepts exactly the instance's own user; root gets no exception.
kivo::Status check_peer(const PeerCredential& peer, uid_t own_uid);

}  // namespace chat::control

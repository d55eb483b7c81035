/*
 * Asks the kernel for the pid, uid and gid at the other end of a Unix socket with SO_PEERCRED, and
 * admits only a uid equal to the instance's own.
 */
#include "apps/chat/src/control/peer_check.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace chat::control {

kivo::Result<PeerCredential> peer_credential(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    // A returned length other than the full struct size also counts as failure.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return kivo::fail(std::string("cannot read peer credentials: ") + std::strerror(errno));
    return PeerCredential{cred.pid, cred.uid, cred.gid};
}

kivo::Status check_peer(const PeerCredential& peer, uid_t own_uid) {
    if (peer.uid != own_uid)
        return kivo::fail("connection from user " + std::to_string(peer.uid) + " refused");
    return {};
}

}  // namespace chat::control

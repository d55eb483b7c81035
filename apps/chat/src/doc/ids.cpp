/*
 * Builds an id from the prefix and sixteen random bytes from libuuid, each written as two
 * lower-case hex digits, high half first.
 */
#include "apps/chat/src/doc/ids.h"

#include <uuid/uuid.h>

namespace chat {

std::string new_id(std::string_view prefix) {
    uuid_t uuid;
    uuid_generate_random(uuid);
    static constexpr char digits[] = "0123456789abcdef";
    std::string id(prefix);
    for (unsigned char byte : uuid) {
        id += digits[byte >> 4];
        id += digits[byte & 0x0F];
    }
    return id;
}

}  // namespace chat

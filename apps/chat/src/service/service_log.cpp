#include "apps/chat/src/service/service_log.h"

#include <unistd.h>

#include <ctime>

namespace chat::service {

void log_line(const std::string& text) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = std::string(stamp) + " kivo-chat: " + text + "\n";
    // One write per line, so lines from several threads never interleave.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace chat::service

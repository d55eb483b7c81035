/*
 * Lists NAL unit types by scanning for 00 00 01 and masking the low five bits of the byte that
 * follows. A four-byte start code is found through its last three bytes. is_key_frame and
 * has_parameter_sets simply search that list.
 */
#include "platform/callstream/nal_units.h"

#include <algorithm>

namespace kivo_callstream {

std::vector<std::uint8_t> nal_types(std::span<const std::uint8_t> unit) {
    std::vector<std::uint8_t> types;
    for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            types.push_back(unit[i + 3] & 0x1f);
            // Together with ++i this moves past the start code and the header byte, so a header
            // byte of zero cannot begin a false match.
            i += 3;
        }
    }
    return types;
}

bool is_key_frame(std::span<const std::uint8_t> unit) {
    auto types = nal_types(unit);
    return std::find(types.begin(), types.end(), nal_idr) != types.end();
}

bool has_parameter_sets(std::span<const std::uint8_t> unit) {
    auto types = nal_types(unit);
    // Both types must be present; an SPS without a PPS does not count.
    return std::find(types.begin(), types.end(), nal_sps) != types.end() &&
           std::find(types.begin(), types.end(), nal_pps) != types.end();
}

}  // namespace kivo_callstream

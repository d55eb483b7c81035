#pragma once

// Reading the NAL unit types of an Annex B access unit (units separated by
// 00 00 01 or 00 00 00 01 start codes), enough to tell a key frame and its
// parameter sets from the rest.

#include <cstdint>
#include <span>
#include <vector>

namespace kivo_callstream {

inline constexpr std::uint8_t nal_idr = 5;
inline constexpr std::uint8_t nal_sps = 7;
inline constexpr std::uint8_t nal_pps = 8;

// The type of every NAL unit in order; linear in the input, any bytes are safe.
std::vector<std::uint8_t> nal_types(std::span<const std::uint8_t> unit);

bool is_key_frame(std::span<const std::uint8_t> unit);
bool has_parameter_sets(std::span<const std::uint8_t> unit);

}  // namespace kivo_callstream

#pragma once

// One unit of call media and its wire form (all integers little-endian):
//
//   kind u8 | sequence u64 | timestamp ms u64 | sender length N u16 | sender (N bytes, UTF-8)
//   | payload length P u32 | payload (P bytes)
//
// A frame that breaks a limit is invalid: it is never encoded and never
// delivered. Decoding accepts exactly 23 + N + P bytes and nothing else.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace chat {

enum class MediaKind : std::uint8_t {
    Microphone = 0,
    Camera = 1,
    Screen = 2,
};

// "Microphone", "Camera", "Screen sharing".
std::string_view display_name(MediaKind kind);

// Media timestamps count whole milliseconds; the count fits in 64 bits.
using MediaTimestamp = std::chrono::duration<std::uint64_t, std::milli>;

inline constexpr std::size_t max_sender_bytes = 256;
inline constexpr std::size_t max_payload_bytes = 2097152;
inline constexpr std::size_t frame_header_bytes = 23;
// 2,097,431: the largest valid encoded frame.
inline constexpr std::size_t max_encoded_frame_bytes =
    frame_header_bytes + max_sender_bytes + max_payload_bytes;

struct MediaFrame {
    std::string sender;
    std::vector<std::uint8_t> payload;
    MediaTimestamp timestamp{0};
    std::uint64_t sequence = 0;
    MediaKind kind = MediaKind::Microphone;

    bool operator==(const MediaFrame&) const = default;
};

// Why a frame is invalid, or success.
kivo::Status validate_media_frame(const MediaFrame& frame);

// The exact 23 + N + P bytes, reserved in one allocation.
kivo::Result<std::vector<std::uint8_t>> encode_media_frame(const MediaFrame& frame);
// Appends the encoding after what `out` already holds (a record prefix, for
// instance); `out` is unchanged when the frame is invalid.
kivo::Status append_media_frame(std::vector<std::uint8_t>& out, const MediaFrame& frame);

// No frame for anything but a well-formed, complete encoding.
std::optional<MediaFrame> decode_media_frame(std::span<const std::uint8_t> bytes);
// The same, taking the buffer over: the payload is moved to the front of it
// and keeps its memory, so a large frame is not allocated and copied again.
std::optional<MediaFrame> decode_media_frame(std::vector<std::uint8_t>&& bytes);

bool is_valid_utf8(std::string_view text);

}  // namespace chat

/*
 * Validates media frames and converts them to and from the little-endian wire layout declared in
 * the header. Encoding validates first and writes nothing for an invalid frame. Both decode
 * overloads share `decode_head`, which checks every length against the buffer before reading, so a
 * frame is produced only from an exact, complete encoding.
 */
#include "apps/chat/src/media/media_frame.h"

#include <cstring>

namespace chat {
namespace {

// Writes the lowest byte first: a u16 of 3 becomes 03 00.
template <typename T>
void put_le(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

template <typename T>
T get_le(const std::uint8_t* in) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return static_cast<T>(value);
}

}  // namespace

std::string_view display_name(MediaKind kind) {
    switch (kind) {
        case MediaKind::Microphone:
            return "Microphone";
        case MediaKind::Camera:
            return "Camera";
        case MediaKind::Screen:
            return "Screen sharing";
    }
    // Reached only for a kind value outside the three enumerators.
    return "Media";
}

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, accepted; C0 80 gives 0 in two bytes, an
        // overlong form refused below.
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

kivo::Status validate_media_frame(const MediaFrame& frame) {
    // The cast catches values outside the enum that a plain switch would miss.
    if (static_cast<std::uint8_t>(frame.kind) > 2) return kivo::fail("unknown media kind");
    if (frame.sender.empty() || frame.sender.size() > max_sender_bytes)
        return kivo::fail("sender must be 1 to 256 bytes");
    if (!is_valid_utf8(frame.sender)) return kivo::fail("sender is not UTF-8");
    if (frame.payload.size() > max_payload_bytes) return kivo::fail("payload exceeds 2097152 bytes");
    return {};
}

kivo::Status append_media_frame(std::vector<std::uint8_t>& out, const MediaFrame& frame) {
    // Validation precedes any write, so `out` is unchanged on failure.
    if (auto valid = validate_media_frame(frame); !valid) return valid;
    out.reserve(out.size() + frame_header_bytes + frame.sender.size() + frame.payload.size());
    out.push_back(static_cast<std::uint8_t>(frame.kind));
    put_le<std::uint64_t>(out, frame.sequence);
    put_le<std::uint64_t>(out, frame.timestamp.count());
    // These narrowing casts cannot truncate because validation already bounded the sender to 256
    // bytes and the payload to 2097152 bytes.
    put_le<std::uint16_t>(out, static_cast<std::uint16_t>(frame.sender.size()));
    out.insert(out.end(), frame.sender.begin(), frame.sender.end());
    put_le<std::uint32_t>(out, static_cast<std::uint32_t>(frame.payload.size()));
    out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    return {};
}

kivo::Result<std::vector<std::uint8_t>> encode_media_frame(const MediaFrame& frame) {
    std::vector<std::uint8_t> out;
    // The Status error is copied into a failed Result; the partly empty `out` is discarded.
    if (auto appended = append_media_frame(out, frame); !appended)
        return kivo::fail(appended.error().message);
    return out;
}

namespace {

// Everything of a frame but its payload, which starts at `payload_offset`.
struct DecodedHead {
    MediaFrame frame;
    std::size_t payload_offset = 0;
};

std::optional<DecodedHead> decode_head(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes[0] > 2) return std::nullopt;
    // 19 bytes cover kind, sequence, timestamp and the sender length at offsets 0, 1, 9 and 17.
    if (bytes.size() < 19) return std::nullopt;
    const std::size_t sender_size = get_le<std::uint16_t>(bytes.data() + 17);
    if (sender_size == 0 || sender_size > max_sender_bytes || bytes.size() < 19 + sender_size)
        return std::nullopt;
    std::string sender(reinterpret_cast<const char*>(bytes.data() + 19), sender_size);
    if (!is_valid_utf8(sender)) return std::nullopt;
    // Makes sure the four-byte payload length at offset 19 + N is present before reading it.
    if (bytes.size() < frame_header_bytes + sender_size) return std::nullopt;
    const std::size_t payload_size = get_le<std::uint32_t>(bytes.data() + 19 + sender_size);
    // The total must match exactly: sender "u_a" with a two-byte payload needs 23 + 3 + 2 = 28
    // bytes, and 27 or 29 are refused.
    if (payload_size > max_payload_bytes || bytes.size() != frame_header_bytes + sender_size + payload_size)
        return std::nullopt;

    DecodedHead head;
    head.frame.kind = static_cast<MediaKind>(bytes[0]);
    head.frame.sequence = get_le<std::uint64_t>(bytes.data() + 1);
    head.frame.timestamp = MediaTimestamp(get_le<std::uint64_t>(bytes.data() + 9));
    head.frame.sender = std::move(sender);
    head.payload_offset = frame_header_bytes + sender_size;
    return head;
}

}  // namespace

std::optional<MediaFrame> decode_media_frame(std::span<const std::uint8_t> bytes) {
    auto head = decode_head(bytes);
    if (!head) return std::nullopt;
    // This overload copies the payload out of the borrowed span.
    head->frame.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(head->payload_offset),
                               bytes.end());
    return std::move(head->frame);
}

std::optional<MediaFrame> decode_media_frame(std::vector<std::uint8_t>&& bytes) {
    auto head = decode_head(bytes);
    if (!head) return std::nullopt;
    // Erasing the 23 + N head shifts the payload to the front of the same buffer, which then
    // becomes the frame's payload.
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head->payload_offset));
    head->frame.payload = std::move(bytes);
    return std::move(head->frame);
}

}  // namespace chat

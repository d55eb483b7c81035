#pragma once

// Decodes one H.264 stream (Annex B access units, OpenH264) into pictures
// ready for the canvas: premultiplied ARGB32 `kivo_ui::Image`s. Any bytes
// are safe to feed; what does not decode yields no picture, and a decoder
// that joined mid-stream yields nothing until the next key frame.
//
// Thread-bound: one thread uses a decoder at a time.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/ui/image_codec.h"

class ISVCDecoder;

namespace kivo_callstream {

// Pictures larger than this on either side are refused, so that a hostile
// stream cannot make the receiver allocate without bound.
inline constexpr int max_decoded_side = 4096;

class H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(H264Decoder&& other) noexcept;
    H264Decoder& operator=(H264Decoder&& other) noexcept;
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // The picture this access unit completes, if any.
    std::optional<kivo_ui::Image> decode(std::span<const std::uint8_t> unit);

private:
    ISVCDecoder* m_decoder = nullptr;
};

}  // namespace kivo_callstream

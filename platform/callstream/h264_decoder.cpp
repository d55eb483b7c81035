/*
 * Wraps one OpenH264 decoder and turns each decoded I420 picture into an ARGB32 kivo_ui::Image
 * through libyuv. If creation or initialisation fails, the constructor leaves the handle null, and
 * decode then returns nothing for every input. The destructor and the move operations keep each
 * decoder handle owned by a single object.
 */
#include "platform/callstream/h264_decoder.h"

#include <libyuv/convert_argb.h>
#include <wels/codec_api.h>

#include <utility>

namespace kivo_callstream {

H264Decoder::H264Decoder() {
    ISVCDecoder* decoder = nullptr;
    // Nothing throws on failure; a decoder that could not be made is only visible as empty results
    // from decode.
    if (WelsCreateDecoder(&decoder) != 0 || !decoder) return;
    int level = WELS_LOG_ERROR;
    decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &level);
    SDecodingParam params{};
    params.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    if (decoder->Initialize(&params) != 0) {
        WelsDestroyDecoder(decoder);
        return;
    }
    m_decoder = decoder;
}

H264Decoder::~H264Decoder() {
    if (m_decoder) {
        m_decoder->Uninitialize();
        WelsDestroyDecoder(m_decoder);
    }
}

H264Decoder::H264Decoder(H264Decoder&& other) noexcept : m_decoder(std::exchange(other.m_decoder, nullptr)) {}

H264Decoder& H264Decoder::operator=(H264Decoder&& other) noexcept {
    if (this != &other) {
        // Moving the current state into a local means the local's destructor releases the previous
        // decoder at the end of this block.
        H264Decoder gone(std::move(*this));
        m_decoder = std::exchange(other.m_decoder, nullptr);
    }
    return *this;
}

std::optional<kivo_ui::Image> H264Decoder::decode(std::span<const std::uint8_t> unit) {
    // The size bound keeps the cast to int below from wrapping.
    if (!m_decoder || unit.empty() || unit.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info{};
    m_decoder->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
    // iBufferStatus 1 means a picture came out. A unit that completes no picture, or that cannot
    // be decoded yet, returns nothing.
    if (info.iBufferStatus != 1 || !planes[0] || !planes[1] || !planes[2]) return std::nullopt;

    const auto& buffer = info.UsrData.sSystemBuffer;
    const int width = buffer.iWidth;
    const int height = buffer.iHeight;
    // Checked before the resize, so the largest picture accepted, 4096 × 4096, costs at most
    // 16,777,216 pixels.
    if (width <= 0 || height <= 0 || width > max_decoded_side || height > max_decoded_side)
        return std::nullopt;

    kivo_ui::Image image;
    image.width = width;
    image.height = height;
    // One uint32 per pixel, so libyuv's output with a row stride of width × 4 bytes fills the
    // vector exactly.
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    // libyuv's ARGB is the 32-bit word A,R,G,B: exactly the canvas's
    // ARGB32. Alpha is opaque, so the picture is already premultiplied.
    libyuv::I420ToARGB(planes[0], buffer.iStride[0], planes[1], buffer.iStride[1], planes[2],
                       buffer.iStride[1], reinterpret_cast<std::uint8_t*>(image.pixels.data()), width * 4,
                       width, height);
    return image;
}

}  // namespace kivo_callstream

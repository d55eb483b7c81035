#pragma once

// A widget that shows an H.264 stream: it decodes every access unit it is
// fed and keeps only the newest picture, which `paint` draws scaled to
// cover its rectangle (cropping, never stretching). Used for the local
// camera's self view. UI thread only.

#include <cstdint>
#include <span>

#include "platform/callstream/h264_decoder.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image_codec.h"

namespace kivo_ui {

class VideoPlayer {
public:
    // Decodes one access unit; a unit that completes a picture replaces the
    // one shown. Units that do not decode leave the picture as it was.
    void feed_frame(std::span<const std::uint8_t> unit);
    // The newest picture, or null before the first.
    const Image* picture() const { return m_has_picture ? &m_picture : nullptr; }
    std::uint64_t frames_fed() const { return m_fed; }
    // Forgets the picture and the stream: the next unit must be a key frame.
    void clear();

    // Draws the newest picture covering `dst`; nothing before the first.
    void paint(Canvas& canvas, const Rect& dst) const;

private:
    kivo_callstream::H264Decoder m_decoder;
    Image m_picture;
    bool m_has_picture = false;
    std::uint64_t m_fed = 0;
};

}  // namespace kivo_ui

/*
 * Passes H.264 units through a decoder, keeps the newest decoded picture, and paints it with cover
 * scaling that crops rather than stretches.
 */
#include "platform/ui/video_player.h"

#include <algorithm>

namespace kivo_ui {

void VideoPlayer::feed_frame(std::span<const std::uint8_t> unit) {
    // Counted before decoding, so frames_fed includes units that produced no picture.
    ++m_fed;
    if (auto picture = m_decoder.decode(unit)) {
        m_picture = std::move(*picture);
        m_has_picture = true;
    }
}

void VideoPlayer::clear() {
    // A fresh decoder drops all reference state, so the next unit must be a key frame.
    m_decoder = kivo_callstream::H264Decoder();
    m_picture = Image();
    m_has_picture = false;
    m_fed = 0;
}

void VideoPlayer::paint(Canvas& canvas, const Rect& dst) const {
    if (!m_has_picture || dst.width <= 0 || dst.height <= 0) return;
    // Cover: the largest centred part of the picture with the target's shape.
    const double w = m_picture.width;
    const double h = m_picture.height;
    // The larger ratio makes dst fill on both axes. For a 640x480 picture in 100x100, the scale is
    // 0.2083, giving a 480x480 crop starting at x 80.
    const double scale = std::max(dst.width / w, dst.height / h);
    const double src_w = dst.width / scale;
    const double src_h = dst.height / scale;
    const Rect src{(w - src_w) / 2, (h - src_h) / 2, src_w, src_h};
    canvas.draw_image(m_picture.pixels.data(), m_picture.width, m_picture.height, m_picture.stride(), src,
                      dst);
}

}  // namespace kivo_ui

#pragma once

// Why a raw frame could not become video. Every error has a one-line text
// for the status line ("Screen sharing stopped: " + text()).

#include <cstddef>
#include <string>

namespace kivo_callstream {

enum class FrameErrorKind {
    // The frame's byte count does not match width × height × 4.
    WrongSize,
    // The H.264 encoder refused the frame.
    EncoderFailed,
};

struct FrameError {
    FrameErrorKind kind = FrameErrorKind::WrongSize;
    std::size_t expected = 0;  // WrongSize: the bytes a frame must have
    std::size_t actual = 0;    // WrongSize: the bytes it had
    int code = 0;              // EncoderFailed: the encoder's return code

    std::string text() const;
    bool operator==(const FrameError&) const = default;
};

}  // namespace kivo_callstream

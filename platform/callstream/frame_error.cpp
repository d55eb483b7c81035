/*
 * Builds the one-line message for a FrameError, using only the fields that its kind fills in.
 */
#include "platform/callstream/frame_error.h"

namespace kivo_callstream {

std::string FrameError::text() const {
    switch (kind) {
        case FrameErrorKind::WrongSize:
            return "frame has " + std::to_string(actual) + " bytes, expected " + std::to_string(expected);
        case FrameErrorKind::EncoderFailed:
            return "H.264 encoder failed with code " + std::to_string(code);
    }
    // Reached only for a kind value outside the listed enumerators.
    return "unknown frame error";
}

}  // namespace kivo_callstream

#pragma once

// Asks the desktop for a screen or window to capture, through the
// ScreenCast portal on the session bus (CreateSession, SelectSources,
// Start). The answer is a PipeWire node id that `pipewiresrc path=<node>`
// opens, or a failure text. The request runs on its own thread and never
// blocks the caller; the user may take as long as they like to choose.

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "platform/base/result.h"

namespace kivo_ui::capture {

struct CaptureOptions {
    bool monitors = true;      // whole screens may be chosen
    bool windows = true;       // single windows may be chosen
    bool embed_cursor = true;  // the pointer is drawn into the pictures
};

using CaptureAnswer = kivo::Result<std::uint32_t>;

struct AnswerSlot;

// The receiving end of one request. Dropping it abandons the request.
class ScreenCaptureRequest {
public:
    explicit ScreenCaptureRequest(std::shared_ptr<AnswerSlot> slot, std::thread worker);
    ScreenCaptureRequest(ScreenCaptureRequest&&) noexcept;
    ScreenCaptureRequest& operator=(ScreenCaptureRequest&&) = delete;
    ~ScreenCaptureRequest();

    // The answer once it has come (only once); never waits.
    std::optional<CaptureAnswer> try_receive();
    // True when the request ended without any answer (the portal went away
    // in the middle, for instance) and none will come.
    bool closed_without_answer() const;

private:
    std::shared_ptr<AnswerSlot> m_slot;
    std::thread m_worker;
};

ScreenCaptureRequest request_screen_capture(CaptureOptions options = {});

}  // namespace kivo_ui::capture

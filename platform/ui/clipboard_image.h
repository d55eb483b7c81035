#pragma once

// A picture on the system clipboard (a screenshot the user copied, an image
// copied from a browser), read through the desktop's clipboard tools:
// wl-paste under Wayland, xclip under X11. SDL offers only text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace kivo_ui {

struct ClipboardImage {
    std::string mime_type;  // image/png, image/jpeg, image/webp or image/gif
    std::vector<uint8_t> bytes;
    bool operator==(const ClipboardImage&) const = default;
};

enum class ClipboardSystem { Wayland, X11 };

// The clipboard the process talks to: Wayland when WAYLAND_DISPLAY is set.
ClipboardSystem current_clipboard_system();

// The clipboard's picture in the first type of the list above that it
// offers; nullopt when it holds no picture. Fails when the clipboard tool is
// missing or does not answer within five seconds, or when the picture is
// larger than `max_bytes`. The bytes are as the other program gave them:
// decode them as any outside input.
//
// Call it on a worker thread, never the UI thread: when this process itself
// owns the clipboard, the answer comes from the UI thread's event loop.
kivo::Result<std::optional<ClipboardImage>> read_clipboard_image(
    size_t max_bytes, ClipboardSystem system = current_clipboard_system());

}  // namespace kivo_ui

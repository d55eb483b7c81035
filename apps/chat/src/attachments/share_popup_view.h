#pragma once

// The share-a-file popup: the listing of the attachment folder above the
// composer, with its status line, one row per file (the first few), and the
// targets that import a file or dismiss the popup.

#include <filesystem>
#include <string_view>

#include "apps/chat/src/attachments/sharing_state.h"
#include "platform/ui/frame.h"
#include "platform/ui/image_store.h"

namespace chat::attachments {

// Targets the popup registers.
inline constexpr std::string_view dismiss_target = "chat.control:dismiss";
inline constexpr std::string_view pick_target = "chat.attach-pick:";  // followed by the file's path

// Rows shown at once for an interface scale: 2 above 1.5, 6 up to 1.15, else 4.
std::size_t visible_rows(double scale);

// The popup's rectangle for a window and the composer it sits above.
kivo_ui::Rect share_popup_rect(const kivo_ui::Rect& window, const kivo_ui::Rect& composer, std::size_t files,
                               double scale);

// Draws the popup when it is open; does nothing otherwise.
void draw_share_popup(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const SharingState& state,
                      kivo_ui::ImageStore& images, const kivo_ui::Rect& composer,
                      const std::filesystem::path& folder);

}  // namespace chat::attachments

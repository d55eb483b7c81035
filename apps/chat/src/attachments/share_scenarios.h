#pragma once

// The screenshot set-ups of the share-a-file popup and the images a
// screenshot asks the image store for before it is drawn.

#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/attachments/sharing_state.h"
#include "apps/chat/src/records/records.h"

namespace chat::attachments {

// "attach": the popup open over two demo pictures; "attach-loading": the
// same, emptied, with listing request 0 pending; "attach-error": the same
// two files under a failed import's status. Answers false (changing
// nothing) for any other name.
bool stage_share_scenario(SharingState& state, std::string_view scenario);

// The image references of the readable picture attachments among
// `attachments`, then those of the listing's picture thumbnails.
std::vector<std::string> preload_references(const std::vector<Attachment>& attachments, bool read_allowed,
                                            const SharingState& state);

}  // namespace chat::attachments

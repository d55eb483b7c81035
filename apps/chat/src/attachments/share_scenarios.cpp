/*
 * Sets up screenshot states and the images to preload for them. stage_share_scenario writes the
 * listing, the open flag, the pending flag and the status straight into SharingState, without
 * running any job. preload_references gathers image references for readable picture attachments,
 * then listing paths chosen by the same picture test draw_row uses for thumbnails.
 */
#include "apps/chat/src/attachments/share_scenarios.h"

#include "apps/chat/src/attachments/block_layout.h"
#include "apps/chat/src/attachments/file_kind.h"

namespace chat::attachments {

bool stage_share_scenario(SharingState& state, std::string_view scenario) {
    // Unknown names are rejected before any state is touched.
    if (scenario != "attach" && scenario != "attach-loading" && scenario != "attach-error") return false;
    state.listing = {
        {std::string(demo_call_grid), "call-overlay-v3.png", 84992, false},
        {std::string(demo_shared_shot), "design-handoff.png", 132480, false},
    };
    state.popup_open = true;
    if (scenario == "attach-loading") {
        state.listing.clear();
        state.listing_pending = true;
        // Empties the listing and marks it pending, so the popup shows the loading text in place
        // of rows.
        state.listing_request = 0;
        state.status = status::loading;
    } else if (scenario == "attach-error") {
        // Joins the import_failed prefix with a step's text, the format of a real import failure.
        state.status = std::string(status::import_failed) + "file is unavailable";
    }
    return true;
}

std::vector<std::string> preload_references(const std::vector<Attachment>& attachments, bool read_allowed,
                                            const SharingState& state) {
    std::vector<std::string> references;
    for (const Attachment& attachment : attachments) {
        const auto* image = std::get_if<Attachment::Image>(&attachment.value);
        if (image && is_readable(image->blob, read_allowed))
            references.push_back(blob_reference(image->blob));
    }
    for (const ListingEntry& entry : state.listing) {
        // Uses the same path key and picture condition as draw_row's images.get call.
        if (is_image_name(entry.name) && !entry.video) references.push_back(entry.path);
    }
    return references;
}

}  // namespace chat::attachments

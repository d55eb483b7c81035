/*
 * Implements the share-a-file transitions over SharingState. open_picker and begin_import each
 * take a number from their own RequestCounter, record it as awaited and return a job for the
 * caller to run in the background. apply_listing_result and apply_import_result act only on a
 * report whose number matches the awaited one; they clear the pending mark and set the status
 * text. A successful import becomes a ShareMessage whose attachment comes from attachment_for, and
 * share_action turns that into the SendMessage to dispatch. A counter refuses at the maximum
 * rather than wrapping, so the numbers from one counter only increase.
 */
#include "apps/chat/src/attachments/sharing_state.h"

#include <limits>

namespace chat::attachments {
namespace {

// Largest side a message's image may declare.
constexpr std::uint32_t max_image_side = 16384;

}  // namespace

std::optional<std::uint64_t> RequestCounter::take() {
    // The maximum itself is never handed out, because next could not advance past it without
    // wrapping to 0 and reissuing a number. With next at max − 1, one take returns max − 1 and the
    // following take returns nothing.
    if (next == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return next++;
}

std::optional<ListingJob> open_picker(SharingState& state) {
    // A listing is already running, for example after a close and reopen. No second job starts:
    // the popup reopens with the loading status, and the running job's result is still taken in.
    if (state.listing_pending) {
        state.status = status::loading;
        state.popup_open = true;
        return std::nullopt;
    }
    auto request = state.listing_counter.take();
    if (!request) {
        // When the counter is exhausted, the popup stays as it was (closed, if it was closed) and
        // only the status changes.
        state.status = status::picker_exhausted;
        return std::nullopt;
    }
    state.listing_pending = true;
    state.listing_request = *request;
    state.status = status::loading;
    // Old rows are cleared so the popup shows only the loading text until the new result arrives.
    state.listing.clear();
    state.popup_open = true;
    return ListingJob{*request};
}

void close_picker(SharingState& state) {
    state.popup_open = false;
}

std::optional<ImportJob> begin_import(SharingState& state, bool may_write, std::string path,
                                      std::string channel, std::string author) {
    // Without write permission, or while an import is pending, the refusal leaves the state
    // untouched, status included. Only exhaustion sets a status.
    if (!may_write || state.pending_import) return std::nullopt;
    auto request = state.import_counter.take();
    if (!request) {
        state.status = status::import_exhausted;
        return std::nullopt;
    }
    // Channel and author are fixed here, so the message goes to the channel current when the
    // import began, even if the user has switched since.
    state.pending_import = PendingImport{*request, std::move(channel), std::move(author)};
    state.status = status::preparing;
    return ImportJob{*request, std::move(path)};
}

void apply_listing_result(SharingState& state, ListingResult result) {
    // A result for another number, or one arriving when nothing is awaited, is ignored completely:
    // the status and pending flag stay as they are.
    if (!state.listing_pending || state.listing_request != result.request) return;
    state.listing_pending = false;
    // A popup closed meanwhile takes precedence over the outcome: even a failure reports as
    // cancelled, and the rows are not kept.
    if (!state.popup_open) {
        state.status = status::picker_cancelled;
    } else if (result.files) {
        state.listing = std::move(*result.files);
        state.status.reset();
    } else {
        state.status = std::string(status::picker_failed) + result.files.error().message;
    }
}

std::optional<ShareMessage> apply_import_result(SharingState& state, ImportResult result, bool may_write) {
    // Unlike a listing, a mismatched import result does replace the status, while the pending
    // import it failed to match stays awaited.
    if (!state.pending_import || state.pending_import->request != result.request) {
        state.status = status::import_stale;
        return std::nullopt;
    }
    // The pending import is consumed before the outcome is checked, so a failure or lost
    // permission also frees the slot for a new import.
    PendingImport pending = std::move(*state.pending_import);
    state.pending_import.reset();
    if (!result.file) {
        state.status = std::string(status::import_failed) + result.file.error().message;
        return std::nullopt;
    }
    if (!may_write) {
        state.status = status::import_cancelled;
        return std::nullopt;
    }
    state.status = status::shared;
    return ShareMessage{std::move(pending.channel), std::move(pending.author), attachment_for(*result.file)};
}

action::SendMessage share_action(const ShareMessage& share, std::string id, std::int64_t ts) {
    action::SendMessage message;
    message.channel = share.channel;
    message.id = std::move(id);
    message.author = share.author;
    message.ts = ts;
    message.attachment = share.attachment;
    return message;
}

Attachment attachment_for(const ImportedFile& file) {
    // A video keeps 0 × 0 dimensions whatever the file reports, and carries its byte size.
    if (file.video) return {Attachment::Video{file.name, file.blob, 0, 0, file.size}};
    // A 0 in either side counts as unknown, so such a picture falls through to a plain file.
    bool known = file.width != 0 && file.height != 0;
    // A picture declaring a side no message may carry is shared as a file
    // rather than as a message that would be refused.
    if (known && file.width <= max_image_side && file.height <= max_image_side) {
        return {Attachment::Image{file.name, file.blob, file.width, file.height}};
    }
    return {Attachment::File{file.name, file.blob, file.size}};
}

}  // namespace chat::attachments

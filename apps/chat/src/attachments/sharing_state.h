#pragma once

// The application's share-a-file state and its transitions: opening the
// popup, starting an import, and taking in the results the background jobs
// report. Every transition is a plain function over this state, run on the
// UI thread; results carry the request number they were started with, and
// any result whose number is no longer awaited is dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/chat/src/attachments/jobs.h"
#include "apps/chat/src/records/chat_action.h"
#include "apps/chat/src/records/records.h"

namespace chat::attachments {

// Status texts of the share-a-file popup.
namespace status {
inline constexpr const char* loading = "Loading attachments…";
inline constexpr const char* picker_exhausted = "Attachment picker unavailable: request counter exhausted";
inline constexpr const char* picker_failed = "Attachment picker failed: ";  // followed by the error
inline constexpr const char* picker_cancelled = "Attachment picker cancelled";
inline constexpr const char* import_exhausted = "Attachment import unavailable: request counter exhausted";
inline constexpr const char* preparing = "Preparing attachment…";
inline constexpr const char* import_stale = "Attachment import discarded: stale result";
inline constexpr const char* import_failed = "Attachment import failed: ";  // followed by the error
inline constexpr const char* import_cancelled = "Attachment import cancelled: permission changed";
inline constexpr const char* shared = "Attachment shared";
}  // namespace status

// Hands out request numbers 0, 1, 2 ...; refuses once it reaches the maximum.
struct RequestCounter {
    std::uint64_t next = 0;
    std::optional<std::uint64_t> take();
    bool operator==(const RequestCounter&) const = default;
};

struct PendingImport {
    std::uint64_t request = 0;
    std::string channel;
    std::string author;
    bool operator==(const PendingImport&) const = default;
};

struct SharingState {
    bool popup_open = false;
    bool listing_pending = false;
    std::uint64_t listing_request = 0;
    std::vector<ListingEntry> listing;
    std::optional<PendingImport> pending_import;
    RequestCounter listing_counter;
    RequestCounter import_counter;
    std::optional<std::string> status;
    bool operator==(const SharingState&) const = default;
};

// What to run in the background after a transition.
struct ListingJob {
    std::uint64_t request = 0;
    bool operator==(const ListingJob&) const = default;
};
struct ImportJob {
    std::uint64_t request = 0;
    std::string path;
    bool operator==(const ImportJob&) const = default;
};

// What the jobs report.
struct ListingResult {
    std::uint64_t request = 0;
    kivo::Result<std::vector<ListingEntry>> files;
};
struct ImportResult {
    std::uint64_t request = 0;
    kivo::Result<ImportedFile> file;
};

// A finished import the caller should post: a message carrying `attachment`
// to `channel` from `author`.
struct ShareMessage {
    std::string channel;
    std::string author;
    Attachment attachment;
    bool operator==(const ShareMessage&) const = default;
};

// The "+" of the composer. The caller checks write permission and closes the
// other popups first. Answers the listing job to start, if any.
std::optional<ListingJob> open_picker(SharingState& state);

// The dismiss target or Escape. Pending jobs keep running; their results are
// still taken in.
void close_picker(SharingState& state);

// A file row, or the import operation of another program. Answers the job to
// start, or nothing when the import is refused (no write permission, an
// import already pending, or the counter exhausted).
std::optional<ImportJob> begin_import(SharingState& state, bool may_write, std::string path,
                                      std::string channel, std::string author);

void apply_listing_result(SharingState& state, ListingResult result);

// Takes in an import result; answers the message to post when it succeeded
// and the user may still write. The caller dispatches it (with a fresh
// message id and the current time) and scrolls to the newest message.
std::optional<ShareMessage> apply_import_result(SharingState& state, ImportResult result, bool may_write);

// The message that shares an attachment: `id` is a fresh "m_" id and `ts`
// the current time; the text is empty, with no mentions, parent or reference.
action::SendMessage share_action(const ShareMessage& share, std::string id, std::int64_t ts);

// The attachment an imported file becomes: a video by extension (without
// dimensions), else an image when both sides are known and within what a
// message may carry (16384), else a file.
Attachment attachment_for(const ImportedFile& file);

}  // namespace chat::attachments

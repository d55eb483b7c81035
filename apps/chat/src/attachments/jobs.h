#pragma once

// The two background jobs of attachment sharing, as plain functions: they
// touch only the file system and the process-wide blob store, never the
// application state, so any executor thread may run them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace chat::attachments {

// Bounds of one listing: files collected before sorting, and kept after.
inline constexpr std::size_t listing_collect_limit = 200;
inline constexpr std::size_t listing_keep_limit = 60;
// The largest file that can be shared; the blob store's per-blob bound.
inline constexpr std::uint64_t max_attachment_bytes = 33'554'432;

struct ListingEntry {
    std::string path;        // full path, as the file system spells it
    std::string name;        // file name, invalid UTF-8 replaced
    std::uint64_t size = 0;  // 0 when the metadata cannot be read
    bool video = false;      // by extension
    bool operator==(const ListingEntry&) const = default;
};

// The files of `folder` and of its direct subfolders, at most
// `listing_collect_limit` of them, sorted by lower-cased name and cut to
// `listing_keep_limit`. Symlinks count only when they resolve to a regular
// file inside the folder; symlinked folders are not entered. Fails with
// "workspace is unavailable" when the folder cannot be read.
kivo::Result<std::vector<ListingEntry>> list_attachments(const std::filesystem::path& folder);

// Just the collecting step (unsorted, uncut), for callers that need the count.
kivo::Result<std::vector<ListingEntry>> collect_attachment_files(const std::filesystem::path& folder);

struct ImportedFile {
    std::string name;
    std::string blob;
    std::uint64_t size = 0;
    std::uint32_t width = 0;  // sniffed; 0 when not a readable picture
    std::uint32_t height = 0;
    bool video = false;  // by extension
    bool operator==(const ImportedFile&) const = default;
};

// The bytes of a file that may be shared: a regular file strictly inside
// `folder` (after resolving symlinks and ".."), non-empty and at most
// `max_attachment_bytes`. Fails with the texts of the import steps below.
kivo::Result<std::vector<std::uint8_t>> read_shareable_file(const std::filesystem::path& folder,
                                                            const std::filesystem::path& path);

// The bytes of a file the user chose themselves (dropped on the window):
// the same checks as read_shareable_file but for the folder, since it was
// the user's own choice and not another program's request.
kivo::Result<std::vector<std::uint8_t>> read_chosen_file(const std::filesystem::path& path);

// Stores `bytes` under the display name `name` ("file" when empty) in the
// process-wide blob store, verifying the stored copy (a pasted picture, a
// dropped file).
kivo::Result<ImportedFile> import_bytes(std::string name, const std::vector<std::uint8_t>& bytes);

// Reads `path` and stores it in the process-wide blob store, verifying the
// stored copy. Only regular files strictly inside `folder`, after resolving
// symlinks and "..", can be shared. Fails with the short texts of the import
// steps ("file is unavailable", "file is not shareable or exceeds 32 MiB",
// "could not read file", "file is empty", "file exceeds 32 MiB", "shared
// content store refused the attachment", "shared byte verification failed").
kivo::Result<ImportedFile> import_attachment(const std::filesystem::path& folder,
                                             const std::filesystem::path& path);

}  // namespace chat::attachments

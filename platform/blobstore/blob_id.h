#pragma once

// Blob ids: the SHA-256 of a blob's bytes as 64 lower-case hexadecimal digits.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blobstore {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t blob_id_length = 64;

// The id of these bytes.
std::string blob_id_of(std::span<const std::uint8_t> bytes);

// True for exactly 64 hexadecimal digits of either case.
bool is_blob_id(std::string_view text);

// The canonical (lower-case) form of an id, or nothing when `text` is not one.
std::optional<std::string> normalize_blob_id(std::string_view text);

}  // namespace blobstore

#pragma once

// The byte-level pieces of the document file that its writer, its reader
// and the background compaction share: checksums, the header and chunk
// framing, the lock file's synced-length record, and careful reads and
// writes. Only the file code includes this.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/file.h"

namespace crdt::file_io {

inline constexpr char magic[8] = {'K', 'I', 'V', 'O', 'D', 'O', 'C', '\n'};
inline constexpr std::size_t header_size = 16;
inline constexpr std::size_t chunk_header_size = 13;
inline constexpr char sync_magic[8] = {'K', 'I', 'V', 'O', 'S', 'Y', 'N', 'C'};
inline constexpr std::size_t sync_record_size = 28;
// Temporary files of compactions are named "<file>.tmp-<random>".
inline constexpr std::string_view temp_marker = ".tmp";

std::uint32_t crc(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {});
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v);
std::uint32_t get_u32(const std::uint8_t* p);
std::uint64_t get_u64(const std::uint8_t* p);
// Fuzzing builds take every checksum as good, so that mutated bytes reach
// the decoders behind them.
bool checksum_matches(std::uint32_t computed, std::uint32_t stored);

std::vector<std::uint8_t> header();
// A chunk: kind, payload length, payload CRC, and a CRC of those nine bytes,
// so that a damaged length is told apart from an append cut short.
void append_chunk(std::vector<std::uint8_t>& out, ChunkKind kind, std::span<const std::uint8_t> payload);

std::vector<std::uint8_t> encode_sync_record(SyncedLength synced);
std::optional<SyncedLength> read_sync_record(int fd);
// A tail a power cut leaves behind on file systems that may grow a file
// before its data arrives: zeros from `pos` on, or a whole chunk header (its
// own checksum holds) followed by nothing but zeros.
bool zero_tail(std::span<const std::uint8_t> bytes, std::size_t pos);

std::string errno_text(const std::string& what);
kivo::Status write_all(int fd, std::span<const std::uint8_t> bytes);
kivo::Result<std::vector<std::uint8_t>> read_fd(int fd, const std::string& name);
kivo::Result<std::vector<std::uint8_t>> read_all(const std::string& path);
// Bytes [from, to) of the file; a file shorter than that is an error.
kivo::Result<std::vector<std::uint8_t>> read_range(int fd, std::uint64_t from, std::uint64_t to,
                                                   const std::string& name);
std::optional<FileIdentity> identity_of_fd(int fd);
std::optional<FileIdentity> identity_of_path(const std::string& path);
std::string random_suffix();
// Temporary files of compactions that a crash interrupted; only the lock
// holder writes them, so the lock holder may remove them.
void remove_leftover_temps(const std::string& path);
// Makes a rename in the folder of `path` durable.
kivo::Status sync_directory_of(const std::string& path);

}  // namespace crdt::file_io

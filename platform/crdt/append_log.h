/*
 * Stores trivially copyable records in ArenaChunk blocks from byte_arena.h: the first block holds
 * 16 KiB of records and each later one 2 MiB, and an index maps to a block and offset by
 * arithmetic alone. push_back adds one block at a time and never relocates records, so references
 * stay valid across appends. Moving a log hands over its blocks and leaves the source empty.
 */
#pragma once

// An append-only array of small records in chunks that never move: a small
// first chunk, then 2 MB chunks marked for huge pages (see byte_arena.h), so
// that a long history neither copies on growth nor faults in a page per 4 KB
// of records. Not thread-safe.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/crdt/byte_arena.h"

namespace crdt {

template <typename T>
class AppendLog {
    // Records live in raw chunk memory, filled by placement new and freed without destructors,
    // which only such types allow.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    AppendLog() = default;
    ~AppendLog() { release(); }
    AppendLog(AppendLog&& other) noexcept
        : m_chunks(std::exchange(other.m_chunks, {})), m_size(std::exchange(other.m_size, 0)) {}
    AppendLog& operator=(AppendLog&& other) noexcept {
        if (this != &other) {
            // Frees this log's chunks before taking the other's; self-move does nothing.
            release();
            m_chunks = std::exchange(other.m_chunks, {});
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }
    AppendLog(const AppendLog&) = delete;
    AppendLog& operator=(const AppendLog&) = delete;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void push_back(const T& value) {
        if (m_size == capacity()) grow();
        new (slot(m_size)) T(value);
        ++m_size;
    }
    T& operator[](std::size_t i) { return *slot(i); }
    const T& operator[](std::size_t i) const { return *slot(i); }

    // Walks by index through operator[], so crossing a chunk boundary needs no special step.
    template <typename Log, typename Value>
    class Iterator {
    public:
        Iterator(Log* log, std::size_t i) : m_log(log), m_i(i) {}
        Value& operator*() const { return (*m_log)[m_i]; }
        Iterator& operator++() {
            ++m_i;
            return *this;
        }
        bool operator==(const Iterator&) const = default;

    private:
        Log* m_log;
        std::size_t m_i;
    };
    auto begin() { return Iterator<AppendLog, T>(this, 0); }
    auto end() { return Iterator<AppendLog, T>(this, m_size); }
    auto begin() const { return Iterator<const AppendLog, const T>(this, 0); }
    auto end() const { return Iterator<const AppendLog, const T>(this, m_size); }

private:
    // For 16-byte records this is 1,024 in the first chunk and 131,072 per 2 MiB chunk; any
    // remainder when sizeof(T) does not divide a chunk goes unused.
    static constexpr std::size_t first_count = (std::size_t{16} << 10) / sizeof(T);
    static constexpr std::size_t chunk_count = huge_chunk_size / sizeof(T);

    std::size_t capacity() const {
        return m_chunks.empty() ? 0 : first_count + (m_chunks.size() - 1) * chunk_count;
    }
    // Index 2,000 of 16-byte records lies past the 1,024 in the first chunk, so it is slot 976 of
    // chunk 1. There is no bounds check: i must be below capacity.
    T* slot(std::size_t i) const {
        auto base = [&](std::size_t c) { return reinterpret_cast<T*>(m_chunks[c].data); };
        if (i < first_count) return base(0) + i;
        i -= first_count;
        return base(1 + i / chunk_count) + i % chunk_count;
    }
    void grow() {
        bool first = m_chunks.empty();
        // The first chunk is small ordinary memory; later ones ask for a 2 MiB huge-page region.
        m_chunks.push_back(allocate_chunk(first ? first_count * sizeof(T) : huge_chunk_size, !first));
    }
    void release() {
        for (const ArenaChunk& c : m_chunks) free_chunk(c);
        m_chunks.clear();
        m_size = 0;
    }

    std::vector<ArenaChunk> m_chunks;
    std::size_t m_size = 0;
};

}  // namespace crdt

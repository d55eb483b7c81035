#pragma once

// A growing array in fixed chunks: appending never moves what is stored
// (a vector's reallocation copies every element now and then, a pause that
// grows with the size), while elements stay contiguous within a chunk, so
// a scan in index order reads memory in long runs as a vector's would.

#include <cstddef>
#include <memory>
#include <vector>

namespace kivo_search {

template <typename T, std::size_t chunk_bits = 12>
class ChunkedVector {
public:
    static constexpr std::size_t chunk_size = std::size_t{1} << chunk_bits;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    T& operator[](std::size_t i) { return m_chunks[i >> chunk_bits][i & (chunk_size - 1)]; }
    const T& operator[](std::size_t i) const { return m_chunks[i >> chunk_bits][i & (chunk_size - 1)]; }
    T& back() { return (*this)[m_size - 1]; }

    void push_back(const T& value) {
        if ((m_size & (chunk_size - 1)) == 0 && (m_size >> chunk_bits) == m_chunks.size())
            m_chunks.push_back(std::make_unique<T[]>(chunk_size));
        (*this)[m_size++] = value;
    }

private:
    std::vector<std::unique_ptr<T[]>> m_chunks;
    std::size_t m_size = 0;
};

}  // namespace kivo_search

#include "apps/chat/src/media/record_reader.h"

#include <string>

#include "apps/chat/src/media/media_frame.h"

namespace chat {

std::vector<std::uint8_t> frame_record(std::span<const std::uint8_t> record) {
    std::vector<std::uint8_t> out;
    out.reserve(4 + record.size());
    const auto size = static_cast<std::uint32_t>(record.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    out.insert(out.end(), record.begin(), record.end());
    return out;
}

void RecordReader::feed(std::span<const std::uint8_t> bytes) {
    if (m_failed)
        return;
    if (m_pos > 0 && m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    } else if (m_pos > (1u << 20) && m_pos * 2 > m_buffer.size()) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos));
        m_pos = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

kivo::Result<std::optional<std::vector<std::uint8_t>>> RecordReader::next() {
    if (m_failed)
        return kivo::Unexpected<kivo::Error>(*m_failed);
    for (;;) {
        if (buffered() < 4)
            return std::optional<std::vector<std::uint8_t>>();
        const std::uint8_t* head = m_buffer.data() + m_pos;
        const std::uint32_t size = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 |
                                   std::uint32_t(head[2]) << 16 | std::uint32_t(head[3]) << 24;
        if (size > kMaxEncodedFrameBytes) {
            m_failed = kivo::Error{"media frame too large: " + std::to_string(size)};
            m_buffer.clear();
            m_pos = 0;
            return kivo::Unexpected<kivo::Error>(*m_failed);
        }
        if (size == 0) {
            m_pos += 4;
            continue;
        }
        if (buffered() < 4 + std::size_t(size))
            return std::optional<std::vector<std::uint8_t>>();
        auto begin = m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos + 4);
        std::vector<std::uint8_t> record(begin, begin + size);
        m_pos += 4 + std::size_t(size);
        return std::optional<std::vector<std::uint8_t>>(std::move(record));
    }
}

}  // namespace chat

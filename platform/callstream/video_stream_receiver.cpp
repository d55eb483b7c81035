/*
 * Implements the reassembly state machine from the header: push reads a chunk header, extends the
 * one unit under assembly, and passes a finished unit to the decoder only if no loss has been seen
 * since the last key frame. Every kind of loss sets m_waiting_for_key, directly or through
 * drop_assembly.
 */
#include "platform/callstream/video_stream_receiver.h"

#include "platform/callstream/nal_units.h"

namespace kivo_callstream {

// Counts a drop only when a partial unit was open.
void VideoStreamReceiver::drop_assembly() {
    if (m_assembly) ++m_dropped;
    m_assembly.reset();
    m_waiting_for_key = true;
}

std::vector<kivo_ui::Image> VideoStreamReceiver::push(std::span<const std::uint8_t> chunk) {
    auto header = read_chunk_header(chunk);
    if (!header) return {};
    auto body = chunk.subspan(chunk_header_bytes);

    if (m_assembly && m_assembly->unit != header->unit) drop_assembly();
    if (!m_assembly) {
        // The first chunk of a new unit; anything else means its start was lost.
        const bool gap = m_last_unit && header->unit != static_cast<std::uint32_t>(*m_last_unit + 1);
        // A chunk of the unit last started, with no assembly open, means that unit was already
        // completed or dropped, so its leftover chunks are ignored rather than each counted as a
        // drop.
        const bool repeat = m_last_unit && header->unit == *m_last_unit;
        if (repeat) return {};
        m_last_unit = header->unit;
        if (gap) m_waiting_for_key = true;
        if (header->index != 0) {
            ++m_dropped;
            m_waiting_for_key = true;
            return {};
        }
        m_assembly = Assembly{header->unit, header->count, 0, {}};
    }
    // For a unit just opened, index and count match by construction, so only the size cap can
    // fail; later chunks must come in order with the same count.
    if (header->index != m_assembly->next || header->count != m_assembly->count ||
        m_assembly->bytes.size() + body.size() > max_unit_bytes) {
        drop_assembly();
        return {};
    }
    m_assembly->bytes.insert(m_assembly->bytes.end(), body.begin(), body.end());
    if (++m_assembly->next < m_assembly->count) return {};

    std::vector<std::uint8_t> unit = std::move(m_assembly->bytes);
    m_assembly.reset();
    if (m_waiting_for_key) {
        if (!is_key_frame(unit)) {
            ++m_dropped;
            return {};
        }
        m_waiting_for_key = false;
    }
    std::vector<kivo_ui::Image> pictures;
    if (auto picture = m_decoder.decode(unit)) pictures.push_back(std::move(*picture));
    return pictures;
}

}  // namespace kivo_callstream

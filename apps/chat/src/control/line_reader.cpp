/*
 * Splits incoming bytes at '\n' and keeps the unfinished tail in m_partial between calls;
 * m_skipping carries an oversized line across calls until its newline arrives.
 */
#include "apps/chat/src/control/line_reader.h"

namespace chat::control {

void LineReader::feed(std::string_view bytes, std::vector<Line>& out) {
    while (!bytes.empty()) {
        std::size_t const end = bytes.find('\n');
        std::string_view const piece = bytes.substr(0, end);
        if (!m_skipping) {
            // One byte of slack for the "\r" of a "\r\n" line end.
            if (m_partial.size() + piece.size() > m_limit + 1) {
                m_partial.clear();
                m_skipping = true;
                // The single oversize report for a line is pushed here, when the line first passes
                // the slack; its later pieces are dropped without another report.
                out.push_back({{}, true});
            } else {
                m_partial.append(piece);
            }
        }
        if (end == std::string_view::npos) return;
        bytes.remove_prefix(end + 1);
        if (m_skipping) {
            m_skipping = false;
            continue;
        }
        if (!m_partial.empty() && m_partial.back() == '\r') m_partial.pop_back();
        // With a limit of 8, "123456789" passes the slack check at 9 characters but is refused
        // here, since no "\r" was stripped.
        if (m_partial.size() > m_limit) {
            out.push_back({{}, true});
        } else if (!m_partial.empty()) {
            out.push_back({std::move(m_partial), false});
        }
        m_partial.clear();
    }
}

}  // namespace chat::control

#pragma once

// Cuts a byte stream into lines of at most a fixed length. A longer line is
// reported once as oversized and skipped up to its end, so the lines after
// it are read as usual and memory never grows past the limit.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace chat::control {

struct Line {
    std::string text;  // without the line end; empty when oversized
    bool oversized = false;
    bool operator==(const Line&) const = default;
};

class LineReader {
public:
    explicit LineReader(std::size_t limit) : m_limit(limit) {}

    // Appends `bytes` and moves every completed line to `out`. "\r\n" ends a
    // line like "\n"; empty lines are skipped.
    void feed(std::string_view bytes, std::vector<Line>& out);

    std::size_t limit() const { return m_limit; }

private:
    std::size_t m_limit;
    std::string m_partial;
    bool m_skipping = false;  // inside an oversized line that was already reported
};

}  // namespace chat::control

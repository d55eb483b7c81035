#pragma once

// Byte-level building blocks of the change and snapshot encodings: LEB128
// varints, zigzag signed varints and length-prefixed byte strings. Readers
// never read past their span; a short or malformed input sets `failed`.

#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace crdt {

// Runs `decode` (returning kivo::Status or kivo::Result) so that memory
// running out while decoding outside bytes is their error: sizes are checked
// against the bytes behind them, but what is left may still not fit.
template <typename Decode>
auto guard_allocation(Decode&& decode) -> decltype(decode()) {
    try {
        return decode();
    } catch (const std::bad_alloc&) {
        return kivo::fail("not enough memory to decode it");
    }
}

class Writer {
public:
    void u8(std::uint8_t v) { m_out.push_back(v); }
    void uvar(std::uint64_t v) {
        while (v >= 0x80) {
            m_out.push_back(static_cast<std::uint8_t>(v) | 0x80);
            v >>= 7;
        }
        m_out.push_back(static_cast<std::uint8_t>(v));
    }
    void svar(std::int64_t v) {
        uvar((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    void raw(const void* data, std::size_t n) {
        auto p = static_cast<const std::uint8_t*>(data);
        m_out.insert(m_out.end(), p, p + n);
    }
    void bytes(std::string_view s) {
        uvar(s.size());
        raw(s.data(), s.size());
    }
    void f64(double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int i = 0; i < 8; ++i) m_out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    std::vector<std::uint8_t>& out() { return m_out; }
    std::size_t size() const { return m_out.size(); }

private:
    std::vector<std::uint8_t> m_out;
};

// The most bytes a varint of 64 bits takes.
constexpr std::size_t max_varint_bytes = 10;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : m_in(in) {}

    bool failed = false;

    bool at_end() const { return m_pos >= m_in.size(); }
    std::size_t remaining() const { return m_in.size() - m_pos; }
    std::size_t pos() const { return m_pos; }

    std::uint8_t u8() {
        if (m_pos >= m_in.size()) return fail_u();
        return m_in[m_pos++];
    }
    // The next byte, not consumed; 0xFF at the end.
    std::uint8_t peek() const { return m_pos < m_in.size() ? m_in[m_pos] : 0xFF; }
    std::uint64_t uvar() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_pos >= m_in.size()) return fail_u();
            std::uint8_t b = m_in[m_pos++];
            if (shift == 63 && b > 1) return fail_u();
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
        return fail_u();
    }
    std::int64_t svar() {
        std::uint64_t u = uvar();
        return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
    }
    std::span<const std::uint8_t> raw(std::size_t n) {
        if (n > remaining()) {
            failed = true;
            m_pos = m_in.size();
            return {};
        }
        auto s = m_in.subspan(m_pos, n);
        m_pos += n;
        return s;
    }
    std::string_view bytes() {
        auto n = uvar();
        auto s = raw(static_cast<std::size_t>(n > remaining() ? remaining() + 1 : n));
        return {reinterpret_cast<const char*>(s.data()), s.size()};
    }
    double f64() {
        auto s = raw(8);
        if (failed) return 0;
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(s[i]) << (8 * i);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }

private:
    std::uint64_t fail_u() {
        failed = true;
        m_pos = m_in.size();
        return 0;
    }
    std::span<const std::uint8_t> m_in;
    std::size_t m_pos = 0;
};

// UTF-8 helpers. decode_utf8 fails (returns false) on anything that is not
// well-formed UTF-8 of Unicode scalar values.
bool decode_utf8(std::string_view in, std::u32string& out);
// The number of scalar values in well-formed UTF-8, or -1.
std::int64_t utf8_length(std::string_view in);
// Decodes the scalar value starting at byte `i` (< in.size()); returns its
// length in bytes, or 0 when the bytes there are not well-formed.
std::size_t utf8_step(std::string_view in, std::size_t i, char32_t& cp);
void append_utf8(std::string& out, char32_t c);
void append_utf8(std::string& out, std::u32string_view s);

}  // namespace crdt

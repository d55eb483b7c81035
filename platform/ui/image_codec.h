#pragma once

// Decoders for PNG, JPEG, GIF (first frame), WebP (first frame) and BMP into
// premultiplied ARGB32 pixels, the canvas's own format. Any input is safe:
// malformed or hostile bytes end as a failure text, never a crash, and images
// over the limits are refused before their pixels are allocated.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace kivo_ui {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // premultiplied ARGB32, row after row, no padding

    size_t bytes() const { return pixels.size() * sizeof(uint32_t); }
    int stride() const { return width * 4; }
    bool operator==(const Image&) const = default;
};

// The memory that decodes running at once may use together, shared by the
// threads that decode (the one class here meant for several threads). A
// decode reserves what it will allocate before allocating it and waits
// while others hold the rest; what could never fit fails at once.
class DecodeBudget {
public:
    explicit DecodeBudget(uint64_t bytes) : m_total(bytes) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept : m_budget(other.m_budget), m_bytes(other.m_bytes) {
            other.m_budget = nullptr;
        }
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation() { release(); }
        void release();

    private:
        friend class DecodeBudget;
        Reservation(DecodeBudget* budget, uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}
        DecodeBudget* m_budget = nullptr;
        uint64_t m_bytes = 0;
    };

    // Waits until `bytes` fit beside what other decodes hold.
    kivo::Result<Reservation> reserve(uint64_t bytes);
    uint64_t in_use() const;
    uint64_t total() const { return m_total; }

private:
    void give_back(uint64_t bytes);
    const uint64_t m_total;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    uint64_t m_used = 0;
};

struct DecodeLimits {
    uint32_t max_side = 16384;
    uint64_t max_pixels = 64'000'000;
    // The size the image is shown at; 0 for its own size. JPEG and still
    // WebP images are decoded to the smallest size that still covers it
    // (JPEG in steps of 1/8), keeping the aspect ratio.
    uint32_t shown_width = 0;
    uint32_t shown_height = 0;
    // A progressive JPEG goes over the whole image once per scan; a few
    // kilobytes can hold thousands of scans.
    int max_jpeg_scans = 100;
    // Borrowed; none: decodes are bounded by the limits above alone.
    DecodeBudget* budget = nullptr;
};

enum class ImageFormat { Unknown, Png, Jpeg, Gif, Webp, Bmp };

ImageFormat sniff_image(std::span<const uint8_t> bytes);
kivo::Result<Image> decode_image(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

// Straight (unpremultiplied) BGRA bytes in place to premultiplied ARGB32 words.
void premultiply(std::vector<uint32_t>& pixels);

}  // namespace kivo_ui

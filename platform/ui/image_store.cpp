/*
 * Runs loads for references on a background executor and folds their results into per-reference
 * slots on the UI thread. get() creates or refreshes a slot and calls load(), which submits a job
 * that runs the loader with the slot's size and the shared decode budget, then sends a Loaded
 * message on the result channel. take_results() drains that channel at the start of get() and
 * is_idle(), updating slots, the LRU list and the memory count, and then evict() trims the least
 * recent images. m_in_flight counts jobs submitted but not yet drained, so being idle means every
 * result has been taken up.
 */
#include "platform/ui/image_store.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kivo_ui {

namespace {

// Whether what a slot was loaded for covers a request (0 x 0: the image's
// own size, which covers everything).
template <typename Slot>
bool covers(const Slot& slot, uint32_t width, uint32_t height) {
    // A slot loaded at the image's own size covers every request, including a later 0 x 0 one.
    if (slot.shown_width == 0 && slot.shown_height == 0) return true;
    // Otherwise a request for the own size is never covered, so it triggers a reload at 0 x 0.
    if (width == 0 && height == 0) return false;
    // Both sides must fit: a slot loaded for 20 x 4 covers 8 x 4 but not 8 x 10.
    return width <= slot.shown_width && height <= slot.shown_height;
}

}  // namespace

// Wraps a loader that ignores limits into the two-argument form; an empty loader stays empty, so
// load() reports "no image loader".
ImageStore::ImageStore(ImageLoader loader, ImageStoreOptions options)
    : ImageStore(loader ? ImageDecodeLoader(
                              [loader = std::move(loader)](const std::string& reference,
                                                           const DecodeLimits&) { return loader(reference); })
                        : ImageDecodeLoader(),
                 options) {}

ImageStore::ImageStore(ImageDecodeLoader loader, ImageStoreOptions options)
    : m_loader(std::move(loader)),
      m_options(options),
      m_results(std::make_shared<ResultChannel<Loaded>>(1u << 16)),
      m_budget(std::make_unique<DecodeBudget>(options.decode_memory)),
      m_executor(std::make_unique<BackgroundExecutor>(options.threads)) {}

ImageStore::~ImageStore() {
    // Destroys the executor before the other members, so the jobs it ends never outlive the budget
    // and channel they use.
    m_executor.reset();
}

ImageEntry ImageStore::get(const std::string& reference, uint32_t shown_width, uint32_t shown_height) {
    take_results();
    auto it = m_slots.find(reference);
    if (it != m_slots.end()) {
        Slot& slot = it->second;
        // Only cached slots have a list position; pending or failed ones are not moved.
        if (slot.cached) m_lru.splice(m_lru.begin(), m_lru, slot.lru);
        // A pending slot is never reloaded, so asking larger while its load runs gets nothing new;
        // a ready or failed slot reloads.
        if (!covers(slot, shown_width, shown_height) && slot.entry.status != ImageStatus::Pending) {
            bool own_size = shown_width == 0 && shown_height == 0;
            // Each side grows to the larger value so the new load covers old and new requests: 8 x
            // 4 then 4 x 10 loads at 8 x 10.
            slot.shown_width = own_size ? 0 : std::max(shown_width, slot.shown_width);
            slot.shown_height = own_size ? 0 : std::max(shown_height, slot.shown_height);
            load(reference, slot.shown_width, slot.shown_height);
        }
        // The entry is left as it was, so a ready slot keeps answering with its smaller image
        // until the new load is drained.
        return slot.entry;
    }
    Slot slot;
    slot.shown_width = shown_width;
    slot.shown_height = shown_height;
    m_slots.emplace(reference, std::move(slot));
    load(reference, shown_width, shown_height);
    // A default entry is Pending with no image.
    return {};
}

void ImageStore::load(const std::string& reference, uint32_t shown_width, uint32_t shown_height) {
    // Decremented when the result is drained in take_results(), not when the job finishes.
    ++m_in_flight;
    DecodeLimits limits;
    limits.shown_width = shown_width;
    limits.shown_height = shown_height;
    limits.budget = m_budget.get();
    // The job copies the loader, the channel pointer and the limits; the limits hold the budget
    // only by raw pointer.
    m_executor->submit([loader = m_loader, results = m_results, reference, limits] {
        kivo::Result<Image> result =
            loader ? loader(reference, limits) : kivo::Result<Image>(kivo::fail("no image loader"));
        results->send(Loaded{reference, std::move(result)});
    });
}

void ImageStore::take_results() const {
    for (Loaded& done : m_results->drain()) {
        --m_in_flight;
        auto it = m_slots.find(done.reference);
        // A slot evicted while its load ran is not recreated; the result is dropped, though it was
        // still counted down above.
        if (it == m_slots.end()) continue;
        Slot& slot = it->second;
        if (done.result.has_value()) {
            // A load at a larger size replaces what was shown meanwhile.
            if (slot.cached) {
                // The old image's bytes and list position go before the new one is counted, so
                // each reference is in m_lru and m_memory once.
                m_memory -= slot.entry.image->bytes();
                m_lru.erase(slot.lru);
            }
            auto image = std::make_shared<const Image>(std::move(done.result).value());
            m_memory += image->bytes();
            slot.entry = {ImageStatus::Ready, std::move(image), {}};
            m_lru.push_front(done.reference);
            slot.lru = m_lru.begin();
            slot.cached = true;
        } else if (!slot.cached) {
            // A failure after an earlier success keeps the older image ready; only a slot with
            // nothing cached shows Failed.
            slot.entry = {ImageStatus::Failed, nullptr, done.result.error().message};
        }
    }
    evict();
}

void ImageStore::evict() const {
    // Keep the most recently used image even when it alone exceeds the limit.
    while (m_memory > m_options.memory_limit && m_lru.size() > 1) {
        // Takes the least recent reference; erasing its slot means the next get() starts over with
        // a new Pending slot.
        auto it = m_slots.find(m_lru.back());
        m_lru.pop_back();
        if (it == m_slots.end()) continue;
        if (it->second.entry.image) m_memory -= it->second.entry.image->bytes();
        m_slots.erase(it);
    }
}

bool ImageStore::is_idle() const {
    take_results();
    return m_in_flight == 0;
}

bool ImageStore::block_until_idle(double seconds) {
    // Negative timeouts clamp to zero, so idleness is checked once before returning false.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, seconds));
    while (!is_idle()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Polls, since results arrive only when take_results() drains the channel.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace image_store {

void paint_image_cover(Canvas& canvas, const Image& image, const Rect& box, double radius) {
    if (image.width <= 0 || image.height <= 0 || box.empty()) return;
    // The larger ratio makes the image fill both sides. For 30 x 10 into 10 x 10 the scale is
    // max(1/3, 1) = 1, the source is 10 x 10 starting at x = (30 − 10) / 2 = 10: the middle third.
    double scale = std::max(box.width / image.width, box.height / image.height);
    double src_w = box.width / scale, src_h = box.height / scale;
    Rect src{(image.width - src_w) / 2, (image.height - src_h) / 2, src_w, src_h};
    // The clip is pushed only for rounded corners and popped to match, keeping the canvas clip
    // stack balanced.
    if (radius > 0) canvas.push_clip_rounded(box, radius);
    canvas.draw_image(image.pixels.data(), image.width, image.height, image.stride(), src, box);
    if (radius > 0) canvas.pop_clip();
}

}  // namespace image_store
}  // namespace kivo_ui

#pragma once

// Images by reference, decoded in the background. get() answers at once:
// ready (with the pixels), pending (a load is queued or running) or failed
// (with a text). The application's loader turns a reference into an Image on
// a worker thread (usually by fetching bytes and calling decode_image).
// Decoded images are kept in a memory-bounded LRU cache; an evicted image is
// simply loaded again when asked for. A loader that takes DecodeLimits is
// given the size the image is shown at and the store's decode budget, which
// caps the memory of the decodes in flight together. All methods belong to
// the UI thread.

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/base/result.h"
#include "platform/ui/canvas.h"
#include "platform/ui/executor.h"
#include "platform/ui/image_codec.h"

namespace kivo_ui {

enum class ImageStatus { Pending, Ready, Failed };

struct ImageEntry {
    ImageStatus status = ImageStatus::Pending;
    std::shared_ptr<const Image> image;  // when ready
    std::string error;                   // when failed
};

using ImageLoader = std::function<kivo::Result<Image>(const std::string& reference)>;
// Decodes with the given limits (pass them on to decode_image).
using ImageDecodeLoader =
    std::function<kivo::Result<Image>(const std::string& reference, const DecodeLimits& limits)>;

struct ImageStoreOptions {
    size_t memory_limit = 192u * 1024 * 1024;  // bytes of decoded pixels kept
    size_t threads = 2;
    // What the decodes running at once may allocate together; an image
    // that needs more alone fails.
    size_t decode_memory = 256u * 1024 * 1024;
};

class ImageStore {
public:
    explicit ImageStore(ImageLoader loader, ImageStoreOptions options = {});
    explicit ImageStore(ImageDecodeLoader loader, ImageStoreOptions options = {});
    ~ImageStore();
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;

    // Starts a load the first time a reference is asked for, decoding to
    // cover `shown_width` x `shown_height` (0: the image's own size). Asked
    // for larger than it was loaded for, it loads again at that size and
    // answers with what it has meanwhile.
    ImageEntry get(const std::string& reference, uint32_t shown_width = 0, uint32_t shown_height = 0);
    // No load queued, running or waiting to be taken up.
    bool is_idle() const;
    // Waits for all loads to finish, at most `seconds`; true when idle.
    bool block_until_idle(double seconds);
    size_t memory_used() const { return m_memory; }

private:
    struct Loaded {
        std::string reference;
        kivo::Result<Image> result;
    };
    struct Slot {
        ImageEntry entry;
        std::list<std::string>::iterator lru;
        bool cached = false;
        uint32_t shown_width = 0, shown_height = 0;  // what the last load was for
    };
    void load(const std::string& reference, uint32_t shown_width, uint32_t shown_height);
    void take_results() const;
    void evict() const;

    ImageDecodeLoader m_loader;
    ImageStoreOptions m_options;
    std::shared_ptr<ResultChannel<Loaded>> m_results;
    mutable std::unordered_map<std::string, Slot> m_slots;
    mutable std::list<std::string> m_lru;  // ready images, most recent first
    mutable size_t m_memory = 0;
    mutable size_t m_in_flight = 0;
    // Shared by the jobs, which the executor ends before it goes.
    std::unique_ptr<DecodeBudget> m_budget;
    // Last member: destroyed first, so no job outlives what it reports to.
    std::unique_ptr<BackgroundExecutor> m_executor;
};

namespace image_store {
// Fills `box` with the image scaled to cover it, cropping the overflow
// equally on both sides so the aspect ratio is kept; corners rounded by radius.
void paint_image_cover(Canvas& canvas, const Image& image, const Rect& box, double radius = 0);
}  // namespace image_store

}  // namespace kivo_ui

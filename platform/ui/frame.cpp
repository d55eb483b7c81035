/*
 * Finds the topmost region under a point and records clipped hit regions for a frame.
 */
#include "platform/ui/frame.h"

namespace kivo_ui {

const HitRegion* hit_test(const std::vector<HitRegion>& regions, Point p) {
    for (auto it = regions.rbegin(); it != regions.rend(); ++it)
        if (it->rect.contains(p)) return &*it;
    return nullptr;
}

void Frame::add_region(const Canvas& canvas, const Rect& r, std::string target) {
    Rect clipped = canvas.clip().intersect(r);
    // A region clipped to nothing is dropped, so it can never be hit.
    if (clipped.empty()) return;
    regions.push_back({clipped, std::move(target)});
}

}  // namespace kivo_ui

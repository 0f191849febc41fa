/*
 * Filters a run's images and steps through them cyclically, publishing first the position and then
 * the image.
 */
#include "app/window/SnapshotManager.h"

namespace kv::app {

void SnapshotManager::fill(const std::vector<ImagePtr>& run) {
    images.clear();
    for (const auto& picture : run)
        if (picture && !picture->isEmpty())
            images.push_back(picture);
    index.set(0);
    // Both actions hold this viewer's address and must not outlive it.
    next = [this] { step(1); };
    previous = [this] { step(-1); };
    if (!images.empty()) {
        image.set(images.front());
        isVisible.set(true);
    }
}

void SnapshotManager::show(ImagePtr single) {
    image.set(std::move(single));
    isVisible.set(true);
}

void SnapshotManager::step(int by) {
    const int count = static_cast<int>(images.size());
    if (count == 0)
        return;
    // In C++ % keeps the sign: going back from 0 among three, -1 % 3 is -1, and adding 3 gives 2.
    const int at = ((index.get() + by) % count + count) % count;
    index.set(at);
    image.set(images[static_cast<std::size_t>(at)]);
}

} // namespace kv::app

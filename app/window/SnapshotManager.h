#pragma once
// The image viewer in which the screenshots of an agent run are browsed one by one. The chat's
// screenshot views fill it and bind isVisible; its previous and next buttons call the installed
// actions, which step round the images cyclically.
//
// Main thread only.

#include "platform/core/Image.h"
#include "platform/core/Published.h"

#include <functional>
#include <memory>
#include <vector>

namespace kv::app {

class SnapshotManager {
public:
    using ImagePtr = std::shared_ptr<const platform::Image>;

    platform::Published<bool> isVisible{false};
    std::vector<ImagePtr> images;
    platform::Published<ImagePtr> image;
    // Installed by fill; empty before the first fill.
    std::function<void()> previous;
    std::function<void()> next;
    platform::Published<int> index{0};

    // Keeps the images of non-zero size, starts at the first, installs next and previous and, when
    // one is left, shows it. Without one, image and visibility stay as they were.
    void fill(const std::vector<ImagePtr>& run);
    // Shows one image on its own; the list and the position stay.
    void show(ImagePtr single);
    void hide() { isVisible.set(false); }

private:
    void step(int by);
};

} // namespace kv::app

/*
 * Splits the refresh of child screenshots into separate main-loop tasks, so that other events can
 * be handled between two children.
 */
#include "app/navigation/ScreenshotRefresh.h"

#include <glibmm/main.h>

namespace kv::app {

MainLoopPost idleMainLoopPost() {
    return [](std::function<void()> task) { Glib::signal_idle().connect_once(std::move(task)); };
}

void refreshChildScreenshots(const BrowserTabPtr& parent, const MainLoopPost& post) {
    post([weakParent = std::weak_ptr<BrowserTab>(parent), post] {
        auto held = weakParent.lock();
        if (!held)
            return;
        const auto children = held->children.get();
        // The children were copied above, so the parent need not be kept alive while the tasks are
        // queued.
        held.reset();
        for (const auto& child : children)
            post([weakChild = std::weak_ptr<BrowserTab>(child)] {
                if (auto tab = weakChild.lock())
                    tab->refreshScreenshot();
            });
    });
}

} // namespace kv::app

/*
 * Runs posted functions and repeated ticks on the GLib main loop, each repeat as its own timeout
 * source.
 */
#include "app/conversation/PublishScheduler.h"

#include "platform/core/MainActor.h"

#include <glib.h>

namespace kv::app {

namespace {

class MainLoopScheduler final : public PublishScheduler {
public:
    void post(std::function<void()> fn) override { platform::MainActor::post(std::move(fn)); }

    void repeat(std::chrono::milliseconds interval, std::function<bool()> tick) override {
        // The timeout outlives this call, so the function moves to the heap. GLib owns it from
        // here and runs the deleter when the source is removed, for instance after a tick returns
        // false.
        auto* held = new std::function<bool()>(std::move(tick));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, guint(interval.count()),
            [](gpointer data) -> gboolean {
                return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
    }
};

} // namespace

std::shared_ptr<PublishScheduler> mainLoopScheduler() {
    static auto scheduler = std::make_shared<MainLoopScheduler>();
    return scheduler;
}

} // namespace kv::app

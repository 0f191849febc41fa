/*
 * Wraps GLib timeouts as one-shot timers. Each start allocates a Pending that GLib owns and frees
 * through destroyPending, whether the timer fires or is removed; sources_ lists just the timers
 * still waiting.
 */
#include "app/ui/TimerSource.h"

#include <glib.h>

namespace kv::app {

struct GLibTimers::Pending {
    GLibTimers* owner = nullptr;
    TimerId id = 0;
    std::function<void()> fn;
};

namespace {

void destroyPending(gpointer data) {
    delete static_cast<GLibTimers::Pending*>(data);
}

} // namespace

GLibTimers::~GLibTimers() {
    for (auto& [id, source] : sources_)
        g_source_remove(source);
}

gboolean GLibTimers::fire(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    // Forgotten before fn runs, so that fn may cancel its own id or destroy the timers without
    // removing this source a second time.
    pending->owner->sources_.erase(pending->id);
    auto fn = std::move(pending->fn);
    fn();
    return G_SOURCE_REMOVE;
}

TimerSource::TimerId GLibTimers::start(std::chrono::milliseconds delay, std::function<void()> fn) {
    // The count is raised before use, so the first id is 1 and 0 stays free.
    auto* pending = new Pending{this, ++next_, std::move(fn)};
    const TimerId id = pending->id;
    sources_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                                      &GLibTimers::fire, pending, &destroyPending);
    return id;
}

void GLibTimers::cancel(TimerId id) {
    auto it = sources_.find(id);
    if (it == sources_.end())
        return;
    g_source_remove(it->second);
    sources_.erase(it);
}

TimerSource& kitTimers() {
    static GLibTimers timers;
    return timers;
}

} // namespace kv::app

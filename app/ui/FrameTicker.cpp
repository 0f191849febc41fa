#include "app/ui/FrameTicker.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace kv::app {

namespace {

struct Subscriber {
    FrameTicker::Token token; // 0 once it has left
    FrameTicker::Callback callback;
    FrameTicker::Rate rate;
};

struct Registry {
    GSource* source = nullptr;
    bool dispatching = false;
    // Stable addresses: a callback may add subscribers while it runs.
    std::vector<std::unique_ptr<Subscriber>> subscribers;
    FrameTicker::Token nextToken = 1;
    std::uint64_t frames = 0;
    std::int64_t originUs = 0; // frame 0 of the grid
    std::uint64_t slot = 0;    // the grid frame of the last tick

    double wallSeconds = 0;
};

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Registry& registry() {
    static Registry r;
    return r;
}

void stopIfIdle() {
    auto& r = registry();
    if (!r.subscribers.empty() || !r.source)
        return;
    g_source_destroy(r.source);
    g_source_unref(r.source);
    r.source = nullptr;
}

bool anyEveryFrame(const Registry& r) {
    return std::any_of(r.subscribers.begin(), r.subscribers.end(), [](const auto& s) {
        return s->token != 0 && s->rate == FrameTicker::Rate::everyFrame;
    });
}

// The next grid frame to wake for after `after`, not before `now`: every frame while a subscriber
// wants every frame, else the even ones. Frames missed while the loop was busy are skipped.
std::uint64_t nextSlot(const Registry& r, std::uint64_t after, std::int64_t now) {
    const std::uint64_t step = anyEveryFrame(r) ? 1 : 2;
    std::uint64_t slot = after + 1;
    const std::int64_t dueSlot = (now - r.originUs) / FrameTicker::frameIntervalUs + 1;
    if (dueSlot > 0 && slot < std::uint64_t(dueSlot))
        slot = std::uint64_t(dueSlot);
    if (step == 2 && slot % 2 != 0)
        ++slot;
    return slot;
}

void scheduleSlot(Registry& r, std::uint64_t slot) {
    g_source_set_ready_time(r.source, r.originUs + std::int64_t(slot) * FrameTicker::frameIntervalUs);
}

gboolean dispatchFrame(GSource* source, GSourceFunc, gpointer) {
    auto& r = registry();
    const std::int64_t now = g_source_get_time(source);
    const std::uint64_t slot = r.slot = nextSlot(r, r.slot, now - FrameTicker::frameIntervalUs);
    const std::uint64_t frame = ++r.frames;
    r.wallSeconds = wallNow();
    r.dispatching = true;
    const std::size_t count = r.subscribers.size(); // those who join during this frame wait
    for (std::size_t i = 0; i < count; ++i) {
        Subscriber& s = *r.subscribers[i];
        if (s.token && (s.rate == FrameTicker::Rate::everyFrame || slot % 2 == 0))
            s.callback(now, frame);
    }
    r.dispatching = false;
    auto& list = r.subscribers;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& s) { return s->token == 0; }),
               list.end());
    if (list.empty()) {
        g_source_unref(r.source);
        r.source = nullptr;
        return G_SOURCE_REMOVE;
    }
    scheduleSlot(r, nextSlot(r, slot, now));
    return G_SOURCE_CONTINUE;
}

GSourceFuncs frameSourceFuncs{nullptr, nullptr, dispatchFrame, nullptr, nullptr, nullptr};

} // namespace

FrameTicker::Token FrameTicker::subscribe(Callback callback, Rate rate) {
    auto& r = registry();
    const Token token = r.nextToken++;
    r.subscribers.push_back(std::make_unique<Subscriber>(Subscriber{token, std::move(callback), rate}));
    if (!r.source) {
        r.source = g_source_new(&frameSourceFuncs, sizeof(GSource));
        g_source_set_name(r.source, "kv-frame-ticker");
        // Just above redrawing, so that the redraws a tick asks for are painted in the same turn.
        g_source_set_priority(r.source, G_PRIORITY_HIGH_IDLE + 10);
        r.originUs = g_get_monotonic_time();
        r.slot = 0;
        scheduleSlot(r, rate == Rate::everyFrame ? 1 : 2);
        g_source_attach(r.source, nullptr);
    } else if (rate == Rate::everyFrame && !r.dispatching) {
        // Wakes for the next frame even when the tick was sleeping through an odd one.
        scheduleSlot(r, r.slot + 1);
    }
    return token;
}

void FrameTicker::unsubscribe(Token token) {
    auto& r = registry();
    auto& list = r.subscribers;
    auto s = std::find_if(list.begin(), list.end(), [token](const auto& x) { return x->token == token; });
    if (token == 0 || s == list.end())
        return;
    if (r.dispatching) {
        (*s)->token = 0; // removed once the frame's calls are done
        return;
    }
    list.erase(s);
    stopIfIdle();
}

bool FrameTicker::isRunning() {
    return registry().source != nullptr;
}

std::size_t FrameTicker::subscribers() {
    std::size_t n = 0;
    for (const auto& s : registry().subscribers)
        n += s->token != 0;
    return n;
}

std::uint64_t FrameTicker::frames() {
    return registry().frames;
}

double FrameTicker::frameWallSeconds() {
    const auto& r = registry();
    return r.dispatching ? r.wallSeconds : wallNow();
}

} // namespace kv::app

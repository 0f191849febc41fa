#pragma once
// How the conversation model reaches the main thread and paces the publication of its chat list: the
// program uses the GLib main loop; tests drive a manual scheduler and so control time.

#include <chrono>
#include <functional>
#include <memory>

namespace kv::app {

class PublishScheduler {
public:
    virtual ~PublishScheduler() = default;
    // Runs fn on the main thread soon, without waiting.
    virtual void post(std::function<void()> fn) = 0;
    // Calls tick on the main thread every interval, the first time one interval from now, until it
    // returns false.
    virtual void repeat(std::chrono::milliseconds interval, std::function<bool()> tick) = 0;
};

// The default main context: MainActor::post and a GLib timeout.
std::shared_ptr<PublishScheduler> mainLoopScheduler();

} // namespace kv::app

#pragma once
// A worker's bounded wait for an answer from the main thread: the work is posted to the main loop
// and hands its answer to a reply that may come late or never. The worker stops waiting at the
// limit and gets none; an answer that arrives afterwards is dropped into a box the worker no longer
// reads (the box is shared, never the worker's stack). Only the first answer counts.

#include "platform/core/MainActor.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kv::app {

template <class T> class MainThreadReply {
public:
    using Reply = std::function<void(T)>;

    // Posts start to the main loop; wait() then collects its reply.
    static MainThreadReply post(std::function<void(Reply)> start) {
        MainThreadReply pending;
        platform::MainActor::post([box = pending.box_, start = std::move(start)] {
            start([box](T value) {
                std::lock_guard lock(box->mutex);
                if (box->answered)
                    return;
                box->answered = true;
                box->value.emplace(std::move(value));
                box->ready.notify_all();
            });
        });
        return pending;
    }

    // The reply, or none when it did not come within limit. Once only.
    std::optional<T> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(box_->mutex);
        box_->ready.wait_for(lock, limit, [&] { return box_->answered; });
        std::optional<T> value = std::move(box_->value);
        box_->value.reset();
        box_->answered = true; // a late reply is dropped
        return value;
    }

    // Posts start and waits at most limit. Refused on the main thread, where the posted work could
    // only run after the wait: none at once.
    static std::optional<T> await(std::chrono::milliseconds limit, std::function<void(Reply)> start) {
        if (platform::MainActor::isMainThread())
            return std::nullopt;
        return post(std::move(start)).wait(limit);
    }

private:
    struct Box {
        std::mutex mutex;
        std::condition_variable ready;
        bool answered = false;
        std::optional<T> value;
    };
    MainThreadReply() : box_(std::make_shared<Box>()) {}
    std::shared_ptr<Box> box_;
};

} // namespace kv::app

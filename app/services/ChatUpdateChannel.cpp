/*
 * Turns each append or update into a closure in a locked list, which a job on a one-thread queue
 * empties batch by batch. The closures run outside the lock, so a slow store doesn't hold up
 * senders.
 */
#include "app/services/ChatUpdateChannel.h"

namespace kv::app {

ChatUpdateChannel::ChatUpdateChannel(ChatItemStore& store)
    : store_(store), queue_({platform::WorkQueue::Kind::serial, 1, "kv-chat-stream", {}}) {}

ChatUpdateChannel::~ChatUpdateChannel() {
    // Deliveries use the members, so they must end before those are destroyed.
    flush();
}

void ChatUpdateChannel::append(DebugOutputItem item) {
    send([this, item = std::move(item)]() mutable { store_.appendChatItem(std::move(item)); });
}

void ChatUpdateChannel::update(std::string id, ChatItemStore::ItemChange change) {
    send([this, id = std::move(id), change = std::move(change)]() mutable {
        store_.updateItem(id, std::move(change));
    });
}

void ChatUpdateChannel::send(std::function<void()> delivery) {
    bool startDelivering = false;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(delivery));
        // A send posts a job only when none is pending, which keeps one drainer at a time and so
        // the order.
        startDelivering = !delivering_;
        delivering_ = true;
    }
    // Delivered even when the queue is going: the job ignores the cancellation of its token.
    if (startDelivering)
        queue_.post([this](const platform::CancellationToken&) { deliverWaiting(); });
}

void ChatUpdateChannel::deliverWaiting() {
    std::vector<std::function<void()>> batch;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Checked and cleared under one lock: a racing send is either seen here or finds the
            // flag false and posts a new job.
            if (waiting_.empty()) {
                delivering_ = false;
                return;
            }
            batch.swap(waiting_);
        }
        for (auto& delivery : batch)
            delivery();
        batch.clear();
    }
}

void ChatUpdateChannel::flush() {
    queue_.waitIdle();
}

} // namespace kv::app

#include "app/services/ChatUpdateChannel.h"

namespace kv::app {

ChatUpdateChannel::ChatUpdateChannel(ChatItemStore& store)
    : store_(store), queue_({platform::WorkQueue::Kind::serial, 1, "kv-chat-stream", {}}) {}

ChatUpdateChannel::~ChatUpdateChannel() {
    flush();
}

void ChatUpdateChannel::append(DebugOutputItem item) {
    // Delivered even when the queue is going: the jobs ignore the cancellation of their token.
    queue_.post([this, item = std::move(item)](const platform::CancellationToken&) mutable {
        store_.appendChatItem(std::move(item));
    });
}

void ChatUpdateChannel::update(std::string id, ChatItemStore::ItemChange change) {
    queue_.post(
        [this, id = std::move(id), change = std::move(change)](const platform::CancellationToken&) mutable {
            store_.updateItem(id, std::move(change));
        });
}

void ChatUpdateChannel::flush() {
    queue_.waitIdle();
}

} // namespace kv::app

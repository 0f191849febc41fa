#pragma once
// One serial channel per stream for the changes it makes to a tab's chat: new items and changes to
// items reach the chat-item store on the channel's own thread, in the order they were sent, so a new
// item always arrives before its first update. Sending never waits for the store: changes wait in the
// channel's own list, and one job of its queue delivers everything waiting at a time. The channel waits
// for what it has sent to be delivered when it goes.

#include "app/services/ChatItemStore.h"
#include "platform/core/WorkQueue.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kv::app {

class ChatUpdateChannel {
public:
    explicit ChatUpdateChannel(ChatItemStore& store);
    ~ChatUpdateChannel();
    ChatUpdateChannel(const ChatUpdateChannel&) = delete;
    ChatUpdateChannel& operator=(const ChatUpdateChannel&) = delete;

    void append(DebugOutputItem item);
    void update(std::string id, ChatItemStore::ItemChange change);
    // Waits until everything sent so far reached the store.
    void flush();

private:
    void send(std::function<void()> delivery);
    void deliverWaiting();

    ChatItemStore& store_;
    std::mutex mutex_;
    std::vector<std::function<void()>> waiting_;
    bool delivering_ = false; // a job is queued or running that will deliver what waits
    platform::WorkQueue queue_;
};

} // namespace kv::app

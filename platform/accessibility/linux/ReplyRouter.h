#pragma once
// Routes D-Bus method replies of the accessibility connection to the batch of calls waiting for them.

#include <gio/gio.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kv::platform {

// Hands method replies on the accessibility connection straight to the batch waiting for them: a
// message filter on GDBus's worker thread routes each reply by serial. This spares every call the task,
// the idle source and the main-context dispatch of g_dbus_connection_call, which were most of this
// process's time in a bulk read of a thousand nodes.
class ReplyRouter {
public:
    struct Batch {
        std::deque<std::pair<std::size_t, GDBusMessage*>> arrived; // call index, reply (owned)
    };

    // Replies wake context, whose thread waits for them.
    void attach(GDBusConnection* connection, GMainContext* context) {
        context_ = context;
        filterId_ = g_dbus_connection_add_filter(connection, &ReplyRouter::filter, this, nullptr);
    }
    void detach(GDBusConnection* connection) { g_dbus_connection_remove_filter(connection, filterId_); }

    void expect(guint32 serial, Batch* batch, std::size_t index) {
        std::lock_guard lock(mutex_);
        if (auto it = early_.find(serial); it != early_.end()) {
            batch->arrived.emplace_back(index, it->second);
            early_.erase(it);
            return;
        }
        pending_[serial] = {batch, index};
    }

    // The replies of batch that are in (owned by the caller), oldest first.
    std::deque<std::pair<std::size_t, GDBusMessage*>> take(Batch* batch) {
        std::lock_guard lock(mutex_);
        return std::exchange(batch->arrived, {});
    }

    // Forgets the batch's unanswered serials; replies that still come for them are dropped.
    void finish(Batch* batch, const std::vector<guint32>& serials) {
        std::lock_guard lock(mutex_);
        for (guint32 s : serials)
            if (pending_.erase(s))
                abandoned_.insert(s);
        for (auto& [index, message] : batch->arrived)
            g_object_unref(message);
        batch->arrived.clear();
    }

    ~ReplyRouter() {
        for (auto& [serial, message] : early_)
            g_object_unref(message);
    }

private:
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (!incoming)
            return message;
        const auto type = g_dbus_message_get_message_type(message);
        if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR)
            return message;
        auto* self = static_cast<ReplyRouter*>(data);
        const guint32 serial = g_dbus_message_get_reply_serial(message);
        // The waiting thread takes every reply in at once: only the first reply into an empty queue
        // needs to wake it. The others find it woken and not yet taken.
        bool wake = false;
        {
            std::lock_guard lock(self->mutex_);
            if (auto it = self->pending_.find(serial); it != self->pending_.end()) {
                auto& arrived = it->second.first->arrived;
                wake = arrived.empty();
                arrived.emplace_back(it->second.second, message);
                self->pending_.erase(it);
            } else if (self->abandoned_.erase(serial)) {
                g_object_unref(message);
            } else {
                self->early_[serial] = message; // sent, but not yet registered
            }
        }
        if (wake)
            g_main_context_wakeup(self->context_);
        return nullptr;
    }

    std::mutex mutex_;
    GMainContext* context_ = nullptr;
    std::unordered_map<guint32, std::pair<Batch*, std::size_t>> pending_;
    std::unordered_map<guint32, GDBusMessage*> early_;
    std::unordered_set<guint32> abandoned_;
    guint filterId_ = 0;
};

} // namespace kv::platform

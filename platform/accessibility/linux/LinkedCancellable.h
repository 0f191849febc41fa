#pragma once
// A GCancellable that follows a CancellationToken, so that GIO waits stop when the work they serve is
// cancelled: the token's cancellation cancels the GCancellable (at once when the token already is).
// The link lasts as long as this object; destroying it first removes the token's callback (waiting
// for one that runs on another thread), then drops the GCancellable.
//
//   LinkedCancellable cancellable(token);
//   g_dbus_connection_call_sync(..., cancellable.get(), &error); // G_IO_ERROR_CANCELLED when cancelled
//
// A wait on a main context watches it through a CancellableWatch: the watch's source wakes the context
// when the cancellable is cancelled from any thread.

#include "platform/core/Cancellation.h"
#include "platform/core/GObjectPtr.h"

#include <gio/gio.h>

namespace kv::platform {

class LinkedCancellable {
public:
    explicit LinkedCancellable(const CancellationToken& token);
    LinkedCancellable(const LinkedCancellable&) = delete;
    LinkedCancellable& operator=(const LinkedCancellable&) = delete;

    GCancellable* get() const { return cancellable_.get(); }
    bool isCancelled() const { return g_cancellable_is_cancelled(cancellable_.get()); }

private:
    GObjectPtr<GCancellable> cancellable_; // declared first: outlives the callback that cancels it
    CancellationCallback link_;
};

// While alive, a source on context that wakes it and raises fired() once cancellable is cancelled.
// Attach it on the thread that iterates context; it must not outlive that context's iteration.
class CancellableWatch {
public:
    CancellableWatch(GCancellable* cancellable, GMainContext* context);
    ~CancellableWatch();
    CancellableWatch(const CancellableWatch&) = delete;
    CancellableWatch& operator=(const CancellableWatch&) = delete;

    bool fired() const { return fired_; }

private:
    GSource* source_ = nullptr;
    bool fired_ = false; // written by the source's callback, on the context's thread
};

} // namespace kv::platform

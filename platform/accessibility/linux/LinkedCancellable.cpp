/*
 * Ties a token's cancellation to a GCancellable, and a GCancellable to a flag that a main
 * context's source raises.
 */
#include "platform/accessibility/linux/LinkedCancellable.h"

namespace kv::platform {

LinkedCancellable::LinkedCancellable(const CancellationToken& token)
    : cancellable_(g_cancellable_new()),
      link_(token, [cancellable = cancellable_.get()] { g_cancellable_cancel(cancellable); }) {}

namespace {
gboolean markFired(GCancellable*, gpointer fired) {
    *static_cast<bool*>(fired) = true;
    // One shot: the context drops the source, while source_ keeps its own reference for the
    // destructor.
    return G_SOURCE_REMOVE;
}
} // namespace

CancellableWatch::CancellableWatch(GCancellable* cancellable, GMainContext* context)
    : source_(g_cancellable_source_new(cancellable)) {
    g_source_set_callback(source_, G_SOURCE_FUNC(markFired), &fired_, nullptr);
    g_source_attach(source_, context);
}

CancellableWatch::~CancellableWatch() {
    // Destroying comes before the unref because the context holds a reference too; otherwise the
    // callback could still write to a dead fired_.
    g_source_destroy(source_);
    g_source_unref(source_);
}

} // namespace kv::platform

// Events: the focus they track and the notifications they raise.

#include "platform/accessibility/linux/AtspiBackendImpl.h"

namespace kv::platform {

// ---- events ----

void AtspiBackend::Impl::onEvent(AtspiEvent* event, void* data) {
    auto* self = static_cast<Impl*>(data);
    self->handleEvent(event);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

NodeHandle AtspiBackend::Impl::handleOf(AtspiAccessible* acc) {
    if (!acc)
        return {};
    AtspiObject* obj = ATSPI_OBJECT(acc);
    if (!obj->app || !obj->app->bus_name || !obj->path)
        return {};
    return NodeHandle(obj->app->bus_name, obj->path);
}

void AtspiBackend::Impl::handleEvent(AtspiEvent* event) {
    std::string type = event->type ? event->type : "";
    NodeHandle source = handleOf(event->source);
    if (source.isNull())
        return;
    std::string notification;
    if (type.rfind("object:state-changed:focused", 0) == 0) {
        if (event->detail1) {
            focused = source;
            notification = "AXFocusedUIElementChanged";
        } else if (focused == source) {
            focused = NodeHandle();
        }
    } else if (type.rfind("document:load-complete", 0) == 0 || type.rfind("document:reload", 0) == 0) {
        notification = "AXLoadComplete";
    } else if (type.rfind("object:text-changed", 0) == 0 ||
               type.rfind("object:property-change:accessible-value", 0) == 0) {
        notification = "AXValueChanged";
    } else if (type.rfind("object:property-change:accessible-name", 0) == 0) {
        notification = "AXTitleChanged";
    } else if (type.rfind("object:state-changed:defunct", 0) == 0 && event->detail1) {
        notification = "AXUIElementDestroyed";
    }
    if (notification.empty())
        return;
    for (const auto& [id, o] : observers) {
        if (o.bus != source.bus() || o.notification != notification)
            continue;
        // Run after the current read finishes, so a callback may read elements itself.
        auto cb = o.callback;
        executor->post([cb, source, notification] { cb(source, notification); });
    }
}

AxStatus AtspiBackend::Impl::registerEvent(const char* type) {
    if (registeredEvents.count(type))
        return {};
    GErrorSlot error;
    if (!atspi_event_listener_register(listener, type, error.out()))
        return std::unexpected(AxError::cannotComplete);
    registeredEvents.insert(type);
    return {};
}

} // namespace kv::platform

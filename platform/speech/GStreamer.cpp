/*
 * Starts GStreamer, makes pipeline elements and turns bus errors into text.
 */
#include "platform/speech/GStreamer.h"

#include "platform/core/GObjectPtr.h"

#include <mutex>

namespace kv::platform {

std::expected<void, std::string> initialiseGStreamer() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        GErrorSlot error;
        if (!gst_init_check(nullptr, nullptr, error.out()))
            failure = std::string("GStreamer could not start: ") + error.message();
    });
    // The fixed prefix keeps the text non-empty even when the error has no message, so empty can
    // stand for success.
    if (!failure.empty())
        return std::unexpected(failure);
    return {};
}

GstElement* makeElement(const char* factory) {
    return gst_element_factory_make(factory, nullptr);
}

std::string takeBusError(GstElement* pipeline) {
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline));
    // Does not wait. Messages of other types queued ahead of the error are discarded, so no later
    // reader of this bus gets them.
    GstMessage* message = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR);
    if (!message)
        return {};
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string text = error && error->message ? error->message : "audio pipeline error";
    if (error)
        g_error_free(error);
    gst_message_unref(message);
    return text;
}

} // namespace kv::platform

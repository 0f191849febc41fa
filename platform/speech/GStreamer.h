#pragma once
// GStreamer set-up shared by the speech pipelines, and owners for its handles.

#include <gst/gst.h>

#include <expected>
#include <memory>
#include <string>

namespace kv::platform {

// Initialises GStreamer once for the process; later calls return the first outcome.
std::expected<void, std::string> initialiseGStreamer();

struct GstObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            gst_object_unref(object);
    }
};
template <class T> using GstPtr = std::unique_ptr<T, GstObjectUnref>;

// Makes an element of a factory, or none when the plugin is not installed.
GstElement* makeElement(const char* factory);

// The text of the first error message waiting on the pipeline's bus, if any.
std::string takeBusError(GstElement* pipeline);

} // namespace kv::platform

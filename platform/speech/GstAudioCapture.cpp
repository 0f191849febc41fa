/*
 * Builds a GStreamer pipeline that turns microphone or file audio into 16-bit mono samples and
 * hands them out in chunks. start makes the elements, wraps the pipeline in a capture object and
 * sets it playing; GStreamer's own threads then fill the appsink queue, which read drains. The
 * capture object owns the pipeline, and the sink pointer is valid only as long as the pipeline is.
 * After stop, read reports end of stream without touching the pipeline again.
 */
#include "platform/speech/GstAudioCapture.h"

#include "platform/speech/GStreamer.h"
#include "platform/speech/ISpeechEngine.h"

#include <gst/app/gstappsink.h>

#include <cstring>

namespace kv::platform {
namespace {

// Upper limit for one blocking pull in read, and so roughly how long a cancellation can go
// unnoticed there.
constexpr GstClockTime readWait = 100 * GST_MSECOND;
constexpr GstClockTime startWait = 5 * GST_SECOND;

// decodebin's audio pad appears once the file's type is known; it is linked to the converter then.
void linkDecodedPad(GstElement*, GstPad* pad, gpointer converter) {
    // gst_element_get_static_pad returns a new reference, which GstPtr releases.
    GstPtr<GstPad> sink(gst_element_get_static_pad(static_cast<GstElement*>(converter), "sink"));
    // decodebin can expose several pads, but the converter has one input, so the first pad that
    // links wins. A pad that does not carry raw audio fails to link and leaves the input free for
    // a later one.
    if (!gst_pad_is_linked(sink.get()))
        gst_pad_link(pad, sink.get());
}

struct Pipeline {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
};

// Returns a pipeline that is not started yet, and the caller takes over its reference. On failure
// everything made here has been released.
std::expected<Pipeline, std::string> build(const AudioSource& source) {
    GstElement* pipeline = gst_pipeline_new("speech-capture");
    GstElement* convert = makeElement("audioconvert");
    GstElement* resample = makeElement("audioresample");
    GstElement* filter = makeElement("capsfilter");
    GstElement* sink = makeElement("appsink");
    GstElement* input = makeElement(source.file ? "filesrc" : "autoaudiosrc");
    GstElement* decode = source.file ? makeElement("decodebin") : nullptr;
    // No element belongs to the pipeline yet, so each one that was made is released by hand. For
    // the microphone decode is null by design and does not count as missing.
    if (!convert || !resample || !filter || !sink || !input || (source.file && !decode)) {
        for (GstElement* made : {convert, resample, filter, sink, input, decode})
            if (made)
                gst_object_unref(made);
        gst_object_unref(pipeline);
        return std::unexpected(std::string("an audio element is not installed"));
    }
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                                        speechSampleRate, "channels", G_TYPE_INT, 1, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // Without sync, samples are handed out as they arrive, so a file is read faster than it would
    // play. The queue holds at most 64 buffers; when it is full, the pipeline waits until read
    // takes one.
    g_object_set(sink, "sync", FALSE, "max-buffers", 64u, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), input, convert, resample, filter, sink, nullptr);
    bool linked = gst_element_link_many(convert, resample, filter, sink, nullptr);
    if (source.file) {
        g_object_set(input, "location", source.file->c_str(), nullptr);
        gst_bin_add(GST_BIN(pipeline), decode);
        linked = linked && gst_element_link(input, decode);
        // Before the file's type is known decodebin has no output pad, so the link to convert
        // cannot be made here with the others.
        g_signal_connect(decode, "pad-added", G_CALLBACK(linkDecodedPad), convert);
    } else {
        linked = linked && gst_element_link(input, convert);
    }
    // By now every element is in the pipeline, so releasing the pipeline releases them too.
    if (!linked) {
        gst_object_unref(pipeline);
        return std::unexpected(std::string("the audio elements could not be linked"));
    }
    return Pipeline{pipeline, sink};
}

} // namespace

std::expected<std::unique_ptr<GstAudioCapture>, std::string>
GstAudioCapture::start(const AudioSource& source) {
    if (auto ready = initialiseGStreamer(); !ready)
        return std::unexpected(ready.error());
    auto built = build(source);
    if (!built)
        return std::unexpected(built.error());
    // Ownership passes to the capture before the state change, so its destructor cleans up on the
    // failure path below.
    std::unique_ptr<GstAudioCapture> capture(new GstAudioCapture(built->pipeline, built->sink));
    GstStateChangeReturn change = gst_element_set_state(built->pipeline, GST_STATE_PLAYING);
    // A state change may finish in the background. If it is still pending after five seconds it is
    // not treated as a failure; a later error comes out through read.
    if (change == GST_STATE_CHANGE_ASYNC)
        change = gst_element_get_state(built->pipeline, nullptr, nullptr, startWait);
    if (change == GST_STATE_CHANGE_FAILURE) {
        // The error text has to be fetched while capture still keeps the pipeline and its bus
        // alive.
        std::string error = takeBusError(built->pipeline);
        return std::unexpected(error.empty() ? std::string("The audio input could not start") : error);
    }
    return capture;
}

GstAudioCapture::~GstAudioCapture() {
    // GStreamer requires an element to be in the NULL state before its last reference goes.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
}

// Returns samples, an error, or an empty chunk. An empty chunk without endOfStream means that
// nothing arrived in time or the token was cancelled, so the caller may simply read again.
std::expected<AudioChunk, std::string> GstAudioCapture::read(const CancellationToken& cancellation) {
    AudioChunk chunk;
    if (stopped_) {
        chunk.endOfStream = true;
        return chunk;
    }
    if (cancellation.isCancelled())
        return chunk;
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), readWait);
    if (!sample) {
        // No sample means a timeout, an error or the end of the stream. The error is looked for
        // first, so that a broken pipeline is not reported as a normal end.
        if (std::string error = takeBusError(pipeline_); !error.empty())
            return std::unexpected(error);
        chunk.endOfStream = gst_app_sink_is_eos(GST_APP_SINK(sink_));
        return chunk;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The buffer size is in bytes: 3200 bytes give 1600 samples, a tenth of a second at 16
        // kHz.
        chunk.samples.resize(map.size / sizeof(std::int16_t));
        std::memcpy(chunk.samples.data(), map.data, chunk.samples.size() * sizeof(std::int16_t));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return chunk;
}

void GstAudioCapture::stop() {
    if (stopped_)
        return;
    // The pipeline object itself stays until the destructor; only its state is reset here, which
    // frees the device or file.
    stopped_ = true;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
}

bool hasAudioSourceDevice() {
    if (!initialiseGStreamer())
        return false;
    GstPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), "Audio/Source", nullptr);
    if (!gst_device_monitor_start(monitor.get()))
        return false;
    GList* devices = gst_device_monitor_get_devices(monitor.get());
    // GLib represents an empty list as a null pointer. The list and its device references belong
    // to the caller, so both are freed.
    const bool found = devices != nullptr;
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor.get());
    return found;
}

} // namespace kv::platform

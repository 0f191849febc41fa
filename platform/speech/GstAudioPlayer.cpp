/*
 * Plays audio bytes pushed by the caller through a GStreamer pipeline, one playback at a time.
 * start replaces any current playback and returns an id; push, finish and fail act only when given
 * the id of the current one, so late calls for an older playback do nothing. Playbacks finish or
 * break through messages on the pipeline's bus. Those endings, like stop and fail, go through end,
 * which tears the pipeline down and then emits ended.
 */
#include "platform/speech/GstAudioPlayer.h"

#include "platform/speech/GStreamer.h"

#include <gst/app/gstappsrc.h>

#include <vector>

namespace kv::platform {

// Everything that belongs to one playback; destroying it silences the output at once.
struct GstAudioPlayer::Playback {
    PlaybackId id = 0;
    GstElement* pipeline = nullptr; // owned
    GstElement* source = nullptr;   // borrowed from the pipeline
    unsigned busWatch = 0;

    ~Playback() {
        // The watch goes first, so no bus message of this pipeline reaches the player after the
        // teardown.
        if (busWatch)
            g_source_remove(busWatch);
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
};

namespace {

// The decoding elements between the source and the converter, in order.
std::vector<GstElement*> decoders(const AudioFormat& format) {
    if (format.encoding == AudioEncoding::mp3)
        return {makeElement("mpegaudioparse"), makeElement("mpg123audiodec")};
    GstElement* parse = makeElement("rawaudioparse");
    if (parse) {
        gst_util_set_object_arg(G_OBJECT(parse), "pcm-format", "s16le");
        g_object_set(parse, "sample-rate", format.sampleRate, "num-channels", 1, nullptr);
    }
    // A missing element stays in the list as null, which is how buildPipeline learns that the
    // chain is incomplete.
    return {parse};
}

std::vector<GstElement*> outputs(const AudioSink& sink) {
    if (!sink.waveFile)
        return {makeElement("autoaudiosink")};
    GstElement* file = makeElement("filesink");
    if (file)
        g_object_set(file, "location", sink.waveFile->c_str(), nullptr);
    // wavenc puts the WAV header in front of the samples, and filesink writes the result.
    return {makeElement("wavenc"), file};
}

// source ! decoders ! audioconvert ! audioresample ! outputs, or none when an element is missing.
GstElement* buildPipeline(const AudioFormat& format, const AudioSink& sink, GstElement*& source) {
    std::vector<GstElement*> chain{makeElement("appsrc")};
    for (auto part :
         {decoders(format), {makeElement("audioconvert"), makeElement("audioresample")}, outputs(sink)})
        chain.insert(chain.end(), part.begin(), part.end());
    GstElement* pipeline = gst_pipeline_new("speech-playback");
    bool complete = true;
    // The loop goes on after a missing element, so that every element that was made ends up in the
    // pipeline and is released with it.
    for (GstElement* element : chain) {
        if (element)
            gst_bin_add(GST_BIN(pipeline), element);
        complete = complete && element;
    }
    for (std::size_t i = 1; complete && i < chain.size(); ++i)
        complete = gst_element_link(chain[i - 1], chain[i]);
    if (!complete) {
        gst_object_unref(pipeline); // with every element added to it
        return nullptr;
    }
    source = chain.front();
    // The MP3 stream is announced to the parser through caps. Raw samples need none, because
    // rawaudioparse got the format as properties in decoders.
    if (format.encoding == AudioEncoding::mp3) {
        GstCaps* caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, nullptr);
        g_object_set(source, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    return pipeline;
}

} // namespace

GstAudioPlayer::GstAudioPlayer(AudioSink sink) : sink_(std::move(sink)) {}

GstAudioPlayer::~GstAudioPlayer() {
    // Destroying the player ends the playback without emitting ended.
    current_.reset();
}

// Failure is reported through ended, not through the return value, and that emission happens
// before start returns. Ids count up from 1.
PlaybackId GstAudioPlayer::start(AudioFormat format) {
    stop();
    const PlaybackId id = ++lastId_;
    auto playback = std::make_unique<Playback>();
    playback->id = id;
    if (initialiseGStreamer())
        playback->pipeline = buildPipeline(format, sink_, playback->source);
    // The playback becomes current even without a pipeline, because end needs it to report the
    // failure under its id.
    current_ = std::move(playback);
    if (!current_->pipeline) {
        end(PlaybackEnd::failed);
        return id;
    }
    GstPtr<GstBus> bus(gst_element_get_bus(current_->pipeline));
    current_->busWatch = gst_bus_add_watch(bus.get(), reinterpret_cast<GstBusFunc>(&onBusMessage), this);
    if (gst_element_set_state(current_->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        end(PlaybackEnd::failed);
    return id;
}

void GstAudioPlayer::push(PlaybackId playback, std::string_view bytes) {
    if (!current_ || current_->id != playback || bytes.empty())
        return;
    // The bytes are copied, so the caller may reuse its memory at once. gst_app_src_push_buffer
    // takes over the buffer, so it is not released here.
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    gst_app_src_push_buffer(GST_APP_SRC(current_->source), buffer);
}

void GstAudioPlayer::finish(PlaybackId playback) {
    // This only marks the end of the input. What is already queued still plays, and the
    // end-of-stream message on the bus then ends the playback.
    if (current_ && current_->id == playback)
        gst_app_src_end_of_stream(GST_APP_SRC(current_->source));
}

void GstAudioPlayer::fail(PlaybackId playback) {
    if (current_ && current_->id == playback)
        end(PlaybackEnd::failed);
}

void GstAudioPlayer::stop() {
    if (current_)
        end(PlaybackEnd::stopped);
}

// Requires a current playback; the callers check for one.
void GstAudioPlayer::end(PlaybackEnd how) {
    // current_ is emptied and the pipeline destroyed before ended is emitted, so a handler can
    // start the next playback and finds the output already released. The id is copied first
    // because it goes with the playback.
    auto ending = std::move(current_);
    const PlaybackId id = ending->id;
    ending.reset();
    ended.emit(id, how);
}

int GstAudioPlayer::onBusMessage(GstBus*, GstMessage* message, void* data) {
    auto* player = static_cast<GstAudioPlayer*>(data);
    if (!player->current_)
        return G_SOURCE_REMOVE;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        // Returning G_SOURCE_REMOVE makes GLib drop this watch, so its id is cleared to keep the
        // Playback destructor from removing it as well.
        player->current_->busWatch = 0;
        player->end(PlaybackEnd::finished);
        return G_SOURCE_REMOVE;
    case GST_MESSAGE_ERROR:
        player->current_->busWatch = 0;
        player->end(PlaybackEnd::failed);
        return G_SOURCE_REMOVE;
    default:
        return G_SOURCE_CONTINUE;
    }
}

} // namespace kv::platform

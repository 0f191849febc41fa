/*
 * Examines a movie in two independent ways: discoverMovie() searches the text printed by the
 * discoverer program, while sampleMovie() decodes the file in its own pipeline and keeps only the
 * colours at the given points. A file that cannot be read shows up as no facts or no frames.
 */
#include "platform/screen/movie/testing/RecordedMovie.h"

#include "tests/support/RunProgram.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <memory>
#include <regex>

namespace kv::platform::testing {

std::optional<MovieFacts> discoverMovie(const std::filesystem::path& movie) {
    auto output = test::programOutput({"gst-discoverer-1.0", "-v", movie.string()});
    std::smatch duration;
    if (!output || !std::regex_search(*output, duration, std::regex(R"(Duration: (\d+):(\d+):(\d+\.\d+))")))
        return std::nullopt;
    MovieFacts facts;
    facts.quicktime = output->find("video/quicktime") != std::string::npos;
    facts.h265 = output->find("video/x-h265") != std::string::npos;
    // The comma ends the name, so that longer profile names such as main-10 do not match.
    facts.mainProfile = output->find("profile=(string)main,") != std::string::npos;
    // A duration of 0:00:03.050000000 gives 0 * 3600 + 0 * 60 + 3.05 = 3.05 seconds.
    facts.seconds = std::stod(duration[1]) * 3600 + std::stod(duration[2]) * 60 + std::stod(duration[3]);
    // Moved last, because the matches in duration point into this text.
    facts.report = std::move(*output);
    return facts;
}

namespace {

struct GstUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
using GstPtr = std::unique_ptr<GstElement, GstUnref>;

// A GstSample is not a GstObject, so it needs its own release function.
struct SampleUnref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};

// The colours at the points in one RGBx frame; black for a point outside it.
std::vector<Rgba> colours(GstSample* sample, const std::vector<Point>& points, MovieSamples& movie) {
    GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gst_structure_get_int(caps, "width", &movie.width);
    gst_structure_get_int(caps, "height", &movie.height);
    std::vector<Rgba> found(points.size(), Rgba{0, 0, 0, 0});
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return found;
    const std::size_t stride = std::size_t(movie.width) * 4;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int x = int(points[i].x);
        const int y = int(points[i].y);
        // For the point (200, 125) in a movie 400 wide this is 125 * 1600 + 200 * 4 = 200800. A
        // negative coordinate gives a meaningless offset, which the checks below keep from being
        // used.
        const std::size_t offset = std::size_t(y) * stride + std::size_t(x) * 4;
        if (x >= 0 && y >= 0 && x < movie.width && y < movie.height && offset + 4 <= map.size)
            found[i] = Rgba{map.data[offset], map.data[offset + 1], map.data[offset + 2], 255};
    }
    gst_buffer_unmap(buffer, &map);
    return found;
}

} // namespace

MovieSamples sampleMovie(const std::filesystem::path& movie, const std::vector<Point>& points) {
    gst_init(nullptr, nullptr);
    const std::string text = "filesrc name=in ! qtdemux ! h265parse ! libde265dec ! videoconvert"
                             " ! video/x-raw,format=RGBx ! appsink name=out sync=false";
    MovieSamples samples;
    GstPtr pipeline(gst_parse_launch(text.c_str(), nullptr));
    if (!pipeline)
        return samples;
    GstPtr in(gst_bin_get_by_name(GST_BIN(pipeline.get()), "in"));
    g_object_set(in.get(), "location", movie.c_str(), nullptr);
    GstPtr out(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    // A null sample ends the loop: it means the end of the stream, an error, or ten seconds
    // without a frame.
    while (std::unique_ptr<GstSample, SampleUnref> sample{
        gst_app_sink_try_pull_sample(GST_APP_SINK(out.get()), 10 * GST_SECOND)})
        samples.frames.push_back(colours(sample.get(), points, samples));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return samples;
}

} // namespace kv::platform::testing

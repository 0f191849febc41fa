#pragma once
// Reads a recorded movie back for desktop tests: what gst-discoverer-1.0 says of it, and its decoded
// frames' colours at chosen points.

#include "platform/core/Geometry.h"
#include "platform/core/Image.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform::testing {

struct MovieFacts {
    bool quicktime = false;   // video/quicktime container
    bool h265 = false;        // video/x-h265 stream
    bool mainProfile = false; // HEVC Main
    double seconds = 0;       // its duration
    std::string report;       // the discoverer's whole output, for failure messages
};

// None when the discoverer cannot read the file (an unfinished movie has no index yet).
std::optional<MovieFacts> discoverMovie(const std::filesystem::path& movie);

struct MovieSamples {
    int width = 0;
    int height = 0;
    // For every decoded frame in order, the colour at each point (movie pixels).
    std::vector<std::vector<Rgba>> frames;
};

MovieSamples sampleMovie(const std::filesystem::path& movie, const std::vector<Point>& points);

} // namespace kv::platform::testing

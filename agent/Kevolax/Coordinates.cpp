/*
 * Pulls numbers out of a model's reply and scales them to image points. parseCoordinates cuts the
 * reply at its last marker, lets digitRuns split the rest and keeps the runs that asciiInteger
 * accepts; scaleCoordinates then uses the first two values.
 */
#include "agent/Kevolax/Coordinates.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <string>

namespace kv::agent {

namespace {

std::string_view afterLastAction(std::string_view reply) {
    constexpr std::string_view marker = "Action:";
    auto at = reply.rfind(marker);
    return at == std::string_view::npos ? reply : reply.substr(at + marker.size());
}

// The end check rejects runs that mix scripts, since from_chars stops at the first non-ASCII
// digit; overflow is reported through error.
std::optional<int64_t> asciiInteger(std::string_view run) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), value);
    if (error != std::errc() || end != run.data() + run.size())
        return std::nullopt;
    return value;
}

} // namespace

// The views point into text, which must outlive them.
std::vector<std::string_view> digitRuns(std::string_view text) {
    std::vector<std::string_view> runs;
    const int32_t length = int32_t(text.size());
    int32_t i = 0;
    int32_t runStart = -1;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // Advances i past the character, hence the saved start. Malformed UTF-8 gives a negative c
        // and ends a run.
        U8_NEXT(text.data(), i, length, c);
        const bool digit = c >= 0 && u_isdigit(c);
        if (digit && runStart < 0)
            runStart = start;
        if (!digit && runStart >= 0) {
            runs.push_back(text.substr(size_t(runStart), size_t(start - runStart)));
            runStart = -1;
        }
    }
    if (runStart >= 0)
        runs.push_back(text.substr(size_t(runStart)));
    return runs;
}

std::optional<std::vector<int64_t>> parseCoordinates(std::string_view reply) {
    std::vector<int64_t> values;
    // Runs carry no sign, so the test above 0 only drops zeros: "click(0, 15)" leaves just 15 and
    // gives nothing.
    for (auto run : digitRuns(afterLastAction(reply)))
        if (auto value = asciiInteger(run); value && *value > 0)
            values.push_back(*value);
    if (values.size() < 2)
        return std::nullopt;
    return values;
}

std::optional<platform::Point> scaleCoordinates(const std::vector<int64_t>& values,
                                                platform::Size imageSize) {
    if (values.size() < 2)
        return std::nullopt;
    const double x = std::round(imageSize.width * double(values[0]) / 1000.0);
    const double y = std::round(imageSize.height * double(values[1]) / 1000.0);
    // Checked after scaling, so an infinite or not-a-number size is caught here.
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    return platform::Point{x, y};
}

} // namespace kv::agent

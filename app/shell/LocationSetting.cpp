/*
 * Turns the fixed-position setting into a location and picks the provider that serves it. The text
 * goes through a strict number parser, then a check of count and range, and one failure anywhere
 * discards the whole setting. Without a valid position the GeoClue provider is made, so a bad
 * setting never stops the start.
 */
#include "app/shell/LocationSetting.h"

#include "app/services/Logger.h"
#include "platform/location/fake/FixedLocationProvider.h"
#include "platform/location/linux/GeoClueLocationProvider.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace kv::app {
namespace {

std::optional<std::vector<double>> numbers(const std::string& text) {
    std::vector<double> values;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (true) {
        while (at < end && *at == ' ')
            ++at;
        double value = 0;
        auto [next, ec] = std::from_chars(at, end, value);
        // from_chars also reads "nan" and "inf", and a NaN would slip through the later range
        // comparisons, so non-finite values end here. Empty text or a trailing comma leaves
        // nothing to parse and fails here too.
        if (ec != std::errc() || !std::isfinite(value))
            return std::nullopt;
        values.push_back(value);
        at = next;
        while (at < end && *at == ' ')
            ++at;
        if (at == end)
            return values;
        if (*at++ != ',')
            return std::nullopt;
    }
}

} // namespace

std::optional<platform::Location> fixedPosition(const llm::Configuration& configuration) {
    const auto text = configuration.setting(fixedPositionKey);
    if (!text)
        return std::nullopt;
    const auto values = numbers(*text);
    if (!values || values->size() < 2 || values->size() > 3)
        return std::nullopt;
    platform::Location location;
    location.latitude = (*values)[0];
    location.longitude = (*values)[1];
    // With no third number the accuracy is 100 metres.
    location.horizontalAccuracy = values->size() == 3 ? (*values)[2] : 100;
    if (std::abs(location.latitude) > 90 || std::abs(location.longitude) > 180 ||
        location.horizontalAccuracy < 0)
        return std::nullopt;
    return location;
}

std::unique_ptr<platform::LocationProvider> makeLocationProvider(const llm::Configuration& configuration,
                                                                 const std::string& desktopId) {
    if (auto position = fixedPosition(configuration))
        return std::make_unique<platform::FixedLocationProvider>(*position);
    // Reached with the setting present only when it was rejected; an absent setting gives no
    // warning.
    if (configuration.setting(fixedPositionKey))
        Logger::warn(std::string("ignored the setting ") + fixedPositionKey +
                     ", which is not \"latitude,longitude\"");
    return std::make_unique<platform::GeoClueLocationProvider>(
        platform::GeoClueOptions{.desktopId = desktopId});
}

} // namespace kv::app

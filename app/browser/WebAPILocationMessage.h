#pragma once
// A page's request to the geolocation bridge: one JSON text posted by the page's geolocation
// script, naming the request or watch by the page's own numeric id.

#include <optional>
#include <string_view>

namespace kv::app {

struct WebAPILocationMessage {
    enum class Command { getCurrentPosition, watchPosition, clearWatch };
    // Passed along with a request; no answer depends on them.
    struct Options {
        std::optional<double> maximumAge;
        std::optional<double> timeout;
        std::optional<bool> enableHighAccuracy;
        friend bool operator==(const Options&, const Options&) = default;
    };

    double id = 0;
    Command command = Command::getCurrentPosition;
    std::optional<Options> options;
    friend bool operator==(const WebAPILocationMessage&, const WebAPILocationMessage&) = default;
};

// Decodes a message body; none for text that is not a JSON object, a missing or non-numeric "id",
// a "command" other than the three, or options of the wrong kinds. Other keys are ignored.
std::optional<WebAPILocationMessage> parseWebAPILocationMessage(std::string_view body);

} // namespace kv::app

#pragma once
// One position fix as pages receive it. Unknown values are negative, as the web geolocation
// interface's callers expect: an unknown altitude has a negative vertical accuracy, an unknown
// course or speed is -1.

namespace kv::platform {

struct Location {
    double latitude = 0;            // degrees
    double longitude = 0;           // degrees
    double altitude = 0;            // metres
    double horizontalAccuracy = -1; // metres
    double verticalAccuracy = -1;   // metres
    double course = -1;             // degrees from north
    double speed = -1;              // metres per second

    friend bool operator==(const Location&, const Location&) = default;
};

} // namespace kv::platform

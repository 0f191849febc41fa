#pragma once

namespace kv::app {

// Why a page gets no position; the values are the web geolocation interface's error codes.
enum class LocationServicesError {
    denied = 1,      // the user refused this page's origin, or the page has none
    unavailable = 2, // no position is known, or the view has no location service
    timeout = 3,     // never produced: requests wait for the user's decision
};

} // namespace kv::app

#pragma once
// For the kit's in-process GTK tests: GTK started once on this thread with the kit's style and
// icons, and a way to let the main loop turn until something holds.

#include <chrono>
#include <functional>

namespace kv::app {
class AppearanceSource;
}

namespace kv::app::testing {

// Starts GTK and installs the kit's style on first use; false without a display.
bool startKitSession();
AppearanceSource& sessionAppearance();

// Turns the main loop until done() holds or the time is up; whether done() held.
bool serveUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Turns the main loop for a while and then until nothing is ready to run (lets layout, idles and
// redraws run).
void serveFor(std::chrono::milliseconds duration);

} // namespace kv::app::testing

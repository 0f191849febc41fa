#pragma once
// Saves a picture of a window of this process as <artefacts>/<name>.png, for a person to look at;
// nothing when the display cannot be read.

#include <string>

namespace Gtk {
class Window;
}

namespace kv::app::testing {

void saveWindowScreenshot(Gtk::Window& window, const std::string& name);

} // namespace kv::app::testing

/*
 * Captures a window through its X11 id, encodes the picture as PNG and writes it to the artefact
 * directory, returning quietly when a step yields nothing.
 */
#include "app/conversation/testing/WindowScreenshot.h"

#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/AppDriver.h"

#include <gtkmm/window.h>

#include <gdk/gdkx.h> // after gtkmm: its macros clash with the wrappers

#include <fstream>
#include <string>

namespace kv::app::testing {

void saveWindowScreenshot(Gtk::Window& window, const std::string& name) {
    auto capture = platform::X11ScreenCapture::open();
    // A GTK window has no GDK window until it is realized, and without one there is no X id to
    // capture.
    if (!capture || !window.get_window())
        return;
    auto image = capture->captureWindow(gdk_x11_window_get_xid(window.get_window()->gobj()));
    if (!image)
        return;
    if (auto png = image->encodePng())
        std::ofstream(kv::test::artefactDir() / (name + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

} // namespace kv::app::testing

#include "app/ui/testing/KitTestSession.h"

#include "app/ui/Appearance.h"
#include "app/ui/KitStyle.h"
#include "platform/core/MainActor.h"

#include <gtkmm/main.h>

#include <memory>
#include <thread>

namespace kv::app::testing {

namespace {
std::unique_ptr<GtkAppearance>& appearanceSlot() {
    static std::unique_ptr<GtkAppearance> appearance;
    return appearance;
}
} // namespace

bool startKitSession() {
    static const bool started = [] {
        if (!gtk_init_check(nullptr, nullptr))
            return false;
        Gtk::Main::init_gtkmm_internals();
        platform::MainActor::adoptCurrentThread();
        appearanceSlot() = std::make_unique<GtkAppearance>();
        installKitStyle(*appearanceSlot());
        return true;
    }();
    return started;
}

AppearanceSource& sessionAppearance() {
    return *appearanceSlot();
}

bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

void serveFor(std::chrono::milliseconds duration) {
    serveUntil([] { return false; }, duration);
    // On a loaded machine the work a step queued (layout, idles, redraws) may not have had its turn
    // yet: let what is ready run too, for at most a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
}

} // namespace kv::app::testing

// Process entry: one browser window showing the address given on the command line.

#include "app/shell/BrowserWindow.h"
#include "platform/core/MainActor.h"

#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    std::string address = kv::app::addressFromArgument(argc > 1 ? argv[1] : "");

    auto application = Gtk::Application::create("org.kevolta.Browser", Gio::APPLICATION_NON_UNIQUE);
    kv::platform::MainActor::adoptCurrentThread();

    // Web content runs in the sandboxed web process, always.
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);

    kv::app::BrowserWindow window;
    application->signal_startup().connect([&] {
        window.load(address);
        window.show();
    });
    int fakeArgc = 1; // the address is ours, not a file for GApplication to open
    return application->run(window, fakeArgc, argv);
}

// Process entry: one browser window showing the address given on the command line.
//
//   kevolta [--log FILE] [ADDRESS]
//
// --log appends one JSON object a line for each event that scripts and tests wait for ("started",
// "loaded", "web-process-ended").

#include "app/shell/BrowserWindow.h"
#include "app/shell/WebProcessMemory.h"
#include "llm/Configuration.h"
#include "llm/SecretEnvironment.h"
#include "platform/core/MainActor.h"
#include "platform/script/ScriptEngine.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/Settings.h"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iostream>
#include <optional>

namespace {

struct Arguments {
    std::string address;
    std::optional<std::string> logFile;
};

Arguments parseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--log" && i + 1 < argc)
            arguments.logFile = argv[++i];
        else
            arguments.address = arg;
    }
    return arguments;
}

class EventLog {
public:
    explicit EventLog(const std::optional<std::string>& path) {
        if (path)
            out_.open(*path, std::ios::app);
    }
    void write(const nlohmann::json& event) {
        if (out_.is_open())
            out_ << event.dump() << std::endl;
    }

private:
    std::ofstream out_;
};

} // namespace

int main(int argc, char** argv) {
    // Before anything can make a script context (the web engine included): the engine's options can
    // only be set while none exists.
    if (auto engine = kv::platform::configureScriptEngine(); !engine)
        std::cerr << "kevolta: " << engine.error().message << std::endl;

    // First of all, before any thread or child process exists: keys given in the environment leave
    // it, so that no web, network or D-Bus proxy process inherits them.
    kv::llm::SecretEnvironment environmentSecrets = kv::llm::SecretEnvironment::takeFromProcess();
    const std::vector<std::string> heldNames = environmentSecrets.names();

    const Arguments arguments = parseArguments(argc, argv);
    const std::string address = kv::app::addressFromArgument(arguments.address);
    EventLog log(arguments.logFile);

    kv::platform::LibsecretStore secretStore;
    const kv::llm::Configuration configuration(kv::llm::defaultConfigurationSources(
        kv::platform::Settings::shared(), secretStore, std::move(environmentSecrets)));
    log.write({{"event", "started"}, {"secretVariablesHeld", heldNames}});

    auto application = Gtk::Application::create("org.kevolta.Browser", Gio::APPLICATION_NON_UNIQUE);
    kv::platform::MainActor::adoptCurrentThread();

    const auto webContext = kv::app::makeWebContext(kv::app::webProcessMemoryLimit(configuration));
    kv::app::BrowserWindow window(webContext.get());
    window.onWebProcessEnded = [&](const std::string& reason) {
        log.write({{"event", "web-process-ended"}, {"reason", reason}});
    };
    g_signal_connect(
        window.webView(), "load-changed",
        G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
            if (event == WEBKIT_LOAD_FINISHED) {
                const char* uri = webkit_web_view_get_uri(view);
                static_cast<EventLog*>(data)->write({{"event", "loaded"}, {"uri", uri ? uri : ""}});
            }
        }),
        &log);
    application->signal_startup().connect([&] {
        window.load(address);
        window.show();
    });
    int fakeArgc = 1; // the address is ours, not a file for GApplication to open
    return application->run(window, fakeArgc, argv);
}

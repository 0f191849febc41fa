/*
 * Turns the launch, later command lines, handed addresses and reopen requests into calls of the
 * callbacks in services_, most of them posted as tasks. Launch posts the session restore and the
 * first window, then handles the arguments and starts listening for commands. A later command line
 * sends its query and opens its addresses, or acts as a reopen when it has neither. Posted tasks
 * hold copies of what they call, so they do not use this object.
 */
#include "app/shell/AppDelegate.h"

#include "app/services/Logger.h"
#include "app/shell/CommandLine.h"

#include <ostream>

namespace kv::app {

void AppDelegate::applicationDidFinishLaunching(const std::vector<std::string>& arguments) {
    // Task L.
    services_.post([services = services_] {
        // With a user id, initializeServer waits for the bookmarks and is not called when loading
        // them reports false; without one it is called straight away.
        services.restoreSession([services](std::optional<std::string> userId) {
            if (!userId) {
                services.initializeServer();
                return;
            }
            services.loadBookmarks(*userId, [services](bool loaded) {
                if (loaded)
                    services.initializeServer();
            });
        });
    });
    // Task W.
    services_.post([services = services_] {
        // Asked when the task runs, not when it is posted, so a window opened in between is not
        // doubled.
        if (!services.hasWindows())
            services.openMainWindow();
    });
    setUpExternalInputs(arguments);
}

void AppDelegate::setUpExternalInputs(const std::vector<std::string>& arguments) {
    line("command line arguments: " + argumentListText(arguments));
    if (const auto query = queryFromCommandLine(arguments)) {
        line("Requested query from command line. " + *query);
        services_.post([send = services_.sendQuery, text = *query] { send(text); });
    }
    if (services_.listenForCommands)
        services_.listenForCommands();
}

void AppDelegate::open(const std::vector<std::string>& urls) {
    for (const std::string& url : urls)
        services_.post([services = services_, url] {
            // Comes before the address is judged, so one that is ignored or refused still brings
            // the window forward.
            services.frontCurrentWindow();
            switch (classifyHandedUrl(url)) {
            case HandedUrl::ownScheme:
                return;
            case HandedUrl::refused:
                Logger::warn("refused to open a handed address of a script scheme");
                return;
            case HandedUrl::open:
                services.openInNewTab(url);
                return;
            }
        });
}

void AppDelegate::reopen() {
    if (services_.hasVisibleWindows())
        return;
    services_.frontCurrentWindow();
}

void AppDelegate::commandLine(const std::vector<std::string>& arguments) {
    const auto query = queryFromCommandLine(arguments);
    const auto urls = addressesFromCommandLine(arguments);
    if (query) {
        line("Requested query from command line. " + *query);
        services_.post([send = services_.sendQuery, text = *query] { send(text); });
    }
    if (!urls.empty())
        open(urls);
    if (!query && urls.empty())
        reopen();
}

void AppDelegate::line(const std::string& text) {
    // The stream is optional; endl flushes, so each line is out at once.
    if (services_.out)
        *services_.out << text << std::endl;
}

} // namespace kv::app

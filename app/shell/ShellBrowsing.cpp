/*
 * Gives tabs and web views the hooks and settings through which they reach windows, conversations
 * and the configuration, without depending on them directly.
 */
#include "app/shell/ShellBrowsing.h"

#include "app/browser/Browser.h"
#include "app/browser/BrowserTab.h"
#include "app/browser/UrlText.h"
#include "app/conversation/ActionManager.h"
#include "app/gates/WebSitePages.h"
#include "app/shell/ShellConversation.h"

namespace kv::app {

void wireBrowsing(BrowserEnvironment& environment, WebViewOptions& options,
                  const llm::Configuration& configuration, const WindowManager& windows) {
    // The window is found by comparing the browser's address; a browser that no window holds
    // counts as not showing its full chat.
    environment.showsFullChat = [&windows](const Browser& browser) {
        for (const auto& [window, variables] : windows.windowToVariables())
            if (variables && variables->browser.get().get() == &browser)
                return variables->showFullChat();
        return false;
    };
    environment.sendFinalImage = [](BrowserTab& tab) {
        const auto conversation = ShellConversation::conversationOf(tab);
        if (const auto served = conversation ? conversation->browserTab() : nullptr)
            sendFinalImage(served, nlohmann::ordered_json::object());
    };
    if (const auto site = WebSitePages::fromConfiguration(configuration))
        environment.makerHomePage = site->homeURL();
    // Replaces the whole list. Without the setting, or when no host can be read from it, the list
    // stays as it was.
    if (const auto signIn = configuration.setting("app.auth.signInHost"))
        if (auto host = hostOf(*signIn))
            options.signInDomains = {std::move(*host)};
}

} // namespace kv::app

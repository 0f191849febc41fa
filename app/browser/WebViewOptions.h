#pragma once
// What every KevoltaWebView of a program shares: where its page scripts come from, its memos, its
// location service, its load
// time-out, the sign-in provider's domains, where downloads go and how other programs open addresses.

#include "app/ui/TimerSource.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace kv::platform {
class LocationProvider;
}

namespace kv::app {

class MemoManager;
class LocationConsent;

struct WebViewOptions {
    TimerSource* timers = nullptr; // required; outlives every web view made with these options
    // Where the form fields a page captures become memos and where pages are filled from; none
    // keeps the bridge idle. Outlives every web view made with these options.
    MemoManager* memos = nullptr;
    // Where pages' position requests are answered from, and which origins the user lets have it;
    // without both, pages hear that no position is available. Both outlive every web view.
    platform::LocationProvider* locationProvider = nullptr;
    LocationConsent* locationConsent = nullptr;
    // Folder of the page scripts (WebViewFind.js, ...); a script missing there is skipped.
    std::filesystem::path scriptDirectory = defaultScriptDirectory();
    // How long a navigation may take before it fails as timed out.
    std::chrono::milliseconds loadTimeout{std::chrono::seconds(60)};
    // PDF files from hosts containing one of these are downloaded rather than shown.
    std::vector<std::string> signInDomains;
    // Where downloads are written; the user's Downloads folder when empty.
    std::filesystem::path downloadsFolder;
    // Hands "mailto" and "tel" addresses to the system; g_app_info_launch_default_for_uri when unset.
    std::function<void(const std::string& uri)> launchUri;
    // The engine context of every view: the browser's own (BrowserWebContext.h). Required; outlives
    // the views.
    WebKitWebContext* webContext = nullptr;
    // Whether the user has the developer tools (the Develop menu): a view made while it holds has
    // the inspector. None: no view has it.
    std::function<bool()> developerTools;

    // $KV_BROWSER_SCRIPTS, else the installed folder beside this program's, else the scripts
    // folder of the source tree (a program of the build tree).
    static std::filesystem::path defaultScriptDirectory();
    // The installed scripts folder of the program at this path (share/kevolta/browser-scripts
    // beside its bin folder), when it exists.
    static std::optional<std::filesystem::path>
    installedScriptDirectory(const std::filesystem::path& program);
    std::filesystem::path downloadsFolderOrDefault() const;
};

} // namespace kv::app

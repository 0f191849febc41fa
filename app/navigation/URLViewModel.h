#pragma once
// What the address bar does, apart from drawing: the text in the field, whether the field has the
// keyboard focus, and submitting.
//
// - The text follows the address of the window's selected tab (`selectedBrowserTabUnwrapped`): it
//   is set when the bar is shown (`start`), and again whenever that tab's address changes or another
//   tab is selected, replacing text being typed. A tab without an address gives "".
// - The focus follows `WindowVariables.urlInputFieldFocused` and the other way round; each side is
//   written only when it differs, so neither change echoes back.
// - Submitting clears the tab's `isBlankTab`, loads the text when it is URL-like, else the search
//   engine's query for it (SearchEngine.h), and gives the focus up. With an unusable search engine
//   setting words are not loaded: the bar tells the user why (problems()).
//
// Main thread only.

#include "app/navigation/SearchEngine.h"
#include "app/window/WindowVariables.h"
#include "platform/core/Published.h"

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <expected>
#include <memory>
#include <string>

namespace kv::app {

class URLViewModel {
public:
    URLViewModel(std::shared_ptr<Browser> browser, WindowVariables& windowVariables,
                 SearchEngineSource searchEngine);
    ~URLViewModel();
    URLViewModel(const URLViewModel&) = delete;
    URLViewModel& operator=(const URLViewModel&) = delete;

    // The bar came on screen: shows the selected tab's address and starts following it.
    void start();
    void submit();

    // The lock is shown while the text begins with "https" (exactly so: "HTTPS" shows none).
    bool showsLock() const { return url.get().starts_with("https"); }

    // What the user is to read about a submit that loaded nothing.
    sigc::signal<void(const std::string&)>& problems() { return problems_; }

    platform::Published<std::string> url;
    platform::Published<bool> focused{false};

private:
    void followSelectedTab(const BrowserTabPtr& tab);
    void showAddress(const std::optional<std::string>& address);

    std::shared_ptr<Browser> browser_;
    WindowVariables& windowVariables_;
    SearchEngineSource searchEngine_;
    sigc::connection selection_;
    sigc::connection address_;
    sigc::connection windowFocus_;
    sigc::connection fieldFocus_;
    sigc::signal<void(const std::string&)> problems_;
};

} // namespace kv::app

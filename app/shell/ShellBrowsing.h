#pragma once
// What the tabs and their web views take from the rest of the program: whether a tab's window shows
// its chat over the page (the tab is then not in front), the closing report of a run that a client
// asked for, the maker's home page (from "app.website.host"), and the sign-in provider's host (from
// "app.auth.signInHost"), whose PDF documents are downloaded rather than shown. Main thread.

#include "app/browser/BrowserEnvironment.h"
#include "app/browser/WebViewOptions.h"
#include "app/window/WindowManager.h"
#include "llm/Configuration.h"

namespace kv::app {

// windows outlives the environment.
void wireBrowsing(BrowserEnvironment& environment, WebViewOptions& options,
                  const llm::Configuration& configuration, const WindowManager& windows);

} // namespace kv::app

#pragma once
// What the vision sensor reads of a tab. Stand-in until the tab's agent access lands: the lead
// swaps it for BrowserTab's webViewElement and screenshot.

#include "agent/element/UIElement.h"
#include "platform/core/Image.h"

#include <functional>
#include <optional>

typedef struct _WebKitWebView WebKitWebView;

namespace kv::app {

class PerceivedTab {
public:
    virtual ~PerceivedTab() = default;
    // Main thread: the tab's web view (null when it has none) and its visible page as a picture.
    virtual WebKitWebView* webView() const = 0;
    virtual void screenshot(std::function<void(std::optional<platform::Image>)> done) = 0;
    // Off the main thread: the root of the page's accessibility tree.
    virtual std::optional<agent::UIElement> webViewElement() const = 0;
};

} // namespace kv::app

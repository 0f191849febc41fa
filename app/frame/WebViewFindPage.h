#pragma once
// FindPage over a tab's engine web view: the page's find functions (the "WebViewFind" page script)
// are called with the search text as an argument, never spliced into script text. A search also
// brings its first mark into view, which the stepping through the matches never does for mark 0.
// Answers still pending when this object goes are dropped. Main thread only.

#include "app/frame/FindInPage.h"
#include "platform/core/GObjectPtr.h"

#include <gio/gio.h>

#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace kv::app {

class TabWebView;

class WebViewFindPage final : public FindPage {
public:
    // The script run for a search; `t` is the search text.
    static constexpr const char* highlightScript =
        "WKWebView_clearHighlights(); const n = WKWebView_highlightText(t); "
        "if (n > 0) WKWebView_animateAndScrollToHighlight(0); return n;";

    // view: a tab's web view; a page it has not made yet has nothing to find.
    explicit WebViewFindPage(std::weak_ptr<TabWebView> view);
    ~WebViewFindPage() override;

    void highlight(const std::string& text, std::function<void(std::optional<long long>)> done) override;
    void clearHighlights() override;
    void scrollToHighlight(long long index) override;

private:
    void call(const char* body, GVariant* arguments, std::function<void(std::optional<long long>)> done);

    std::weak_ptr<TabWebView> view_;
    platform::GObjectPtr<GCancellable> cancellable_;
};

// The whole number a page answer holds, or none (a fraction, text, an error).
std::optional<long long> wholeNumberOf(double value, bool isNumber);

} // namespace kv::app

#pragma once
// Tells when a page whose load finished has been drawn in its window (the event log's "painted").
//
// After the load the page is asked for two animation frames, which the engine runs only while the
// view is in sight; then the view is drawn and, at the end of the window's next paint, if the view is
// its window's front page (as the isFront hook says), in sight and at the size the frames were asked
// at, the page renders a snapshot of what it shows and the screen under the view is compared with it.
// The page counts as painted once they agree; until then (its frame is still on the way to the window,
// or the view was resized or covered meanwhile) it is asked for frames again. A view out of sight
// waits for a paint that shows it. A page that never agrees with the screen (one that changes on
// every frame) is given up after a bounded number of comparisons.
//
// A later load of the same view replaces its watch; a view that goes ends its watch. The watch must
// outlive the views it is given. Main thread only.

#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace kv::app {

class PagePaintWatch {
public:
    struct Hooks {
        // Whether the view shows what its window's page area shows: the selected tab's page, not
        // covered by the new-tab page or the chat.
        std::function<bool(WebKitWebView*)> isFront;
        // The page at this address was drawn in its window.
        std::function<void(const std::string& uri)> painted;
    };

    explicit PagePaintWatch(Hooks hooks) : hooks_(std::move(hooks)) {}
    PagePaintWatch(const PagePaintWatch&) = delete;
    PagePaintWatch& operator=(const PagePaintWatch&) = delete;

    // Starts watching view's page, whose load just finished.
    void loadFinished(WebKitWebView* view);

private:
    class Watch;
    Hooks hooks_;
};

} // namespace kv::app

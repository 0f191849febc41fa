#pragma once
// Finds the root of a web view's page in the accessibility tree of our own process. Each web view
// carries the accessible name "Kevolta WebView" and its identity's token as accessible description;
// the page's tree hangs below that node as a web area ("document web") whose frame is the page's
// frame on screen.
//
// The view nodes are found by one breadth-first walk of our application (one batched request per
// level, never descending into page content) and kept; the page root below a view is found again
// whenever the view's identity reports a committed page, because a cross-site navigation moves the
// page into another web process, and when the kept root has lost its children. A view found dead
// is dropped when it is asked for; the few bytes kept for closed views stay until the locator goes.
//
// Any thread but the main one: our own process answers accessibility requests on its main loop, so
// asking from there would wait for itself. Calls are serialised.

#include "app/browser/WebContentIdentity.h"
#include "platform/accessibility/AccessibilityBackend.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kv::app {

enum class LocateError {
    mainThread,    // asked on the main thread, which would wait for itself
    noApplication, // our process is not on the accessibility bus (yet)
    noWebView,     // no node carries the view's token (the view is not shown in a window yet)
    noDocument,    // the view shows no page content
    cancelled,     // the work the call served was cancelled
};
std::string_view toString(LocateError error);

class WebContentLocator {
public:
    struct Limits {
        int maxDepth = 32;           // of the walk through our application's widgets
        std::size_t maxNodes = 5000; // nodes read by that walk
        int documentDepth = 4;       // levels below a view searched for its page root
    };
    // The token prefix that marks a view's accessible description.
    static constexpr std::string_view tokenPrefix = "kv-webview-";

    WebContentLocator(std::shared_ptr<platform::AccessibilityBackend> backend, pid_t pid);
    WebContentLocator(std::shared_ptr<platform::AccessibilityBackend> backend, pid_t pid, Limits limits);

    // The page root of the view with this identity: the kept one while no page was committed since
    // and it still has children, otherwise found again.
    std::expected<platform::NodeHandle, LocateError> locate(const WebContentIdentity& identity);

    const std::shared_ptr<platform::AccessibilityBackend>& backend() const { return backend_; }
    // How many walks of the application were made (each costs one request per tree level).
    std::size_t applicationWalks() const;

private:
    struct Entry {
        platform::NodeHandle view;
        platform::NodeHandle document; // null until found for the current generation
        std::uint64_t generation = 0;
    };
    std::expected<void, LocateError> findViews(const std::string& wanted);
    std::expected<platform::NodeHandle, LocateError> documentBelow(const platform::NodeHandle& view);
    bool stillHasChildren(const platform::NodeHandle& node);

    std::shared_ptr<platform::AccessibilityBackend> backend_;
    const pid_t pid_;
    const Limits limits_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_; // by token; guarded by mutex_
    std::size_t walks_ = 0;                             // guarded by mutex_
};

} // namespace kv::app

#pragma once
// The web view of every tab, sub-tab and page-opened window: an owner of one WebKitWebView with the
// application's settings, user agent, page scripts, message handlers and context menu. Every view is
// made on the browser's web context (BrowserWebContext.h), each running its pages in a web process
// of its own; a view made for a window a page opens shares its opener's process, settings and
// content manager.
//
// Main thread only.

#include "app/browser/JavaScriptLocationAdapter.h"
#include "app/browser/JavaScriptPasswordsAdapter.h"
#include "app/browser/MenuItemIdentifier.h"
#include "app/browser/TabWebView.h"
#include "app/browser/WebViewOptions.h"
#include "platform/core/GObjectPtr.h"

#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitContextMenu WebKitContextMenu;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkGesture GtkGesture;

namespace kv::app {

class KevoltaWebView final : public TabWebView,
                             public PasswordsPage,
                             public LocationPage,
                             public std::enable_shared_from_this<KevoltaWebView> {
public:
    // The one full user agent of every view.
    static constexpr const char* userAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/18.0.1 Safari/605.1.15";
    // The script world of the saved-form-field bridge: its scripts and handler are out of the
    // page's reach, so a page can neither forge its messages nor replace its fill function.
    static constexpr const char* passwordsWorld = "kevolta-passwords";
    // The script world of the geolocation relay: only the top document reaches its handler.
    static constexpr const char* locationWorld = "kevolta-location";
    // The page scripts, in the order they are added: file name, injected at document start, top
    // frame only, and the script world they run in (null: the page's own).
    struct PageScript {
        const char* file;
        bool atDocumentStart;
        bool topFrameOnly;
        const char* world;
    };
    static constexpr PageScript pageScripts[] = {
        {"WebViewFind.js", false, false, nullptr},
        {"Web-Passwords-fill.js", false, false, passwordsWorld},
        {"Web-Passwords-intercept.js", false, false, passwordsWorld},
        {"WebAPI-Geolocation-relay.js", true, true, locationWorld},
        {"WebAPI-Geolocation.js", true, true, nullptr},
    };
    // The accessible name of every view (its description is the identity's token).
    static constexpr const char* accessibleName = "Kevolta WebView";
    // The message handlers: name and the script world whose pages see it (null: the page's own).
    struct MessageHandler {
        const char* name;
        const char* world;
    };
    static constexpr MessageHandler messageHandlers[] = {{"locationHandler", locationWorld},
                                                         {"passwordManagement", passwordsWorld}};

    // identity: how the accessibility side finds the view (a view made late keeps the one its tab
    // was given before).
    static std::shared_ptr<KevoltaWebView>
    create(std::shared_ptr<const WebViewOptions> options,
           std::shared_ptr<WebContentIdentity> identity = WebContentIdentity::make());
    // A view for a window that opener's page opens: same process, settings and content manager.
    static std::shared_ptr<KevoltaWebView> createRelated(const KevoltaWebView& opener);
    ~KevoltaWebView() override;
    KevoltaWebView(const KevoltaWebView&) = delete;
    KevoltaWebView& operator=(const KevoltaWebView&) = delete;

    WebKitWebView* webView() const { return view_.get(); }
    GtkWidget* widget() const;
    const WebViewOptions& options() const { return *options_; }
    const std::shared_ptr<const WebViewOptions>& sharedOptions() const { return options_; }
    // The owner of a WebKitWebView made here; null for any other.
    static KevoltaWebView* from(WebKitWebView* view);

    // Whether the view answers accessibility hit tests at its place: a tab's view that lies hidden
    // under the selected one stays mapped (for its snapshots and scripts) and in the tree, but
    // reports no extents, so that a hit test at a page point reaches the selected tab.
    enum class HitTests { answered, passedOver };
    void setHitTests(HitTests hitTests);
    HitTests hitTests() const { return hitTests_; }

    // Scrolls the page by x and y page pixels; the page reports back later (a log line only).
    void scrollBy(double x, double y);
    // Renames and removes the engine's items as decideMenuItem says.
    static void rewriteContextMenu(WebKitContextMenu* menu);

    std::optional<std::string> uri() const override;
    std::optional<std::string> title() const override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    void loadUri(const std::string& uri) override;
    void loadHtml(const std::string& html) override;
    void goBack() override;
    void goForward() override;
    void reloadFromOrigin() override;
    void snapshot(std::function<void(std::expected<platform::Image, std::string>)> done) override;
    void evaluateJavaScript(const std::string& script,
                            std::function<void(std::expected<std::string, std::string>)> done) override;
    std::shared_ptr<const WebContentIdentity> contentIdentity() const override { return identity_; }
    bool isInActiveWindow() const override;
    PasswordsAdapter& passwords() override { return passwords_; }
    JavaScriptPasswordsAdapter& passwordsAdapter() { return passwords_; }
    JavaScriptLocationAdapter& locationAdapter() { return locationAdapter_; }
    // Null when the options name no location service.
    LocationServicesManager* locationServices() const { return location_.get(); }
    std::unique_ptr<TabCoordinator> makeCoordinator(CoordinatorContext context) override;

    // Load events, which keep the shown page's address (for the bridge).
    void shownLoadChanged(int event);

    // PasswordsPage and LocationPage
    std::optional<std::string> currentUrl() const override { return shownUri_; }
    void fillFormField(const std::optional<WebPasswordsFormField>& field) override;
    void evaluateAnswer(const std::string& script, std::function<void()> done) override;

private:
    KevoltaWebView(std::shared_ptr<const WebViewOptions> options, platform::GObjectPtr<WebKitWebView> view,
                   platform::GObjectPtr<WebKitUserContentManager> contentManager,
                   std::shared_ptr<WebContentIdentity> identity);
    void installBehaviour();
    // Links the engine's accessible (a socket, whose extents are its accessible parent's) to the
    // accessible of the container the view sits in, or to none while hit tests pass it over.
    void linkAccessibleParent();
    // Has this view's adapters receive the bridge messages, of this view alone, that reach its
    // content manager.
    void listenToBridgeMessages();

    std::shared_ptr<const WebViewOptions> options_;
    platform::GObjectPtr<WebKitWebView> view_;
    platform::GObjectPtr<WebKitUserContentManager> contentManager_;
    std::shared_ptr<WebContentIdentity> identity_;
    platform::GObjectPtr<GtkGesture> clickFocus_;
    JavaScriptPasswordsAdapter passwords_;
    std::unique_ptr<LocationServicesManager> location_;
    JavaScriptLocationAdapter locationAdapter_;
    HitTests hitTests_ = HitTests::answered;
    // The address of the page shown: set when a load commits, kept while a new load is still
    // provisional (the engine's address is then already the new one).
    std::optional<std::string> shownUri_;
};

} // namespace kv::app

#pragma once
// A tab's web view whose engine view is made later. The engine's first view starts the engine in
// this process (its display and network process take hundreds of milliseconds), so the first
// window shows its tab bar, address bar and blank tab before that, and the view is made right after
// the window's first frame (make()), or at once when something asks the page for more than its
// state (a script to run, a snapshot). An address loaded before is kept, reported to the tab as its
// address at once, and loaded by the engine view when it is made. Until then the view has no title
// and no history, and it keeps the identity the tab was given, which the engine view then takes
// over. Main thread only.

#include "app/browser/KevoltaWebView.h"
#include "app/browser/TabWebView.h"

#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <optional>

namespace kv::app {

class DeferredWebView final : public TabWebView {
public:
    using Make = std::function<std::shared_ptr<KevoltaWebView>(std::shared_ptr<WebContentIdentity>)>;

    explicit DeferredWebView(Make make);
    ~DeferredWebView() override;

    // The engine view, made now unless it was made before.
    KevoltaWebView& make();
    // Whether an address waits for the engine view.
    bool hasPendingLoad() const { return pendingUri_.has_value(); }
    // The engine view once made, else none.
    const std::shared_ptr<KevoltaWebView>& engine() const { return engine_; }
    // Emitted once, right after the engine view was made.
    sigc::signal<void()>& made() { return made_; }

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
    PasswordsAdapter& passwords() override;
    std::unique_ptr<TabCoordinator> makeCoordinator(CoordinatorContext context) override;

private:
    // Where the coordinator made with the engine view lives: the tab holds it from the start.
    struct CoordinatorSlot final : TabCoordinator {
        std::unique_ptr<TabCoordinator> coordinator;
        // Handed weakly to the view: gone with the slot.
        std::shared_ptr<CoordinatorSlot*> self = std::make_shared<CoordinatorSlot*>(this);
    };

    Make make_;
    std::shared_ptr<WebContentIdentity> identity_ = WebContentIdentity::make();
    std::shared_ptr<KevoltaWebView> engine_;
    PasswordsAdapter noPasswords_;
    std::optional<CoordinatorContext> pendingContext_;
    std::optional<std::string> pendingUri_;
    std::weak_ptr<CoordinatorSlot*> pendingSlot_;
    sigc::signal<void()> made_;
};

// The engine view behind a tab's web view: the view itself, or what a deferred view has made so far
// (none before).
std::shared_ptr<KevoltaWebView> engineViewOf(const std::shared_ptr<TabWebView>& view);

} // namespace kv::app

/*
 * Stands in for an engine view until one is needed, then forwards to it. Before that, an address
 * and a coordinator context are stored, state queries answer from what is stored, and history
 * calls do nothing. make() is the single point of change: it builds the engine view, hands over
 * what was stored and announces it. Loading HTML, taking a snapshot or running a script goes
 * through make() and so forces that step.
 */
#include "app/browser/DeferredWebView.h"

namespace kv::app {

DeferredWebView::DeferredWebView(Make make) : make_(std::move(make)) {}

DeferredWebView::~DeferredWebView() = default;

KevoltaWebView& DeferredWebView::make() {
    if (engine_)
        return *engine_;
    engine_ = make_(identity_);
    // The factory is used once; clearing it also releases whatever it captured.
    make_ = nullptr;
    // The coordinator comes before the load below, so that it is in place for the load's events.
    // If the tab has already dropped its slot, the stored context is discarded.
    if (auto slot = pendingSlot_.lock(); slot && pendingContext_)
        (*slot)->coordinator = engine_->makeCoordinator(std::move(*pendingContext_));
    pendingContext_.reset();
    if (pendingUri_)
        engine_->loadUri(*pendingUri_);
    pendingUri_.reset();
    made_.emit();
    return *engine_;
}

std::optional<std::string> DeferredWebView::uri() const {
    return engine_ ? engine_->uri() : pendingUri_;
}

std::optional<std::string> DeferredWebView::title() const {
    return engine_ ? engine_->title() : std::nullopt;
}

bool DeferredWebView::canGoBack() const {
    return engine_ && engine_->canGoBack();
}

bool DeferredWebView::canGoForward() const {
    return engine_ && engine_->canGoForward();
}

void DeferredWebView::loadUri(const std::string& uri) {
    if (engine_) {
        engine_->loadUri(uri);
        return;
    }
    // As the engine does: the requested address is the view's address from now on.
    pendingUri_ = uri;
    // No engine view exists to report the change, so the tab is told here.
    if (pendingContext_ && pendingContext_->events.onUrlChange)
        pendingContext_->events.onUrlChange(uri);
}

void DeferredWebView::loadHtml(const std::string& html) {
    make().loadHtml(html);
}

void DeferredWebView::goBack() {
    if (engine_)
        engine_->goBack();
}

void DeferredWebView::goForward() {
    if (engine_)
        engine_->goForward();
}

void DeferredWebView::reloadFromOrigin() {
    if (engine_)
        engine_->reloadFromOrigin();
}

void DeferredWebView::snapshot(std::function<void(std::expected<platform::Image, std::string>)> done) {
    make().snapshot(std::move(done));
}

void DeferredWebView::evaluateJavaScript(const std::string& script,
                                         std::function<void(std::expected<std::string, std::string>)> done) {
    make().evaluateJavaScript(script, std::move(done));
}

bool DeferredWebView::isInActiveWindow() const {
    return engine_ && engine_->isInActiveWindow();
}

PasswordsAdapter& DeferredWebView::passwords() {
    return engine_ ? engine_->passwords() : noPasswords_;
}

std::unique_ptr<TabCoordinator> DeferredWebView::makeCoordinator(CoordinatorContext context) {
    if (engine_)
        return engine_->makeCoordinator(std::move(context));
    auto slot = std::make_unique<CoordinatorSlot>();
    // The slot goes to the caller and only a weak link stays here, so make() can fill it later
    // without keeping it alive. A second call before make() replaces the first slot and context.
    pendingSlot_ = slot->self;
    pendingContext_ = std::move(context);
    return slot;
}

std::shared_ptr<KevoltaWebView> engineViewOf(const std::shared_ptr<TabWebView>& view) {
    if (auto deferred = std::dynamic_pointer_cast<DeferredWebView>(view))
        return deferred->engine();
    return std::dynamic_pointer_cast<KevoltaWebView>(view);
}

} // namespace kv::app

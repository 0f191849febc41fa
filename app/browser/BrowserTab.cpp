/*
 * Turns the events of one web view into the published state of a tab and reports the end of a
 * requested load to whoever asked for it. create builds the tab and start then connects the
 * conversation, the web view's events and the two watchers on query and pendingUrl. loadURLString
 * stores at most one completion with a timeout; handleDidFinish, the timeout or a later load calls
 * it, and dropPendingDidFinish discards it. Address changes pass through pendingUrl and reach url
 * once they settle. Callbacks that can outlive the tab hold it weakly and do nothing when it is
 * gone.
 */
#include "app/browser/BrowserTab.h"

#include "agent/Experimental/AsyncHelper.h"
#include "app/browser/AgentLauncher.h"
#include "app/browser/Browser.h"
#include "app/browser/ChatHistoryText.h"
#include "app/browser/DisplayTitle.h"
#include "app/browser/UrlText.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"
#include "platform/core/PercentDecoding.h"
#include "platform/core/WorkerThread.h"

#include <chrono>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;
using namespace std::chrono_literals;

constexpr std::string_view htmlPrefix = "data:text";
constexpr std::string_view htmlMarker = "data:text/html,";
constexpr auto queryInterval = 100ms;
// An address must stay unchanged this long before it reaches url: in a chain of redirects a, b, c
// with less than a second between them, only c does.
constexpr auto urlQuiet = 1000ms;
constexpr auto memoFillDelay = 100ms;

// Stands in while the program gives no conversation factory: holds nothing.
class NoConversation final : public TabConversation {
public:
    std::vector<ChatItem> items() const override { return {}; }
    void addMonologueMessage(const std::string&) override {}
    void ensureRecommendations() override {}
    void setMonologueIDInParentTab(std::optional<std::string>) override {}
    void updateItems(const std::function<void(std::vector<ChatItem>&)>&) override {}
    void beginRun() override {}
    std::string currentSessionId() const override { return {}; }
};

// Cuts out each occurrence, searching on from the place of the last cut: "data:text/html,<p>x</p>"
// becomes "<p>x</p>". The marker must not be empty, since an empty one is found at once, removes
// nothing and the loop would not end.
std::string withoutAll(std::string text, std::string_view marker) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.erase(at, marker.size());
    return text;
}

// The separator goes between parts only: "a" and "b" with a line break give two lines without a
// trailing break, and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    return text;
}

} // namespace

std::shared_ptr<BrowserTab> BrowserTab::create(std::shared_ptr<const BrowserEnvironment> environment,
                                               std::weak_ptr<Browser> browser,
                                               std::shared_ptr<TabWebView> webView,
                                               std::shared_ptr<TabWebView> parentWebView,
                                               RequestRecommendations requestRecommendations) {
    // The last holder of a tab may be an agent's task on a worker (a closed tab whose run was still
    // reporting); the tab and its web view go on the main thread all the same, where the web engine
    // requires it: disposed on a worker, it aborts the program.
    std::shared_ptr<BrowserTab> tab(new BrowserTab(std::move(environment), std::move(browser),
                                                   std::move(webView), std::move(parentWebView)),
                                    [](BrowserTab* gone) {
                                        if (platform::isWorkerThread())
                                            platform::MainActor::post([gone] { delete gone; });
                                        else
                                            delete gone;
                                    });
    // Separate from the constructor because shared_from_this and weak_from_this work only once the
    // shared_ptr above owns the tab.
    tab->start(requestRecommendations);
    return tab;
}

// pageAccess_ is built from the members, not from the parameters, which have been moved from by
// then; environment_ and webView_ must therefore stay declared before it.
BrowserTab::BrowserTab(std::shared_ptr<const BrowserEnvironment> environment, std::weak_ptr<Browser> browser,
                       std::shared_ptr<TabWebView> webView, std::shared_ptr<TabWebView> parentWebView)
    : environment_(std::move(environment)), browser_(std::move(browser)), webView_(std::move(webView)),
      parentWebView_(std::move(parentWebView)),
      pageAccess_(std::make_shared<PageAccess>(environment_, webView_)) {}

BrowserTab::~BrowserTab() {
    // The subscriptions go before the values they watch.
    queryThrottle_.reset();
    urlDebounce_.reset();
    // A completion still waiting is destroyed with the tab and not called.
    environment_->timers->cancel(pendingTimeout_);
    coordinator_.reset();
}

void BrowserTab::start(RequestRecommendations requestRecommendations) {
    actionManager_ = environment_->makeConversation ? environment_->makeConversation() : nullptr;
    // From here on actionManager_ is set, which is why the other methods use it without a check.
    if (!actionManager_)
        actionManager_ = std::make_unique<NoConversation>();
    // The conversation's way back to its tab (the agents read the page through it).
    actionManager_->attachTab(shared_from_this());
    coordinator_ = webView_->makeCoordinator({browser_, weak_from_this(), makeEvents()});
    // Plain pointers to this tab's own members, so they must not be used after the tab is gone.
    actionPickerManager.actionManager = actionManager_.get();
    actionPickerManager.actionPickerManager = &actionPickerManager;
    if (requestRecommendations == RequestRecommendations::yes)
        actionManager_->ensureRecommendations();

    TimerSource& timers = *environment_->timers;
    // The callback holds a copy of the matcher and no reference to the tab; without a matcher the
    // query goes nowhere.
    queryThrottle_ = std::make_unique<ThrottledOn<std::string>>(
        query, timers, queryInterval, [match = environment_->matchActions](const std::string& text) {
            if (match)
                match(text);
        });
    urlDebounce_ = std::make_unique<DebouncedOn<std::optional<std::string>>>(
        pendingUrl, timers, urlQuiet, [weak = weak_from_this()](const std::optional<std::string>& settled) {
            if (auto tab = weak.lock())
                tab->handleSettledUrl(settled);
        });
}

// The callbacks go to the coordinator, which the tab owns, so a strong reference here would keep
// the tab alive for good. Locking the weak one also holds the tab for the length of a handler,
// even if the handler leads to its being closed. Download events need the window as well, because
// the records are kept there and not in the tab.
TabEvents BrowserTab::makeEvents() {
    std::weak_ptr<BrowserTab> weak = weak_from_this();
    std::weak_ptr<Browser> browser = browser_;
    TabEvents events;
    events.didStart = [weak] {
        if (auto tab = weak.lock())
            tab->handleDidStart();
    };
    events.didFinish = [weak](std::shared_ptr<OutcomeV2> outcome) {
        if (auto tab = weak.lock())
            tab->handleDidFinish(outcome);
    };
    events.onError = [weak](const WebViewError& error) {
        if (auto tab = weak.lock())
            tab->handleError(error);
    };
    events.onUrlChange = [weak](std::optional<std::string> url) {
        if (auto tab = weak.lock())
            tab->handleUrlChange(std::move(url));
    };
    events.onTitleChange = [weak](std::optional<std::string> title) {
        if (auto tab = weak.lock())
            tab->handleTitleChange(std::move(title));
    };
    events.onProgressChange = [weak](double progress) {
        if (auto tab = weak.lock())
            tab->handleProgressChange(progress);
    };
    events.onNewDownload = [weak, browser](std::shared_ptr<WebViewDownload> download) {
        if (!weak.lock())
            return;
        if (auto window = browser.lock())
            window->addDownload(std::move(download));
    };
    events.onDownloadFinished = [weak, browser](DownloadKey key) {
        if (!weak.lock())
            return;
        if (auto window = browser.lock())
            if (auto record = window->findDownload(key))
                record->finish();
    };
    events.onDownloadError = [weak, browser](DownloadKey key, const std::string& error) {
        if (!weak.lock())
            return;
        if (auto window = browser.lock())
            if (auto record = window->findDownload(key))
                record->fail(error);
    };
    // The icons passed in are not used: the tab looks up its host in the window's table, which
    // Browser::updateFavicon fills.
    events.updateFavicons = [weak](const std::vector<FaviconUrl>&) {
        if (auto tab = weak.lock())
            tab->handleUpdateFavicons();
    };
    return events;
}

// The flag changes at once, the recorder follows from a timer. Equal values in a row are passed on
// too; the recorder's interface lets a second start or stop do nothing.
void BrowserTab::setAgentIsRunning(bool running) {
    agentIsRunning_.set(running);
    // Each assignment's own value reaches the recorder, in the order of the assignments.
    environment_->timers->start(0ms, [weak = weak_from_this(), running] {
        if (auto tab = weak.lock())
            tab->updateAgentRecording(running);
    });
}

void BrowserTab::updateAgentRecording(bool running) {
    if (!environment_->recordAgentPerform || !environment_->recordAgentPerform() ||
        !environment_->clipRecorder)
        return;
    if (running)
        environment_->clipRecorder->startRecording();
    else
        environment_->clipRecorder->stopRecording();
}

// Takes either page source, marked by its data prefix, or an address. Source is handed to the web
// view and reported as a success straight away, without waiting for the page to load. For an
// address the completion is kept until the load ends. A completion can thus run before this method
// returns, so callers must have their own state ready first.
void BrowserTab::loadURLString(const std::string& text, LoadCompletion completion) {
    if (text.starts_with(htmlPrefix)) {
        const auto decoded = platform::percentDecoded(withoutAll(text, htmlMarker));
        if (!decoded) {
            if (completion)
                completion(OutcomeV2::make(OutcomeType::failure, {"Incorrect html format."}));
            return;
        }
        Logger::debug(*decoded);
        // When the text contains code blocks, only these are loaded, joined by line breaks;
        // otherwise the whole decoded text is the page.
        const std::string code = joined(agent::extractCodeBlocks(*decoded), "\n");
        webView_->loadHtml(code.empty() ? *decoded : code);
        if (completion)
            completion(OutcomeV2::make(OutcomeType::success, {"Created a new webpage."}, agent::Value(code)));
        return;
    }
    const std::string withScheme = ensureURLScheme(text);
    const auto address = absoluteUrlWithHost(withScheme);
    // Checked before any pending state is touched: an address that cannot be opened fails alone
    // and leaves a load already under way, with its completion, as it was.
    if (!address) {
        if (completion)
            completion(OutcomeV2::make(OutcomeType::failure, {"Cannot open " + withScheme}));
        return;
    }
    // The earlier caller is told before its place is taken, so it does not wait for an end that
    // would now belong to another load.
    if (auto replaced = std::exchange(pendingDidFinish_, {}))
        replaced(OutcomeV2::make(OutcomeType::canceled, {"A later load replaced this one."}));
    environment_->timers->cancel(std::exchange(pendingTimeout_, 0));
    pendingDidFinish_ = std::move(completion);
    // Says that the new load has not begun. If A is loading when B is requested, A's finish finds
    // false and leaves B's completion alone; B's start sets it to true, and B's finish then
    // reports.
    pendingLoadStarted_ = false;
    // Without a completion there is nobody to tell, so no timeout runs.
    if (pendingDidFinish_)
        pendingTimeout_ = environment_->timers->start(environment_->loadTimeout, [weak = weak_from_this(),
                                                                                  address] {
            auto tab = weak.lock();
            if (!tab)
                return;
            // This timer has fired, so its id is cleared and completePendingLoad does not cancel a
            // spent one. The web view is not stopped: if the page finishes after all, the tab's
            // state is still updated, but the completion has already been used.
            tab->pendingTimeout_ = 0;
            const auto error = WebViewError::timedOut(*address);
            tab->completePendingLoad(OutcomeV2::make(OutcomeType::failure, {"Fail: " + error.description()}));
        });
    webView_->loadUri(*address);
}

void BrowserTab::completePendingLoad(const std::shared_ptr<OutcomeV2>& outcome) {
    environment_->timers->cancel(std::exchange(pendingTimeout_, 0));
    // Taken out before the call, so it runs once at most and a new load started from inside it can
    // store its own completion without losing it here.
    if (auto completion = std::exchange(pendingDidFinish_, {}))
        completion(outcome);
}

// Forgets the completion without calling it. Whatever it would have done must be done by the
// caller; Browser::closeTab resets the running flag itself for this reason.
void BrowserTab::dropPendingDidFinish() {
    environment_->timers->cancel(std::exchange(pendingTimeout_, 0));
    pendingDidFinish_ = {};
}

void BrowserTab::goBack() {
    webView_->goBack();
    // Read right after the step so the buttons follow at once; handleDidFinish and
    // handleSettledUrl read both values again later.
    canGoBack.set(webView_->canGoBack());
    canGoForward.set(webView_->canGoForward());
}

void BrowserTab::goForward() {
    webView_->goForward();
    canGoBack.set(webView_->canGoBack());
    canGoForward.set(webView_->canGoForward());
}

// Shows the tab as busy for the length of the load. The flag is set before loadURLString because a
// bad address or page source completes inside that call, and the callback must be the one to clear
// it.
void BrowserTab::openTypedURL(const std::string& text, LoadCompletion completion) {
    setAgentIsRunning(true);
    Logger::debug(text, " is valid url.");
    auto environment = environment_;
    loadURLString(text, [weak = weak_from_this(), text, completion = std::move(completion),
                         environment](std::shared_ptr<OutcomeV2> outcome) {
        auto tab = weak.lock();
        if (!tab)
            return;
        tab->setAgentIsRunning(false);
        const auto result = outcome->result();
        // Any result other than these two counts as success, and its messages become one entry in
        // the conversation.
        if (result != OutcomeType::failure && result != OutcomeType::canceled) {
            tab->actionManager_->addMonologueMessage(joined(outcome->messages(), ""));
            // Checked here and again after the delay, since the request may have been cleared or
            // the tab released in between.
            if (tab->apiRequest && environment->sendFinalImage)
                environment->timers->start(environment->finalImageDelay, [weak, environment] {
                    if (auto later = weak.lock(); later && later->apiRequest)
                        environment->sendFinalImage(*later);
                });
            if (completion)
                completion(OutcomeV2::make(OutcomeType::success));
            return;
        }
        Logger::debug("typed address failed: ", joined(outcome->messages(), " "));
        const auto value = outcome->returnValue();
        // With a home page H configured, typing X and failing on H returns without calling the
        // completion. Typing H itself and failing on it is reported as usual, as is a failure that
        // carries no such dictionary.
        if (const auto* info = value.dictionary(); info && !environment->makerHomePage.empty()) {
            const auto* failing = info->find("NSErrorFailingURLStringKey");
            const auto* failingText = failing ? failing->string() : nullptr;
            if (failingText && *failingText == environment->makerHomePage &&
                text != environment->makerHomePage)
                return;
        }
        // A cancelled load also ends here, so the caller sees it as a failure.
        if (completion)
            completion(OutcomeV2::make(OutcomeType::failure));
    });
}

std::string BrowserTab::chatHistoryText() const {
    // The qualified name selects the free function; the bare name would find this method instead.
    return kv::app::chatHistoryText(actionManager_->items());
}

void BrowserTab::clearReusableSubtabs() {
    reusableSubtabs_.removeAll();
}

void BrowserTab::updatePageDisplayTitle() {
    pageDisplayTitle.set(displayTitle(pageTitle.get()));
}

void BrowserTab::refreshScreenshot() {
    webView_->snapshot([weak = weak_from_this()](std::expected<platform::Image, std::string> image) {
        // A failed snapshot clears the picture, so an image of an earlier page does not stay. On
        // success the image is moved into a shared constant object that readers can hold without
        // copying.
        if (auto tab = weak.lock())
            tab->screenshot.set(image ? std::make_shared<const platform::Image>(std::move(*image)) : nullptr);
    });
}

// Returns a number that names this run and must be given to endAgentTask. The previous cancel
// function is replaced, not called.
std::uint64_t BrowserTab::beginAgentTask(std::function<void()> cancel) {
    cancelAgentTask = std::move(cancel);
    setAgentIsRunning(true);
    return ++agentTask_;
}

void BrowserTab::endAgentTask(std::uint64_t task) {
    // A run that ends late must not clear its successor: if run 1 is followed by run 2, ending 1
    // changes nothing, and ending 2 clears the flag and the cancel function.
    if (task != agentTask_)
        return;
    // Cleared so that closing the tab later does not cancel a run that is already over.
    cancelAgentTask = nullptr;
    setAgentIsRunning(false);
}

void BrowserTab::sendMessage(const std::string& text, const std::optional<SavedAction>& bestMatch,
                             std::function<void()> done) {
    AgentLauncher::sendMessage(shared_from_this(), text, bestMatch, std::move(done));
}

void BrowserTab::startAgent(const std::string& query, std::optional<platform::Image> image,
                            const std::string& context) {
    AgentLauncher::startAgent(shared_from_this(), query, std::move(image), context);
}

// The active window, the absence of a full chat and the selection must all agree. A tab without a
// living browser, such as the placeholder made by Browser::create, is not in front; without a
// showsFullChat function the chat counts as not covering the page.
bool BrowserTab::isFrontmostTab() const {
    if (!webView_->isInActiveWindow())
        return false;
    auto owner = browser();
    if (!owner)
        return false;
    if (environment_->showsFullChat && environment_->showsFullChat(*owner))
        return false;
    const auto& selected = owner->selectedBrowserTab.get();
    return selected && selected->webView_ == webView_;
}

void BrowserTab::handleDidStart() {
    isLoading.set(true);
    loadingProgress.set(0.0);
    error.set(std::nullopt);
    // Lets the next finish report to the stored completion.
    pendingLoadStarted_ = true;
    webView_->passwords().saveCapturedFields();
}

void BrowserTab::handleDidFinish(const std::shared_ptr<OutcomeV2>& outcome) {
    isLoading.set(false);
    loadingProgress.set(1.0);
    canGoBack.set(webView_->canGoBack());
    canGoForward.set(webView_->canGoForward());
    const auto title = webView_->title();
    // A missing or empty title falls back to the address, and to an empty text when there is none.
    // Title and history flags are set before the completion runs, so it finds the tab up to date.
    pageTitle.set(title && !title->empty() ? *title : webView_->uri().value_or(""));
    updatePageDisplayTitle();
    // A completion stored after a load began waits for the next one: the end of the load it
    // replaced is not its end.
    if (pendingLoadStarted_)
        completePendingLoad(outcome);
    refreshScreenshot();
    if (webView_->passwords().attemptContinuousAutoFill)
        environment_->timers->start(memoFillDelay, [weak = weak_from_this()] {
            if (auto tab = weak.lock())
                tab->webView_->passwords().fillFromMatchingMemo();
        });
}

// Only records the error. The loading flag and a waiting completion are left to handleDidFinish or
// the timeout.
void BrowserTab::handleError(const WebViewError& failure) {
    error.set(failure);
}

void BrowserTab::handleUrlChange(std::optional<std::string> address) {
    pendingUrl.set(std::move(address));
}

void BrowserTab::handleTitleChange(std::optional<std::string> title) {
    pageTitle.set(title ? *title : webView_->uri().value_or(""));
    updatePageDisplayTitle();
}

void BrowserTab::handleProgressChange(double progress) {
    loadingProgress.set(progress);
}

void BrowserTab::handleUpdateFavicons() {
    auto window = browser_.lock();
    const auto page = webView_->uri();
    if (!window || !page)
        return;
    const auto entry = window->favicons.find(faviconKey(*page));
    // Cleared when the tab shows an error or the host has no entry, so the icon of an earlier page
    // does not remain. Without a window or an address the method has already returned and the old
    // value stays.
    faviconUrl.set(error.get() || entry == window->favicons.end()
                       ? std::nullopt
                       : std::optional<std::string>(entry->second));
}

// An empty address leaves url at its last value. A page can change its address without a new load,
// so the history flags and the picture are refreshed here as well as in handleDidFinish.
void BrowserTab::handleSettledUrl(const std::optional<std::string>& settled) {
    if (!settled)
        return;
    url.set(settled);
    canGoBack.set(webView_->canGoBack());
    canGoForward.set(webView_->canGoForward());
    refreshScreenshot();
    webView_->passwords().pageSettled(settled);
    webView_->passwords().saveCapturedFields();
}

} // namespace kv::app

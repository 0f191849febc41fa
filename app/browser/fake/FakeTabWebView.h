/*
 * Replaces the web view, the conversation and the clip recorder of a browser so that tab logic can
 * run without an engine. Requests are counted or recorded and answered at once from preset fields;
 * only a snapshot with an empty preset reply waits for the test to complete it. FakeBrowserWorld
 * hands these fakes out through a BrowserEnvironment and keeps shared handles to them, so a test
 * can inspect what the code under test was given. The environment's functions hold the world's
 * address, so the world must stay in place and outlive every use of them.
 */
#pragma once
// A web view for tab-model tests: records what the tab asks of it and keeps the events the tab
// gave its coordinator, so a test can play the engine's part.

#include "app/browser/BrowserEnvironment.h"
#include "app/browser/TabWebView.h"
#include "app/ui/fake/ManualTimers.h"

#include <memory>
#include <string>
#include <vector>

namespace kv::app {

class FakeTabWebView final : public TabWebView {
public:
    std::optional<std::string> currentUri;
    std::optional<std::string> currentTitle;
    bool back = false;
    bool forward = false;
    std::vector<std::string> loads; // addresses, and "html:" + text for HTML
    int backs = 0;
    int forwards = 0;
    int reloads = 0;
    int snapshots = 0;
    // The answers of the next snapshots, in order: an image, an error text, or none to keep the
    // request waiting in pendingSnapshots. Past the list every snapshot is a 4 x 3 image.
    std::vector<std::optional<std::expected<platform::Image, std::string>>> snapshotReplies;
    // The test completes a waiting request by calling its entry; nothing here removes entries, so
    // their indexes stay stable.
    std::vector<std::function<void(std::expected<platform::Image, std::string>)>> pendingSnapshots;
    std::vector<std::string> scripts;
    // Scripts fail until a test sets a result, and that one result then answers every later
    // script.
    std::expected<std::string, std::string> scriptResult = std::unexpected(std::string("no page"));
    std::shared_ptr<WebContentIdentity> identity = WebContentIdentity::make();
    bool activeWindow = true;
    // Empty until makeCoordinator has run, so a test can raise events only after the tab has asked
    // for its coordinator.
    TabEvents events;           // what the tab installed
    CoordinatorContext context; // the rest of what it passed
    PasswordsAdapter passwordsAdapter;
    // Not owned: the adapter must live as long as the view may hand it out.
    PasswordsAdapter* passwordsOverride = nullptr; // another adapter to hand out instead

    std::optional<std::string> uri() const override { return currentUri; }
    std::optional<std::string> title() const override { return currentTitle; }
    bool canGoBack() const override { return back; }
    bool canGoForward() const override { return forward; }
    void loadUri(const std::string& uri) override { loads.push_back(uri); }
    void loadHtml(const std::string& html) override { loads.push_back("html:" + html); }
    void goBack() override { ++backs; }
    void goForward() override { ++forwards; }
    void reloadFromOrigin() override { ++reloads; }
    void snapshot(std::function<void(std::expected<platform::Image, std::string>)> done) override {
        ++snapshots;
        // The callback runs before snapshot returns, so callers under test meet the synchronous
        // case here.
        if (snapshotReplies.empty()) {
            done(platform::Image(4, 3));
            return;
        }
        // The reply leaves the list before done runs, so a callback that asks for another snapshot
        // gets the next entry. With the replies {image, none}, the first call ends at once, the
        // second is parked, and the third gets the 4 x 3 image.
        auto reply = std::move(snapshotReplies.front());
        snapshotReplies.erase(snapshotReplies.begin());
        if (reply)
            done(std::move(*reply));
        else
            pendingSnapshots.push_back(std::move(done));
    }
    void evaluateJavaScript(const std::string& script,
                            std::function<void(std::expected<std::string, std::string>)> done) override {
        // Recorded before the answer, so the callback already finds its own script at the end of
        // the list.
        scripts.push_back(script);
        done(scriptResult);
    }
    std::shared_ptr<const WebContentIdentity> contentIdentity() const override { return identity; }
    bool isInActiveWindow() const override { return activeWindow; }
    PasswordsAdapter& passwords() override {
        return passwordsOverride ? *passwordsOverride : passwordsAdapter;
    }
    // Keeps what the tab passed and returns a plain TabCoordinator; a second call overwrites the
    // first one's events and context.
    std::unique_ptr<TabCoordinator> makeCoordinator(CoordinatorContext given) override {
        events = given.events;
        context = given;
        return std::make_unique<TabCoordinator>();
    }
};

class RecordingConversation final : public TabConversation {
public:
    // Held apart from the conversation and shared with it, so a test can still read the log after
    // the conversation is destroyed.
    struct Log {
        std::vector<ChatItem> items;
        std::vector<std::string> added;
        int recommendationRequests = 0;
        std::optional<std::string> monologueID;
        int itemUpdates = 0;
        int runsBegun = 0;
        std::string sessionId = "session-1";
    };
    explicit RecordingConversation(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    std::vector<ChatItem> items() const override { return log_->items; }
    // Kept in added only: the message does not show up in items(), which a test fills itself or
    // through updateItems.
    void addMonologueMessage(const std::string& text) override { log_->added.push_back(text); }
    void ensureRecommendations() override { ++log_->recommendationRequests; }
    void setMonologueIDInParentTab(std::optional<std::string> id) override {
        log_->monologueID = std::move(id);
    }
    // The mutation edits the log's own list in place, whereas items() returns a copy whose changes
    // are lost.
    void updateItems(const std::function<void(std::vector<ChatItem>&)>& mutation) override {
        ++log_->itemUpdates;
        mutation(log_->items);
    }
    void beginRun() override { ++log_->runsBegun; }
    std::string currentSessionId() const override { return log_->sessionId; }

private:
    std::shared_ptr<Log> log_;
};

class CountingRecorder final : public ClipRecorder {
public:
    int starts = 0;
    int stops = 0;
    void startRecording() override { ++starts; }
    void stopRecording() override { ++stops; }
    std::optional<std::filesystem::path> lastRecording() const override { return std::nullopt; }
};

// An environment of fakes: every web view made is kept in `views`, every conversation's log in
// `conversations`, every matched query in `matched`.
struct FakeBrowserWorld {
    ManualTimers timers;
    std::vector<std::shared_ptr<FakeTabWebView>> views;
    std::vector<std::shared_ptr<RecordingConversation::Log>> conversations;
    std::vector<std::string> matched;
    std::shared_ptr<CountingRecorder> recorder = std::make_shared<CountingRecorder>();
    bool recordAgentPerform = false;

    // Each call makes a new environment over the same world, so the views and logs of several
    // environments land in the same lists, in order of creation.
    std::shared_ptr<BrowserEnvironment> environment() {
        auto environment = std::make_shared<BrowserEnvironment>();
        environment->timers = &timers;
        environment->makeWebView = [this] {
            views.push_back(std::make_shared<FakeTabWebView>());
            return views.back();
        };
        environment->makeConversation = [this]() -> std::unique_ptr<TabConversation> {
            conversations.push_back(std::make_shared<RecordingConversation::Log>());
            return std::make_unique<RecordingConversation>(conversations.back());
        };
        environment->matchActions = [this](const std::string& text) { matched.push_back(text); };
        // The recorder is copied into the environment now, so replacing the field later has no
        // effect on it; recordAgentPerform is read at each call and can be switched during a test.
        environment->clipRecorder = recorder;
        environment->recordAgentPerform = [this] { return recordAgentPerform; };
        return environment;
    }
};

// Only declared here, because the cast needs the full BrowserTab, whose header is included further
// down.
inline FakeTabWebView& fakeViewOf(const BrowserTab& tab);

} // namespace kv::app

#include "app/browser/BrowserTab.h"

namespace kv::app {
inline FakeTabWebView& fakeViewOf(const BrowserTab& tab) {
    // The cast is unchecked: the tab's view must come from a fake environment, otherwise the
    // behaviour is undefined.
    return static_cast<FakeTabWebView&>(tab.webView());
}
} // namespace kv::app

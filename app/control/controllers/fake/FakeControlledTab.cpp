/*
 * Stands in for a browser tab: it answers from values that a test sets, and keeps the script calls
 * and scrolls for the test to read back. One mutex guards all of this state, so a test may change
 * it while a controller asks from another thread. The reading methods return copies, which later
 * calls do not alter.
 */
#include "app/control/controllers/fake/FakeControlledTab.h"

namespace kv::app {

std::optional<TabLoadState> FakeControlledTab::loadState() {
    std::lock_guard lock(mutex_);
    // Counted even when the tab is gone, so a test can tell how often it was polled.
    ++loadStateChecks_;
    if (loadStates_.empty())
        return std::nullopt;
    auto state = loadStates_.front();
    // The last state stays in the queue: after A and B are set, the answers are A, B, B and so on.
    if (loadStates_.size() > 1)
        loadStates_.pop_front();
    return state;
}

bool FakeControlledTab::isFrontmostTab() {
    std::lock_guard lock(mutex_);
    return frontmost_;
}

bool FakeControlledTab::isSelectedTab() {
    std::lock_guard lock(mutex_);
    return selected_;
}

bool FakeControlledTab::windowIsActive() {
    std::lock_guard lock(mutex_);
    return windowActive_;
}

std::optional<agent::UIElement> FakeControlledTab::webViewElement() {
    std::lock_guard lock(mutex_);
    return webViewElement_;
}

ScriptResult FakeControlledTab::callJavaScript(const std::string& body, const nlohmann::json& arguments,
                                               std::chrono::milliseconds) {
    std::function<ScriptResult(const ScriptCall&)> handler;
    ScriptCall call{body, arguments};
    {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so the handler already finds its own call in
        // scriptCalls().
        scriptCalls_.push_back(call);
        handler = scriptHandler_;
    }
    if (!handler)
        return nlohmann::json();
    // Called on a copy after the lock is released. The mutex is not recursive, so a handler that
    // used this tab under the lock would block itself.
    return handler(call);
}

bool FakeControlledTab::scrollBy(double x, double y) {
    std::lock_guard lock(mutex_);
    scrolls_.emplace_back(x, y);
    return true;
}

void FakeControlledTab::setLoadStates(std::deque<std::optional<TabLoadState>> states) {
    std::lock_guard lock(mutex_);
    loadStates_ = std::move(states);
}

void FakeControlledTab::setFrontmost(bool frontmost) {
    std::lock_guard lock(mutex_);
    frontmost_ = frontmost;
}

void FakeControlledTab::setSelected(bool selected) {
    std::lock_guard lock(mutex_);
    selected_ = selected;
}

void FakeControlledTab::setWindowActive(bool active) {
    std::lock_guard lock(mutex_);
    windowActive_ = active;
}

void FakeControlledTab::setWebViewElement(std::optional<agent::UIElement> element) {
    std::lock_guard lock(mutex_);
    webViewElement_ = std::move(element);
}

void FakeControlledTab::setScriptHandler(std::function<ScriptResult(const ScriptCall&)> handler) {
    std::lock_guard lock(mutex_);
    scriptHandler_ = std::move(handler);
}

std::vector<FakeControlledTab::ScriptCall> FakeControlledTab::scriptCalls() const {
    std::lock_guard lock(mutex_);
    return scriptCalls_;
}

std::vector<std::pair<double, double>> FakeControlledTab::scrolls() const {
    std::lock_guard lock(mutex_);
    return scrolls_;
}

int FakeControlledTab::loadStateChecks() const {
    std::lock_guard lock(mutex_);
    return loadStateChecks_;
}

} // namespace kv::app

#pragma once
// A tab for unit tests of the controllers: scripted load states, front state and script answers,
// with every script call recorded.

#include "app/control/controllers/ControlledTab.h"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace kv::app {

class FakeControlledTab final : public ControlledTab {
public:
    struct ScriptCall {
        std::string body;
        nlohmann::json arguments;
    };

    std::optional<TabLoadState> loadState() override;
    bool isFrontmostTab() override;
    bool isSelectedTab() override;
    bool windowIsActive() override;
    std::optional<agent::UIElement> webViewElement() override;
    ScriptResult callJavaScript(const std::string& body, const nlohmann::json& arguments,
                                std::chrono::milliseconds timeout) override;
    bool scrollBy(double x, double y) override;

    // Load states answered in turn; the last one repeats. Empty: gone.
    void setLoadStates(std::deque<std::optional<TabLoadState>> states);
    void setFrontmost(bool frontmost);
    void setSelected(bool selected);
    void setWindowActive(bool active);
    void setWebViewElement(std::optional<agent::UIElement> element);
    // Answers every script; without it scripts return null.
    void setScriptHandler(std::function<ScriptResult(const ScriptCall&)> handler);

    std::vector<ScriptCall> scriptCalls() const;
    std::vector<std::pair<double, double>> scrolls() const;
    int loadStateChecks() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::optional<TabLoadState>> loadStates_{TabLoadState{true, false}};
    int loadStateChecks_ = 0;
    bool frontmost_ = true;
    bool selected_ = true;
    bool windowActive_ = true;
    std::optional<agent::UIElement> webViewElement_;
    std::function<ScriptResult(const ScriptCall&)> scriptHandler_;
    std::vector<ScriptCall> scriptCalls_;
    std::vector<std::pair<double, double>> scrolls_;
};

} // namespace kv::app

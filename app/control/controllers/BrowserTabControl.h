#pragma once
// The controllers' access to a real browser tab: the tab's state and web view are read on the main
// thread for the agent thread that asks, every wait bounded; the page root and the frontmost test
// are the tab's own (its page access). Scripts run through callPageScript (PageScriptCall.h): in the
// agent's script world, their values passed as arguments, their results read through the bounded
// reader.

#include "app/control/controllers/ControlledTab.h"

#include <functional>
#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace kv::app {

class BrowserTab;

class BrowserTabControl final : public ControlledTab {
public:
    static constexpr std::chrono::seconds stateTimeout{5};

    explicit BrowserTabControl(std::weak_ptr<BrowserTab> tab);

    std::shared_ptr<BrowserTab> browserTab() const override;
    std::optional<TabLoadState> loadState() override;
    bool isFrontmostTab() override;
    bool isSelectedTab() override;
    bool windowIsActive() override;
    std::optional<agent::UIElement> webViewElement() override;
    ScriptResult callJavaScript(const std::string& body, const nlohmann::json& arguments,
                                std::chrono::milliseconds timeout) override;
    IdleScriptRun callJavaScriptWhenIdle(const std::string& body, const nlohmann::json& arguments,
                                         std::chrono::milliseconds timeout) override;
    bool scrollBy(double x, double y) override;

private:
    std::weak_ptr<BrowserTab> tab_;
};

// The script runner on a given web view (main thread), as BrowserTabControl uses it; done receives
// the JSON of the value or the error.
void callJavaScriptOn(WebKitWebView* view, const std::string& body, const nlohmann::json& arguments,
                      std::function<void(ScriptResult)> done);

} // namespace kv::app

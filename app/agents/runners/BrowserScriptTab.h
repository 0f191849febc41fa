#pragma once
// The script tab over a real browser tab, held weakly: a closed tab is not running and loads
// nothing (its load completions then never come, which the natives' bounded waits allow for).

#include "app/agents/runners/ScriptTab.h"

#include <memory>

namespace kv::app {

class BrowserTab;

class BrowserScriptTab final : public ScriptTab {
public:
    explicit BrowserScriptTab(std::weak_ptr<BrowserTab> tab) : tab_(std::move(tab)) {}
    bool agentIsRunning() const override;
    void setAgentIsRunning(bool running) override;
    void loadURLString(const std::string& text, ScriptLoadCompletion completion) override;
    void loadHTML(const std::string& html) override;

private:
    std::weak_ptr<BrowserTab> tab_;
};

} // namespace kv::app

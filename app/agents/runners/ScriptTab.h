#pragma once
// What the script natives and runners do to their tab beyond the controllers: load an address or a
// document and read or set the run flag. Any thread; the real tab (BrowserScriptTab) hops to the
// main thread itself.

#include "agent/Core/OutcomeV2.h"

#include <functional>
#include <memory>
#include <string>

namespace kv::app {

using ScriptLoadCompletion = std::function<void(std::shared_ptr<agent::OutcomeV2>)>;

class ScriptTab {
public:
    virtual ~ScriptTab() = default;
    virtual bool agentIsRunning() const = 0;
    virtual void setAgentIsRunning(bool running) = 0;
    // Starts loading; the completion is called once when the load ends (or fails or is replaced).
    virtual void loadURLString(const std::string& text, ScriptLoadCompletion completion) = 0;
    // Starts showing the document; returns without waiting.
    virtual void loadHTML(const std::string& html) = 0;
};

} // namespace kv::app
